// The JPEG band encoders against the plain path: every file must be the same
// bytes. And the hand-written entropy coder they splice with against libjpeg's.
#include "generate/BandStamper.h"
#include "generate/Encoder.h"
#include "generate/EncoderFixtures.h"
#include "picture/Jpeg.h"
#include "picture/JpegHuffman.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <string>

using namespace pelvaro;
using namespace pelvaro::generate;
using pelvaro::test::FontCase;
using pelvaro::test::fontCases;
using pelvaro::test::joined;
using pelvaro::test::noisyPicture;
using pelvaro::test::testName;

namespace {

using Bytes = std::vector<std::uint8_t>;

// A 24-bit picture from a colour function.
picture::Bitmap
paintedPicture(std::uint32_t width, std::uint32_t height,
               const std::function<picture::Rgb(std::uint32_t, std::uint32_t)>& at) {
    picture::Bitmap picture(width, height, 24);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            const picture::Rgb c = at(x, y);
            picture.row(y)[3 * x] = c.b;
            picture.row(y)[3 * x + 1] = c.g;
            picture.row(y)[3 * x + 2] = c.r;
        }
    return picture;
}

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

// The probe picture is always one pixel wide and 1000 rows high, so the answer varies with the
// font alone and not with the picture of the case under test.
std::uint32_t exactBand(const stamp::TextFont& font) {
    return BandStamper::rowsFor(picture::Bitmap(1, 1000, 24), font);
}

// The band's MCU rows: the band rounded up to the 16-row MCU of 4:2:0.
std::uint32_t roundedBand(const stamp::TextFont& font) {
    // Integer division makes this a round-up: 33 rows give 48 / 16 * 16 = 48, while 32 rows give
    // 47 / 16 * 16 = 32 and stay as they are.
    return (exactBand(font) + 15) / 16 * 16;
}

struct PictureCase {
    const char* name;
    std::uint32_t width;
    // The height: a fixed one, or the rounded band plus belowBand rows; -1:
    // twice the rounded band; -2: one row more than the band itself.
    std::uint32_t height;
    // Zero means the fixed height is used. A positive value is added to the rounded band, which is
    // known only once the font is, so the table cannot hold the final height itself.
    int belowBand;
    int depth;
    std::optional<picture::ColorMasks> masks;
};

// The sizes are chosen around the 16-pixel MCU. A width of 320 is exactly 20 MCUs, 300 leaves the
// 19th only partly filled, and 17 puts a single column into the second. A height of 150 ends
// inside the tenth MCU row, while 128 fills eight exactly. The depths bring in palettes and, for
// 565, explicit colour masks.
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

// gtest finds this overload by its name and argument type and uses it when it prints the
// parameter. Without it the struct would show up as a dump of raw bytes.
void PrintTo(const PictureCase& c, std::ostream* os) {
    *os << c.name;
}

class JpegBandEncoders : public testing::TestWithParam<PictureCase> {};

// Both paths get the same picture, font and names, and the plain path's file is the expected
// value, so no reference files are stored. Each encoder is made once per font and kept for the
// whole list of names; making a new one for each name would hide anything carried over between
// calls.
TEST_P(JpegBandEncoders, GiveTheSameBytesAsThePlainPath) {
    const PictureCase& c = GetParam();
    for (const FontCase& font : fontCases()) {
        SCOPED_TRACE(font.name);
        // The two fonts differ in size, so the band and any height derived from it are worked out
        // again for each font.
        const std::uint32_t band = roundedBand(font.font);
        const std::uint32_t height = c.belowBand == 0  ? c.height
                                     : c.belowBand > 0 ? band + c.belowBand
                                                       : 2 * band;
        const picture::Bitmap base = noisyPicture(c.width, height, c.depth, c.masks);
        auto plainEncoders = makePlainEncoders(base, font.font, OutputFormat::Jpeg);
        auto fastEncoders = makeFastEncoders(base, font.font, OutputFormat::Jpeg, 2);
        auto plain = plainEncoders->makeEncoder();
        auto fast = fastEncoders->makeEncoder();
        // Below the band's MCU rows the file is spliced from shared pieces.
        const bool spliced = height > band;
        for (const QString& name : kNames) {
            SCOPED_TRACE(name.toStdString());
            const FilePieces pieces = fast->encode(name);
            // Comparing bytes alone would also pass if the fast encoder returned the whole file as
            // one piece. The number of pieces shows that splicing took place exactly when the
            // picture reaches below the band.
            EXPECT_EQ(pieces.size() > 1, spliced);
            ASSERT_EQ(joined(pieces), joined(plain->encode(name)));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Pictures, JpegBandEncoders, testing::ValuesIn(kPictures),
                         [](const testing::TestParamInfo<PictureCase>& row) {
                             // gtest takes only letters, digits and underscores here, and the
                             // names must stay unique within the suite. "16bpp 555" becomes
                             // "16bpp_555", so two cases must differ in more than their
                             // punctuation.
                             return testName(row.param.name);
                         });

// A null result is how the factory declines a picture. An empty picture and one of 30 rows are
// declined with the default font, and one of 300 rows is accepted.
TEST(JpegBandEncodersSetUp, LeaveToThePlainPathWhatTheBandCovers) {
    stamp::TextFont font;
    EXPECT_EQ(makeJpegBandEncoders(picture::Bitmap(), font, 1), nullptr);
    EXPECT_EQ(makeJpegBandEncoders(noisyPicture(50, 30, 24), font, 1), nullptr);
    EXPECT_NE(makeJpegBandEncoders(noisyPicture(50, 300, 24), font, 1), nullptr);
}

// ------------------------------------------------------------ entropy coder

struct ScanCase {
    const char* name;
    // A function rather than a finished picture, so the static table stays cheap and each picture
    // is built only when its own test runs.
    std::function<picture::Bitmap()> make;
};

// Each picture drives the coder into a different kind of symbol. The 203 x 77 noise gives 13 x 5
// MCUs with partly filled ones at the right and bottom edges, and 64 x 48 gives 4 x 3 full ones.
const ScanCase kScans[] = {
    {"noise, 24bpp, odd size", [] { return noisyPicture(203, 77, 24); }},
    {"noise, 8bpp", [] { return noisyPicture(64, 48, 8); }},
    {"flat grey: DC only, every block an EOB",
     [] { return paintedPicture(40, 40, [](auto, auto) {
              // 128 is the level JPEG subtracts from each sample before the transform, so flat
              // grey leaves zeros in luma and chroma alike.
              return picture::Rgb{128, 128, 128};
          }); }},
    // A cosine at the highest vertical frequency down every block: its one
    // coefficient lies far along the zigzag, after runs of more than 16 zeros (ZRL).
    {"one far coefficient: long zero runs",
     [] {
         return paintedPicture(64, 32, [](std::uint32_t, std::uint32_t y) {
             // This is the eighth DCT basis function, repeated every eight rows. Row 0 gives 128 +
             // 100 * 0.195, rounded to 148, and row 1 gives 128 - 100 * 0.556, rounded to 72. An
             // amplitude of 100 keeps every level within a byte, so the cast cannot wrap. The
             // coefficient sits at zigzag position 35, so with the 34 AC places before it zero,
             // the coder needs two ZRL codes and then a run of 2.
             const auto level = std::uint8_t(
                 std::lround(128 + 100 * std::cos((2 * (y % 8) + 1) * 7 * std::numbers::pi / 16)));
             return picture::Rgb{level, level, level};
         });
     }},
    {"hard steps between blocks: large DC differences",
     [] {
         return paintedPicture(96, 32, [](std::uint32_t x, std::uint32_t y) {
             // The squares match the 8 x 8 luma blocks, so each luma block has one flat colour and
             // its neighbours have the other. Block (0, 0) is green and block (1, 0) magenta,
             // which makes the DC value jump from block to block.
             return (x / 8 + y / 8) % 2 ? picture::Rgb{255, 0, 255} : picture::Rgb{0, 255, 0};
         });
     }},
    {"one pixel", [] { return noisyPicture(1, 1, 24); }},
};

void PrintTo(const ScanCase& c, std::ostream* os) {
    *os << c.name;
}

class EntropyWriter : public testing::TestWithParam<ScanCase> {};

// Re-coding the blocks libjpeg made gives libjpeg's own entropy-coded data.
TEST_P(EntropyWriter, CodesBlocksAsLibjpegDoes) {
    // The picture goes through libjpeg once to make a file, the reader takes the quantised blocks
    // back out of it, and the writer codes them again. No second transform or quantisation takes
    // place, so any difference in the result comes from the entropy coding.
    const picture::Bitmap source = GetParam().make();
    Bytes file;
    picture::JpegWriter().write(source, file);
    picture::JpegBlockReader reader(file);
    const picture::JpegScanLayout& layout = reader.layout();
    // Four luma blocks and one for each of the two chroma components.
    ASSERT_EQ(layout.blocksPerMcu(), 6u); // 4:2:0
    ASSERT_EQ(layout.mcusPerRow, (source.width() + 15) / 16);
    ASSERT_EQ(layout.mcuRows, (source.height() + 15) / 16);

    // Room for one MCU row, used again for each row: at 203 pixels wide that is 13 MCUs of 6
    // blocks, or 78 blocks.
    std::vector<std::int16_t> row(layout.mcusPerRow * layout.blocksPerMcu() *
                                  picture::kJpegBlockSize);
    // The second argument turns on byte stuffing, which is needed here because the bytes are
    // compared with those of a real file.
    picture::JpegEntropyWriter writer(layout, true);
    // One writer codes all the rows in order, because the DC predictors and any bits short of a
    // full byte carry over from one row to the next.
    for (std::uint32_t y = 0; y < layout.mcuRows; ++y) {
        reader.readMcuRow(y, row.data());
        writer.write(row.data(), layout.mcusPerRow);
    }
    // The last MCU seldom ends on a byte boundary, so the last partial byte has to be flushed
    // before the bytes are compared.
    writer.finish();
    ASSERT_EQ(writer.pendingBitCount(), 0);

    // Guards the iterator arithmetic below: the file must hold the two bytes of the end marker
    // after the start of the entropy-coded data.
    ASSERT_GE(file.size(), layout.entropyStart + 2);
    // FF D9 is the end-of-image marker. It is not part of the entropy-coded data, so the
    // comparison below leaves it out.
    EXPECT_EQ(Bytes(file.end() - 2, file.end()), (Bytes{0xFF, 0xD9}));
    EXPECT_EQ(writer.bytes(),
              Bytes(file.begin() + std::ptrdiff_t(layout.entropyStart), file.end() - 2));
}

INSTANTIATE_TEST_SUITE_P(Pictures, EntropyWriter, testing::ValuesIn(kScans),
                         [](const testing::TestParamInfo<ScanCase>& row) {
                             return testName(row.param.name);
                         });

// Unstuffed, the bits run on as they are: the split into runs of MCUs and the
// starting predictors are what the splice relies on.
TEST(EntropyWriter, CodesRunsOfMcusFromGivenPredictorsAsOneRun) {
    Bytes file;
    // 64 x 32 pixels make two rows of four MCUs. The split after three therefore falls inside the
    // first row, and the remaining five run across the row boundary.
    picture::JpegWriter().write(noisyPicture(64, 32, 24), file);
    picture::JpegBlockReader reader(file);
    const picture::JpegScanLayout& layout = reader.layout();
    const std::size_t mcuSize = layout.blocksPerMcu() * picture::kJpegBlockSize;
    std::vector<std::int16_t> blocks(layout.mcus() * mcuSize);
    for (std::uint32_t y = 0; y < layout.mcuRows; ++y)
        reader.readMcuRow(y, blocks.data() + y * layout.mcusPerRow * mcuSize);

    // Stuffing depends on where the byte boundaries fall, and the tail starts on a boundary of its
    // own, so only unstuffed bits can be joined afterwards.
    picture::JpegEntropyWriter whole(layout, false), head(layout, false), tail(layout, false);
    whole.write(blocks.data(), layout.mcus());
    head.write(blocks.data(), 3);
    // DC values are coded as differences from the previous block of the same component. The tail
    // must start from the values the head ended with, or its first differences would not match
    // those of the single run.
    tail.reset(head.predictors());
    tail.write(blocks.data() + 3 * mcuSize, layout.mcus() - 3);
    EXPECT_EQ(tail.predictors(), whole.predictors());

    // Writes out the full bytes and then the pending bits, highest bit first. finish() is not
    // called on these writers, since padding at the end of the head would put extra bits into the
    // middle of the joined run.
    auto bitsOf = [](const picture::JpegEntropyWriter& w) {
        std::string bits;
        for (std::uint8_t byte : w.bytes())
            for (int i = 7; i >= 0; --i)
                bits += char('0' + ((byte >> i) & 1));
        // Only the lowest pendingBitCount() bits are read: a count of 3 with the value 5 adds
        // "101".
        for (int i = w.pendingBitCount() - 1; i >= 0; --i)
            bits += char('0' + ((w.pendingBits() >> i) & 1));
        return bits;
    };
    EXPECT_EQ(bitsOf(head) + bitsOf(tail), bitsOf(whole));
}

TEST(EntropyWriter, StuffsAZeroAfterEveryFFByte) {
    Bytes out;
    // Three FF bytes turn five bytes into eight. The 00 already in the input after the second FF
    // is ordinary data, so it is kept and the stuffed zero goes in before it.
    const std::uint8_t bytes[] = {0x12, 0xFF, 0xFF, 0x00, 0xFF};
    picture::appendStuffed(out, bytes, sizeof bytes);
    EXPECT_EQ(out, (Bytes{0x12, 0xFF, 0x00, 0xFF, 0x00, 0x00, 0xFF, 0x00}));
}

} // namespace
