// Turns one name into the bytes of its output file.
#pragma once

#include "encode/Formats.h"
#include "picture/Bitmap.h"
#include "picture/Splice.h"
#include "save/OutputFile.h"
#include "stamp/TextFont.h"

#include <exception>
#include <functional>
#include <memory>
#include <span>

namespace pelvaro::encode {

// One per worker: asked for file after file.
class EncoderWorker {
public:
    virtual ~EncoderWorker() = default;
    // The file for `name`; the pieces stay valid until the next call.
    virtual save::FilePieces encode(const QString& name) = 0;
};

// The set-up one run shares between its workers; it makes one encoder per worker.
// makeWorker() may be called from any thread, and the encoders used there;
// they refer to the set-up, which must outlive them.
class EncoderSetup {
public:
    virtual ~EncoderSetup() = default;
    virtual std::unique_ptr<EncoderWorker> makeWorker() = 0;
    // The most memory one worker's encoder holds while it encodes a name: its
    // band or its copy of the picture, the text's mask and the file's bytes,
    // judged from the picture and the font of the run.
    virtual std::size_t workerBytes() const = 0;
    // The run's template: bytes that the encoders' pieces point into for what
    // every file shares, at the offsets modulo save::kShareBlock where the files hold
    // them, so those blocks can be cloned; empty when there is none.
    virtual std::span<const std::uint8_t> templateBytes() const { return {}; }
};

// Asked now and then during an encoder's set-up; false stops the set-up, which then throws
// SetupStopped. The same as the splices' own, so a stop passes through unchanged.
using picture::SetupStopped;
using picture::StillWanted;

// Copies the whole base picture, stamps the name and encodes the copy.
std::unique_ptr<EncoderSetup> makePlainEncoders(const picture::Bitmap& base,
                                                const stamp::TextFont& font, OutputFormat format);

// Encoders that redo only the rows a name touches. BMP and JPEG files are the
// same bytes as the plain ones; PNG files decode to the same pixels, and their
// bytes do not depend on `threads`. Falls back to the plain encoders where
// that does not pay. PNG's set-up compresses on `threads`; `stillWanted` is asked
// from the calling thread only, about every 100 ms of set-up work or sooner.
std::unique_ptr<EncoderSetup> makeSpliceEncoders(const picture::Bitmap& base,
                                                 const stamp::TextFont& font, OutputFormat format,
                                                 int threads, const StillWanted& stillWanted = {});

// The splice encoders of each format; each returns null where it does not apply.
std::unique_ptr<EncoderSetup> makeBmpSpliceEncoders(const picture::Bitmap& base,
                                                    const stamp::TextFont& font,
                                                    const StillWanted& stillWanted = {});
std::unique_ptr<EncoderSetup> makePngSpliceEncoders(const picture::Bitmap& base,
                                                    const stamp::TextFont& font, int threads,
                                                    const StillWanted& stillWanted = {});
std::unique_ptr<EncoderSetup> makeJpegSpliceEncoders(const picture::Bitmap& base,
                                                     const stamp::TextFont& font,
                                                     const StillWanted& stillWanted = {});
// JPEG files stamped in the band and fed to the writer with the shared rows
// below it; what makeJpegSpliceEncoders falls back to where it cannot splice.
std::unique_ptr<EncoderSetup> makeJpegRewriteEncoders(const picture::Bitmap& base,
                                                      const stamp::TextFont& font,
                                                      std::uint32_t bandRows);

} // namespace pelvaro::encode
