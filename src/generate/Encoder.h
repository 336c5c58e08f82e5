// Turns one name into the bytes of its output file.
#pragma once

#include "generate/Batch.h"
#include "save/OutputFile.h"

#include <exception>
#include <functional>
#include <memory>
#include <span>

namespace pelvaro::generate {

// One per worker: asked for file after file.
class FileEncoder {
public:
    virtual ~FileEncoder() = default;
    // The file for `name`; the pieces stay valid until the next call.
    virtual save::FilePieces encode(const QString& name) = 0;
};

// The set-up one run shares between its workers; it makes one encoder per worker.
// makeEncoder() may be called from any thread, and the encoders used there;
// they refer to the factory, which must outlive them.
class EncoderFactory {
public:
    virtual ~EncoderFactory() = default;
    virtual std::unique_ptr<FileEncoder> makeEncoder() = 0;
    // The run's template: bytes that the encoders' pieces point into for what
    // every file shares, at the offsets modulo save::kShareBlock where the files hold
    // them, so those blocks can be cloned; empty when there is none.
    virtual std::span<const std::uint8_t> templateBytes() const { return {}; }
};

// Asked now and then during an encoder's set-up; false stops the set-up, which then throws
// SetupStopped.
using KeepGoing = std::function<bool()>;
class SetupStopped : public std::exception {};

// Copies the whole base picture, stamps the name and encodes the copy.
std::unique_ptr<EncoderFactory> makePlainEncoders(const picture::Bitmap& base,
                                                  const stamp::TextFont& font, OutputFormat format);

// Encoders that redo only the rows a name touches. BMP and JPEG files are the
// same bytes as the plain ones; PNG files decode to the same pixels, and their
// bytes do not depend on `threads`. Falls back to the plain encoders where
// that does not pay. `threads` may be used for set-up; `keepGoing` is asked
// from the calling thread only, about every 100 ms of set-up work or sooner.
std::unique_ptr<EncoderFactory> makeFastEncoders(const picture::Bitmap& base,
                                                 const stamp::TextFont& font, OutputFormat format,
                                                 int threads, const KeepGoing& keepGoing = {});

// The fast encoders of each format; each returns null where it does not apply.
std::unique_ptr<EncoderFactory> makeBmpBandEncoders(const picture::Bitmap& base,
                                                    const stamp::TextFont& font,
                                                    const KeepGoing& keepGoing = {});
std::unique_ptr<EncoderFactory> makePngBandEncoders(const picture::Bitmap& base,
                                                    const stamp::TextFont& font, int threads,
                                                    const KeepGoing& keepGoing = {});
std::unique_ptr<EncoderFactory> makeJpegBandEncoders(const picture::Bitmap& base,
                                                     const stamp::TextFont& font, int threads,
                                                     const KeepGoing& keepGoing = {});
// JPEG files stamped in the band and fed to the writer with the shared rows
// below it; what makeJpegBandEncoders falls back to where it cannot splice.
std::unique_ptr<EncoderFactory> makeJpegRowEncoders(const picture::Bitmap& base,
                                                    const stamp::TextFont& font,
                                                    std::uint32_t bandRows);

} // namespace pelvaro::generate
