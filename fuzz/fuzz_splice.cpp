// The splices of every format without Qt: a bitmap file gives the base
// picture, two bytes the band and an ink rectangle; the band's inked pixels
// are flipped. BMP and JPEG files must be the bytes of the plain writer, PNG
// files must decode to the same picture.
#include "picture/Bmp.h"
#include "picture/BmpSplice.h"
#include "picture/Jpeg.h"
#include "picture/JpegSplice.h"
#include "picture/PictureError.h"
#include "picture/Png.h"
#include "picture/PngSplice.h"
#include "support/Pictures.h"

#include <cstdlib>

using namespace pelvaro;
using pelvaro::test::joined;

namespace {

// Equals 262144 pixels, such as 512 x 512. It bounds the cost of an input, which is encoded up to
// twice per format.
constexpr std::uint64_t kMaxFuzzPixels = 1u << 18;

// Aborts by itself, so a mismatch ends the run even in builds where NDEBUG removes assert.
void require(bool condition) {
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3)
        return 0;
    picture::Bitmap base;
    try {
        base = picture::readBmp(std::span<const std::uint8_t>(data + 3, size - 3));
    } catch (const picture::PictureError&) {
        return 0;
    }
    // The height check also keeps the modulo by height - 1 below from dividing by zero.
    if (base.empty() || base.height() < 2 ||
        std::uint64_t{base.width()} * base.height() > kMaxFuzzPixels)
        return 0;
    // At least one row stays below the band. With height 10 and bytes 20, 5, 2: bandRows = 1 + 20
    // % 9 = 3, top = 5 % 3 = 2, bottom = 3 + 2 % 1 = 3, so the ink is row 2 alone and never empty.
    const std::uint32_t bandRows = 1 + data[0] % (base.height() - 1);
    const int top = data[1] % int(bandRows), bottom = top + 1 + data[2] % int(bandRows - top);
    const picture::InkRect ink{int(data[1] % base.width()), top, int(base.width()), bottom};
    picture::Bitmap band = base.copyRows(0, bandRows);
    for (int y = ink.top; y < ink.bottom; ++y)
        for (std::size_t i = std::size_t(ink.left) * std::size_t(base.depth()) / 8;
             i < (std::size_t(base.width()) * std::size_t(base.depth())) / 8; ++i)
            band.row(std::uint32_t(y))[i] ^= 0xA5;
    // The reference picture: the changed band over the base's remaining rows, which each splice
    // has to reproduce.
    picture::Bitmap whole = base;
    for (std::uint32_t y = 0; y < bandRows; ++y)
        std::copy_n(band.row(y), base.stride(), whole.row(y));

    std::vector<std::uint8_t> plain;
    picture::writeBmp(whole, plain);
    const picture::BmpSpliceTemplate bmpTemplate(base, bandRows);
    picture::BmpSpliceWorker bmp(bmpTemplate);
    require(joined(bmp.splice(band, ink)) == plain);

    plain.clear();
    picture::PngWriter().write(whole, plain);
    const picture::PngSpliceTemplate pngTemplate(base, bandRows, 2);
    picture::PngSpliceWorker png(pngTemplate);
    require(picture::readPng(joined(png.splice(band, ink))) == picture::readPng(plain));

    // Rounded up to whole 16-row units: 17 band rows give 2 units, so the JPEG part runs only for
    // pictures taller than 32 rows.
    const std::uint32_t bandMcuRows = (bandRows + 15) / 16;
    if (bandMcuRows * 16 < base.height()) {
        plain.clear();
        picture::JpegWriter().write(whole, plain);
        // A refusal by the splice skips the comparison; a mismatch still aborts, as abort is no
        // exception.
        try {
            const picture::JpegSpliceTemplate jpegTemplate(base, bandMcuRows);
            picture::JpegSpliceWorker jpeg(jpegTemplate);
            require(joined(jpeg.splice(band, ink)) == plain);
        } catch (const picture::JpegSpliceUnsuitable&) {
        }
    }
    return 0;
}
