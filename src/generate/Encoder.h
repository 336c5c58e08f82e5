// Turns one name into the bytes of its output file.
#pragma once

#include "generate/Batch.h"
#include "generate/OutputFile.h"

#include <memory>

namespace pelvaro::generate {

// One per run and worker: set up once, then asked for file after file.
class FileEncoder {
public:
    virtual ~FileEncoder() = default;
    // The file for `name`; the pieces stay valid until the next call.
    virtual FilePieces encode(const QString& name) = 0;
};

// Copies the whole base picture, stamps the name and encodes the copy.
std::unique_ptr<FileEncoder> makePlainEncoder(const picture::Bitmap& base,
                                              const stamp::TextFont& font, OutputFormat format);

// The fastest encoder that gives the same file as the plain one.
std::unique_ptr<FileEncoder> makeEncoder(const picture::Bitmap& base, const stamp::TextFont& font,
                                         OutputFormat format);

} // namespace pelvaro::generate
