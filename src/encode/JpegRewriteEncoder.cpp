// JPEG files from the band without splicing: the rows below the band are
// converted for the writer once per run, only the band is stamped and
// converted per name, and the writer is fed the band's rows and then the
// shared rows. Used where the band's MCU rows reach the bottom of the picture
// or the splice does not reproduce the plain file.
#include "encode/BandStamper.h"
#include "encode/Encoder.h"
#include "picture/Jpeg.h"

#include <array>
#include <vector>

namespace pelvaro::encode {

namespace {

using picture::JpegWriter;

// Run-wide: made on the set-up thread, then only read by the workers.
class JpegRewriteSetup final : public EncoderSetup {
public:
    JpegRewriteSetup(const picture::Bitmap& base, const stamp::TextFont& font,
                     std::uint32_t bandRows)
        : base_(base), font_(font), bandRows_(bandRows), rowBytes_(std::size_t(base.width()) * 3) {
        if (!JpegWriter::takesRowsAsHeld(base)) {
            restRgb_.resize(rowBytes_ * (base.height() - bandRows));
            for (std::uint32_t y = bandRows; y < base.height(); ++y)
                base.rowToRgb(y, restRgb_.data() + rowBytes_ * (y - bandRows));
        }
    }

    std::unique_ptr<EncoderWorker> makeWorker() override;
    // The band and its text, the band's rows for the writer, and the whole
    // file's bytes (no more than the picture's rows for the writer).
    std::size_t workerBytes() const override {
        return BandStamper::workBytes(base_, font_) + rowBytes_ * bandRows_ +
               rowBytes_ * base_.height() + (std::size_t(1) << 20);
    }

    const picture::Bitmap& base() const { return base_; }
    const stamp::TextFont& font() const { return font_; }
    std::uint32_t bandRows() const { return bandRows_; }
    std::size_t rowBytes() const { return rowBytes_; }
    // Row y of the picture below the band, as the writer takes it.
    const std::uint8_t* restRow(std::uint32_t y) const {
        return JpegWriter::takesRowsAsHeld(base_) ? base_.row(y)
                                                  : restRgb_.data() + rowBytes_ * (y - bandRows_);
    }

private:
    const picture::Bitmap& base_;
    const stamp::TextFont font_;
    const std::uint32_t bandRows_;
    const std::size_t rowBytes_;
    std::vector<std::uint8_t> restRgb_; // rows [bandRows_, height), other depths only
};

// Per worker: used by one thread at a time; the set-up must outlive it.
class JpegRewriteWorker final : public EncoderWorker {
public:
    explicit JpegRewriteWorker(const JpegRewriteSetup& setup)
        : setup_(setup), band_(setup.base(), setup.font()) {
        if (!JpegWriter::takesRowsAsHeld(setup.base()))
            bandRgb_.resize(setup.rowBytes() * setup.bandRows());
    }

    save::FilePieces encode(const QString& name) override {
        band_.stamp(name);
        const picture::Bitmap& band = band_.band();
        const bool asHeld = JpegWriter::takesRowsAsHeld(band);
        if (!asHeld)
            for (std::uint32_t y = 0; y < band.height(); ++y)
                band.rowToRgb(y, bandRgb_.data() + setup_.rowBytes() * y);
        bytes_.clear();
        writer_.write(JpegWriter::Rows{band.width(), setup_.base().height(), asHeld, rowFor, this},
                      bytes_);
        piece_[0] = bytes_;
        return piece_;
    }

private:
    static const std::uint8_t* rowFor(void* context, std::uint32_t y) {
        const JpegRewriteWorker& self = *static_cast<const JpegRewriteWorker*>(context);
        if (y >= self.setup_.bandRows())
            return self.setup_.restRow(y);
        if (JpegWriter::takesRowsAsHeld(self.band_.band()))
            return self.band_.band().row(y);
        return self.bandRgb_.data() + self.setup_.rowBytes() * y;
    }

    const JpegRewriteSetup& setup_;
    BandStamper band_;
    JpegWriter writer_;
    std::vector<std::uint8_t> bandRgb_, bytes_;
    std::array<std::span<const std::uint8_t>, 1> piece_;
};

std::unique_ptr<EncoderWorker> JpegRewriteSetup::makeWorker() {
    return std::make_unique<JpegRewriteWorker>(*this);
}

} // namespace

std::unique_ptr<EncoderSetup> makeJpegRewriteEncoders(const picture::Bitmap& base,
                                                      const stamp::TextFont& font,
                                                      std::uint32_t bandRows) {
    return std::make_unique<JpegRewriteSetup>(base, font, bandRows);
}

} // namespace pelvaro::encode
