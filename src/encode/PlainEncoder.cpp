#include "encode/Encoder.h"

#include "encode/BandStamper.h"
#include "stamp/Stamp.h"

#include <algorithm>

#include <array>
#include <vector>

namespace pelvaro::encode {

namespace {

// Per worker: used by one thread at a time; the run must outlive it.
class PlainWorker final : public EncoderWorker {
public:
    PlainWorker(const picture::Bitmap& base, const stamp::TextFont& font, OutputFormat format)
        : base_(base), stamper_(font), writer_(formatRow(format).makeWriter()) {}

    save::FilePieces encode(const QString& name) override {
        work_ = base_;
        stamper_.stamp(work_, name);
        bytes_.clear();
        writer_->write(work_, bytes_);
        // The view is taken after the write, since growing bytes_ can move its storage. The next
        // encode() reuses the buffer, so the returned piece must be consumed before then.
        piece_[0] = bytes_;
        return piece_;
    }

private:
    const picture::Bitmap& base_;
    stamp::Stamper stamper_;
    std::unique_ptr<PictureWriter> writer_;
    picture::Bitmap work_;
    std::vector<std::uint8_t> bytes_;
    std::array<std::span<const std::uint8_t>, 1> piece_;
};

// Run-wide: made on the set-up thread, then only read by the workers.
class PlainSetup final : public EncoderSetup {
public:
    PlainSetup(const picture::Bitmap& base, const stamp::TextFont& font, OutputFormat format)
        : base_(base), font_(font), format_(format) {}

    std::unique_ptr<EncoderWorker> makeWorker() override {
        return std::make_unique<PlainWorker>(base_, font_, format_);
    }
    // The copy of the whole picture, its file's bytes (no more than the
    // picture's 24-bit rows, with their headers), and the text.
    std::size_t workerBytes() const override {
        const std::size_t rgb = std::size_t(3) * base_.width() * base_.height();
        return base_.pixels().size() + std::max(base_.pixels().size(), rgb) +
               BandStamper::textBytes(base_, font_) + (std::size_t(1) << 20);
    }

private:
    const picture::Bitmap& base_;
    stamp::TextFont font_;
    OutputFormat format_;
};

} // namespace

std::unique_ptr<EncoderSetup> makePlainEncoders(const picture::Bitmap& base,
                                                const stamp::TextFont& font, OutputFormat format) {
    return std::make_unique<PlainSetup>(base, font, format);
}

} // namespace pelvaro::encode
