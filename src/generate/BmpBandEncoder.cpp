// Bitmap files from the band: rows run bottom-up, so the rows no name touches
// come first in the file and the stamped band rows last. The first part is
// laid out once per run; per name only the band's rows are copied. Writing a
// few large pieces is much cheaper for the kernel than a piece per row.
#include "generate/BandStamper.h"
#include "generate/Encoder.h"
#include "picture/Bmp.h"

#include <array>
#include <cstring>
#include <vector>

namespace pelvaro::generate {

namespace {

class BmpBandEncoders final : public EncoderFactory {
public:
    BmpBandEncoders(const picture::Bitmap& base, const stamp::TextFont& font)
        : base_(base), font_(font), bandRows_(BandStamper::rowsFor(base, font)) {
        picture::writeBmp(base, fileHead_);
        fileHead_.resize(fileHead_.size() - base.stride() * bandRows_);
    }

    std::unique_ptr<FileEncoder> makeEncoder() override;

    const picture::Bitmap& base_;
    const stamp::TextFont font_;
    const std::uint32_t bandRows_;
    std::vector<std::uint8_t> fileHead_; // headers and the rows below the band, as in the file
};

class BmpBandEncoder final : public FileEncoder {
public:
    explicit BmpBandEncoder(const BmpBandEncoders& shared)
        : shared_(shared), band_(shared.base_, shared.font_),
          fileTail_(shared.base_.stride() * band_.rows()) {}

    FilePieces encode(const QString& name) override {
        band_.stamp(name);
        const std::size_t stride = shared_.base_.stride();
        // The writer zeroes row padding; the band keeps what the base picture holds.
        const std::size_t used =
            (std::size_t(shared_.base_.width()) * std::size_t(shared_.base_.depth()) + 7) / 8;
        std::uint8_t* out = fileTail_.data();
        for (std::uint32_t y = band_.rows(); y-- > 0; out += stride) {
            std::memcpy(out, band_.band().row(y), used);
            std::memset(out + used, 0, stride - used);
        }
        pieces_ = {std::span<const std::uint8_t>(shared_.fileHead_), fileTail_};
        return pieces_;
    }

private:
    const BmpBandEncoders& shared_;
    BandStamper band_;
    std::vector<std::uint8_t> fileTail_;
    std::array<std::span<const std::uint8_t>, 2> pieces_;
};

std::unique_ptr<FileEncoder> BmpBandEncoders::makeEncoder() {
    return std::make_unique<BmpBandEncoder>(*this);
}

} // namespace

std::unique_ptr<EncoderFactory> makeBmpBandEncoders(const picture::Bitmap& base,
                                                    const stamp::TextFont& font) {
    // A picture with no pixels has no rows to copy; the plain path writes its header.
    if (base.empty())
        return nullptr;
    return std::make_unique<BmpBandEncoders>(base, font);
}

} // namespace pelvaro::generate
