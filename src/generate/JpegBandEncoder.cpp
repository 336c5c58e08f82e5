// JPEG files from the band.
//
// The rows below the band are the same for every name, so they are converted
// to 24 bits once per run; per name only the band is stamped (at the picture's
// own depth, where indexed pictures take unsmoothed text) and converted, and
// libjpeg is fed the band's rows and then the shared rows.
#include "generate/BandStamper.h"
#include "generate/Encoder.h"
#include "picture/Jpeg.h"

#include <array>
#include <cstring>
#include <vector>

namespace pelvaro::generate {

namespace {

// Rows as the JPEG writer takes them: 24-bit rows as B, G, R straight from the
// picture, other depths converted to R, G, B.
bool keepsOwnRows(const picture::Bitmap& base) {
    return base.depth() == 24;
}

class JpegRowEncoders final : public EncoderFactory {
public:
    JpegRowEncoders(const picture::Bitmap& base, const stamp::TextFont& font,
                    std::uint32_t bandRows)
        : base_(base), font_(font), bandRows_(bandRows), rowBytes_(std::size_t(base.width()) * 3) {
        if (!keepsOwnRows(base)) {
            restRgb_.resize(rowBytes_ * (base.height() - bandRows));
            for (std::uint32_t y = bandRows; y < base.height(); ++y)
                base.rowToRgb(y, restRgb_.data() + rowBytes_ * (y - bandRows));
        }
    }

    std::unique_ptr<FileEncoder> makeEncoder() override;

    // Row y of the picture below the band, as the writer takes it.
    const std::uint8_t* restRow(std::uint32_t y) const {
        return keepsOwnRows(base_) ? base_.row(y) : restRgb_.data() + rowBytes_ * (y - bandRows_);
    }

    const picture::Bitmap& base_;
    const stamp::TextFont font_;
    const std::uint32_t bandRows_;
    const std::size_t rowBytes_;

private:
    std::vector<std::uint8_t> restRgb_; // rows [bandRows_, height), other depths only
};

class JpegRowEncoder final : public FileEncoder {
public:
    explicit JpegRowEncoder(const JpegRowEncoders& shared)
        : shared_(shared), band_(shared.base_, shared.font_) {
        if (!keepsOwnRows(shared.base_))
            bandRgb_.resize(shared.rowBytes_ * shared.bandRows_);
    }

    FilePieces encode(const QString& name) override {
        band_.stamp(name);
        const picture::Bitmap& band = band_.band();
        if (!keepsOwnRows(band))
            for (std::uint32_t y = 0; y < band.height(); ++y)
                band.rowToRgb(y, bandRgb_.data() + shared_.rowBytes_ * y);
        bytes_.clear();
        writer_.write(picture::JpegWriter::Rows{band.width(), shared_.base_.height(),
                                                keepsOwnRows(band), rowFor, this},
                      bytes_);
        piece_[0] = bytes_;
        return piece_;
    }

private:
    static const std::uint8_t* rowFor(void* context, std::uint32_t y) {
        const JpegRowEncoder& self = *static_cast<const JpegRowEncoder*>(context);
        if (y >= self.shared_.bandRows_)
            return self.shared_.restRow(y);
        if (keepsOwnRows(self.band_.band()))
            return self.band_.band().row(y);
        return self.bandRgb_.data() + self.shared_.rowBytes_ * y;
    }

    const JpegRowEncoders& shared_;
    BandStamper band_;
    picture::JpegWriter writer_;
    std::vector<std::uint8_t> bandRgb_, bytes_;
    std::array<std::span<const std::uint8_t>, 1> piece_;
};

std::unique_ptr<FileEncoder> JpegRowEncoders::makeEncoder() {
    return std::make_unique<JpegRowEncoder>(*this);
}

} // namespace

std::unique_ptr<EncoderFactory> makeJpegBandEncoders(const picture::Bitmap& base,
                                                     const stamp::TextFont& font, int) {
    if (base.empty())
        return nullptr;
    const std::uint32_t bandRows = BandStamper::rowsFor(base, font);
    // A band that covers the whole picture saves nothing.
    if (bandRows >= base.height())
        return nullptr;
    return std::make_unique<JpegRowEncoders>(base, font, bandRows);
}

} // namespace pelvaro::generate
