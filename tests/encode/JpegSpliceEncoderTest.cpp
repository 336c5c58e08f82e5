// The JPEG splice encoders against the plain path: every file must be the same bytes.
#include "encode/BandStamper.h"
#include "encode/Encoder.h"
#include "encode/EncoderFixtures.h"
#include "picture/Jpeg.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <string>

using namespace pelvaro;
using namespace pelvaro::encode;
using namespace pelvaro::save;
using pelvaro::test::FontCase;
using pelvaro::test::fontCases;
using pelvaro::test::joined;
using pelvaro::test::noisyPicture;
using pelvaro::test::testName;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Run through one encoder in this order, so what one name leaves behind shows
// in the next; the first name comes again after the widest.
const QString kNames[] = {
    QStringLiteral("A"),
    QString(),
    QStringLiteral("gjpqy descenders"),
    QStringLiteral("ÅÉ"),
    QStringLiteral("日本語の名前"),
    QStringLiteral("a very long name that runs past the last column of every picture here, "
                   "and on and on"),
    QStringLiteral("A"),
    QStringLiteral("W"),
};

std::uint32_t exactBand(const stamp::TextFont& font) {
    return BandStamper::rowsFor(picture::Bitmap(1, 1000, 24), font);
}

// The band's MCU rows: the band rounded up to the 16-row MCU of 4:2:0.
std::uint32_t roundedBand(const stamp::TextFont& font) {
    return (exactBand(font) + 15) / 16 * 16;
}

struct PictureCase {
    const char* name;
    std::uint32_t width;
    // The height: a fixed one, or the rounded band plus belowBand rows; -1:
    // twice the rounded band; -2: one row more than the band itself.
    std::uint32_t height;
    int belowBand;
    int depth;
    std::optional<picture::ColorMasks> masks;
};

const PictureCase kPictures[] = {
    {"1bpp", 131, 150, 0, 1, {}},
    {"4bpp", 77, 150, 0, 4, {}},
    {"8bpp", 200, 150, 0, 8, {}},
    {"16bpp 555", 90, 150, 0, 16, {}},
    {"16bpp 565", 90, 150, 0, 16, picture::ColorMasks{0xF800, 0x07E0, 0x001F}},
    {"24bpp", 300, 160, 0, 24, {}},
    {"24bpp width a multiple of 16", 320, 128, 0, 24, {}},
    {"32bpp", 129, 150, 0, 32, {}},
    {"one pixel wide", 1, 150, 0, 24, {}},
    {"two MCUs wide", 17, 150, 0, 8, {}},
    {"band covers the whole picture", 200, 30, 0, 24, {}},
    {"one row below the band", 150, 0, 1, 24, {}},
    {"one MCU row below the band", 150, 0, 16, 24, {}},
    {"one row below the band, 8bpp", 150, 0, 1, 8, {}},
    {"below the band but within its last MCU row", 150, 0, -2, 24, {}},
    {"as many rows below the band as in it", 150, 0, -1, 24, {}},
};

void PrintTo(const PictureCase& c, std::ostream* os) {
    *os << c.name;
}

class JpegSpliceEncoders : public testing::TestWithParam<PictureCase> {};

TEST_P(JpegSpliceEncoders, GiveTheSameBytesAsThePlainPath) {
    const PictureCase& c = GetParam();
    for (const FontCase& font : fontCases()) {
        SCOPED_TRACE(font.name);
        const std::uint32_t band = roundedBand(font.font);
        const std::uint32_t height = c.belowBand == 0  ? c.height
                                     : c.belowBand > 0 ? band + c.belowBand
                                                       : 2 * band;
        const picture::Bitmap base = noisyPicture(c.width, height, c.depth, c.masks);
        auto plainEncoders = makePlainEncoders(base, font.font, OutputFormat::Jpeg);
        auto spliceEncoders = makeSpliceEncoders(base, font.font, OutputFormat::Jpeg, 2);
        auto plain = plainEncoders->makeWorker();
        auto worker = spliceEncoders->makeWorker();
        // Below the band's MCU rows the file is spliced from shared pieces.
        const bool spliced = height > band;
        for (const QString& name : kNames) {
            SCOPED_TRACE(name.toStdString());
            const FilePieces pieces = worker->encode(name);
            EXPECT_EQ(pieces.size() > 1, spliced);
            ASSERT_EQ(joined(pieces), joined(plain->encode(name)));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Pictures, JpegSpliceEncoders, testing::ValuesIn(kPictures),
                         [](const testing::TestParamInfo<PictureCase>& row) {
                             return testName(row.param.name);
                         });

TEST(JpegSpliceEncodersSetUp, LeaveToThePlainPathWhatTheBandCovers) {
    stamp::TextFont font;
    EXPECT_EQ(makeJpegSpliceEncoders(picture::Bitmap(), font), nullptr);
    EXPECT_EQ(makeJpegSpliceEncoders(noisyPicture(50, 30, 24), font), nullptr);
    EXPECT_NE(makeJpegSpliceEncoders(noisyPicture(50, 300, 24), font), nullptr);
}

} // namespace
