/*
 * Encodes each name's picture whole: the base bitmap is copied, the name is stamped on the copy,
 * and the result is written in the chosen format as a single piece. The run makes the workers, and
 * each worker has its own bitmap, writers and byte buffer, so encoding one name does not touch
 * another worker's buffers.
 */
#include "generate/Encoder.h"

#include "picture/Bmp.h"
#include "picture/Jpeg.h"
#include "picture/Png.h"
#include "stamp/Stamp.h"

#include <array>
#include <vector>

namespace pelvaro::generate {

namespace {

// Per worker: used by one thread at a time; the run must outlive it.
class PlainWorker final : public EncoderWorker {
public:
    PlainWorker(const picture::Bitmap& base, const stamp::TextFont& font, OutputFormat format)
        : base_(base), stamper_(font), format_(format) {}

    save::FilePieces encode(const QString& name) override {
        // Start from the base again, or the previous name would still be in the picture.
        work_ = base_;
        stamper_.stamp(work_, name);
        bytes_.clear();
        switch (format_) {
        case OutputFormat::Bmp:
            picture::writeBmp(work_, bytes_);
            break;
        case OutputFormat::Jpeg:
            jpeg_.write(work_, bytes_);
            break;
        case OutputFormat::Png:
            png_.write(work_, bytes_);
            break;
        }
        // Set after writing, since a growing bytes_ can move its storage. The returned view points
        // into this worker and holds only until its next encode.
        piece_[0] = bytes_;
        return piece_;
    }

private:
    const picture::Bitmap& base_;
    stamp::Stamper stamper_;
    OutputFormat format_;
    picture::Bitmap work_;
    picture::JpegWriter jpeg_;
    picture::PngWriter png_;
    std::vector<std::uint8_t> bytes_;
    std::array<std::span<const std::uint8_t>, 1> piece_;
};

// Run-wide: made on the set-up thread, then only read by the workers.
class PlainRun final : public EncoderRun {
public:
    PlainRun(const picture::Bitmap& base, const stamp::TextFont& font, OutputFormat format)
        : base_(base), font_(font), format_(format) {}

    std::unique_ptr<EncoderWorker> makeWorker() override {
        return std::make_unique<PlainWorker>(base_, font_, format_);
    }

private:
    // Held by reference here and in the workers, so the bitmap must outlive them all; the font is
    // copied into the run.
    const picture::Bitmap& base_;
    stamp::TextFont font_;
    OutputFormat format_;
};

} // namespace

std::unique_ptr<EncoderRun> makePlainEncoders(const picture::Bitmap& base,
                                              const stamp::TextFont& font, OutputFormat format) {
    return std::make_unique<PlainRun>(base, font, format);
}

} // namespace pelvaro::generate
