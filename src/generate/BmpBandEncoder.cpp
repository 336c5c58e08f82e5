// Bitmap files from the band: rows run bottom-up, so the rows no name touches
// come first in the file, straight from the base picture, and the stamped band
// rows last.
#include "generate/BandStamper.h"
#include "generate/Encoder.h"
#include "picture/Bmp.h"

#include <vector>

namespace pelvaro::generate {

namespace {

class BmpBandEncoders final : public EncoderFactory {
public:
    BmpBandEncoders(const picture::Bitmap& base, const stamp::TextFont& font)
        : base_(base), font_(font) {
        // The header is whatever precedes the rows in a whole file.
        picture::writeBmp(base, header_);
        header_.resize(header_.size() - base.stride() * base.height());
    }

    std::unique_ptr<FileEncoder> makeEncoder() override;

    const picture::Bitmap& base_;
    const stamp::TextFont font_;
    std::vector<std::uint8_t> header_;
};

class BmpBandEncoder final : public FileEncoder {
public:
    explicit BmpBandEncoder(const BmpBandEncoders& shared) : band_(shared.base_, shared.font_) {
        const picture::Bitmap& base = shared.base_;
        pieces_.reserve(1 + base.height());
        pieces_.emplace_back(shared.header_);
        for (std::uint32_t y = base.height(); y-- > band_.rows();)
            pieces_.emplace_back(base.row(y), base.stride());
        for (std::uint32_t y = band_.rows(); y-- > 0;)
            pieces_.emplace_back(band_.band().row(y), base.stride());
    }

    FilePieces encode(const QString& name) override {
        band_.stamp(name);
        return pieces_;
    }

private:
    BandStamper band_;
    std::vector<std::span<const std::uint8_t>> pieces_;
};

std::unique_ptr<FileEncoder> BmpBandEncoders::makeEncoder() {
    return std::make_unique<BmpBandEncoder>(*this);
}

} // namespace

std::unique_ptr<EncoderFactory> makeBmpBandEncoders(const picture::Bitmap& base,
                                                    const stamp::TextFont& font) {
    return std::make_unique<BmpBandEncoders>(base, font);
}

} // namespace pelvaro::generate
