/*
 * Copies the whole base picture for each name, stamps the name on the copy and encodes that in the
 * run's format. makePlainEncoders makes the run, which hands its picture, font and format to each
 * worker. The picture is held by reference all the way down, so it must outlive the run and its
 * workers.
 */
#include "encode/Encoder.h"

#include "stamp/Stamp.h"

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
class PlainRun final : public EncoderRun {
public:
    PlainRun(const picture::Bitmap& base, const stamp::TextFont& font, OutputFormat format)
        : base_(base), font_(font), format_(format) {}

    std::unique_ptr<EncoderWorker> makeWorker() override {
        return std::make_unique<PlainWorker>(base_, font_, format_);
    }

private:
    const picture::Bitmap& base_;
    stamp::TextFont font_;
    OutputFormat format_;
};

} // namespace

std::unique_ptr<EncoderRun> makePlainEncoders(const picture::Bitmap& base,
                                              const stamp::TextFont& font, OutputFormat format) {
    return std::make_unique<PlainRun>(base, font, format);
}

} // namespace pelvaro::encode
