// The JPEG splice without Qt: the hand-written entropy coder against
// libjpeg's, spliced files against whole ones, and the limits on what a JPEG
// file may ask of the decoder.
#include "picture/JpegSplice.h"
#include "picture/Jpeg.h"
#include "picture/JpegHuffman.h"
#include "picture/JpegLibrary.h"
#include "picture/Load.h"
#include "picture/PictureError.h"
#include "support/LibjpegFiles.h"
#include "support/Pictures.h"
#include "support/RowNames.h"
#include "support/TestData.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio> // jpeglib.h needs FILE and size_t
#include <functional>
#include <numbers>
#include <string>

#include <jpeglib.h>

using namespace pelvaro;
using pelvaro::test::joined;
using pelvaro::test::noisyPicture;
using pelvaro::test::paintedPicture;

namespace {

using Bytes = std::vector<std::uint8_t>;

struct ScanCase {
    const char* name;
    std::function<picture::Bitmap()> make;
};

const ScanCase kScans[] = {
    {"noise, 24bpp, odd size", [] { return noisyPicture(203, 77, 24); }},
    {"noise, 8bpp", [] { return noisyPicture(64, 48, 8); }},
    {"flat grey: DC only, every block an EOB",
     [] { return paintedPicture(40, 40, [](auto, auto) {
              return picture::Rgb{128, 128, 128};
          }); }},
    // A cosine at the highest vertical frequency down every block: its one
    // coefficient lies far along the zigzag, after runs of more than 16 zeros (ZRL).
    {"one far coefficient: long zero runs",
     [] {
         return paintedPicture(64, 32, [](std::uint32_t, std::uint32_t y) {
             const auto level = std::uint8_t(
                 std::lround(128 + 100 * std::cos((2 * (y % 8) + 1) * 7 * std::numbers::pi / 16)));
             return picture::Rgb{level, level, level};
         });
     }},
    {"hard steps between blocks: large DC differences",
     [] {
         return paintedPicture(96, 32, [](std::uint32_t x, std::uint32_t y) {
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
    const picture::Bitmap source = GetParam().make();
    Bytes file;
    picture::JpegWriter().write(source, file);
    picture::JpegBlockReader reader(file);
    const picture::JpegScanLayout& layout = reader.layout();
    ASSERT_EQ(layout.blocksPerMcu(), 6u); // 4:2:0
    ASSERT_EQ(layout.mcusPerRow, (source.width() + 15) / 16);
    ASSERT_EQ(layout.mcuRows, (source.height() + 15) / 16);

    std::vector<std::int16_t> row(layout.mcusPerRow * layout.blocksPerMcu() *
                                  picture::kJpegBlockSize);
    picture::JpegEntropyWriter writer(layout, true);
    for (std::uint32_t y = 0; y < layout.mcuRows; ++y) {
        reader.readMcuRow(y, row.data());
        writer.write(row.data(), layout.mcusPerRow);
    }
    writer.finish();
    ASSERT_EQ(writer.pendingBitCount(), 0);

    ASSERT_GE(file.size(), layout.entropyStart + 2);
    EXPECT_EQ(Bytes(file.end() - 2, file.end()), (Bytes{0xFF, 0xD9}));
    EXPECT_EQ(writer.bytes(),
              Bytes(file.begin() + std::ptrdiff_t(layout.entropyStart), file.end() - 2));
}

INSTANTIATE_TEST_SUITE_P(Pictures, EntropyWriter, testing::ValuesIn(kScans),
                         pelvaro::test::RowName());

// Unstuffed, the bits run on as they are: the split into runs of MCUs and the
// starting predictors are what the splice relies on.
TEST(EntropyWriter, CodesRunsOfMcusFromGivenPredictorsAsOneRun) {
    Bytes file;
    picture::JpegWriter().write(noisyPicture(64, 32, 24), file);
    picture::JpegBlockReader reader(file);
    const picture::JpegScanLayout& layout = reader.layout();
    const std::size_t mcuSize = layout.blocksPerMcu() * picture::kJpegBlockSize;
    std::vector<std::int16_t> blocks(layout.mcus() * mcuSize);
    for (std::uint32_t y = 0; y < layout.mcuRows; ++y)
        reader.readMcuRow(y, blocks.data() + y * layout.mcusPerRow * mcuSize);

    picture::JpegEntropyWriter whole(layout, false), head(layout, false), tail(layout, false);
    whole.write(blocks.data(), layout.mcus());
    head.write(blocks.data(), 3);
    tail.reset(head.predictors());
    tail.write(blocks.data() + 3 * mcuSize, layout.mcus() - 3);
    EXPECT_EQ(tail.predictors(), whole.predictors());

    auto bitsOf = [](const picture::JpegEntropyWriter& w) {
        std::string bits;
        for (std::uint8_t byte : w.bytes())
            for (int i = 7; i >= 0; --i)
                bits += char('0' + ((byte >> i) & 1));
        for (int i = w.pendingBitCount() - 1; i >= 0; --i)
            bits += char('0' + ((w.pendingBits() >> i) & 1));
        return bits;
    };
    EXPECT_EQ(bitsOf(head) + bitsOf(tail), bitsOf(whole));
}

TEST(EntropyWriter, StuffsAZeroAfterEveryFFByte) {
    Bytes out;
    const std::uint8_t bytes[] = {0x12, 0xFF, 0xFF, 0x00, 0xFF};
    picture::appendStuffed(out, bytes, sizeof bytes);
    EXPECT_EQ(out, (Bytes{0x12, 0xFF, 0x00, 0xFF, 0x00, 0x00, 0xFF, 0x00}));
}

// ------------------------------------------------------------ the splice

// The base with its top rows replaced by `band`.
picture::Bitmap withBand(const picture::Bitmap& base, const picture::Bitmap& band) {
    picture::Bitmap whole = base;
    for (std::uint32_t y = 0; y < band.height(); ++y)
        std::copy_n(band.row(y), base.stride(), whole.row(y));
    return whole;
}

struct SpliceCase {
    const char* name;
    int depth;
    picture::InkRect ink;
};

const SpliceCase kSplices[] = {
    {"24bpp, ink in one MCU", 24, {3, 2, 10, 12}},
    {"24bpp, ink over MCU boundaries", 24, {14, 10, 50, 40}},
    {"24bpp, ink to the right edge", 24, {90, 0, 131, 47}},
    {"8bpp, ink across the band", 8, {0, 0, 131, 48}},
    {"1bpp", 1, {16, 16, 40, 30}},
    {"no ink", 24, {}},
};

class JpegSplice : public testing::TestWithParam<SpliceCase> {};

TEST_P(JpegSplice, GivesTheBytesOfTheWholeFile) {
    const SpliceCase& c = GetParam();
    const picture::Bitmap base = noisyPicture(131, 150, c.depth);
    const picture::JpegSpliceTemplate spliceTemplate(base, 3); // 48 rows
    picture::JpegSpliceWorker worker(spliceTemplate);
    // Another name first, so what it leaves behind would show.
    picture::Bitmap other = base.copyRows(0, 48);
    other.row(20)[5] ^= 0xFF;
    worker.splice(other, {0, 20, 60, 21});

    picture::Bitmap band = base.copyRows(0, 48);
    for (int y = c.ink.top; y < c.ink.bottom; ++y)
        for (std::size_t i = std::size_t(c.ink.left) * std::size_t(c.depth) / 8;
             i < std::size_t(c.ink.right) * std::size_t(c.depth) / 8; ++i)
            band.row(std::uint32_t(y))[i] ^= 0x3C;
    Bytes whole;
    picture::JpegWriter().write(withBand(base, band), whole);
    EXPECT_EQ(joined(worker.splice(band, c.ink)), whole);
}

INSTANTIATE_TEST_SUITE_P(Inks, JpegSplice, testing::ValuesIn(kSplices), pelvaro::test::RowName());

TEST(JpegSpliceSetUp, RefusesABandThatLeavesNoMcuRowBelow) {
    const picture::Bitmap base = noisyPicture(64, 48, 24);
    EXPECT_THROW(picture::JpegSpliceTemplate(base, 3), picture::JpegSpliceUnsuitable);
}

// How many times the set-up may ask to go on before it is told to stop.
class JpegSpliceSetUpStops : public testing::TestWithParam<int> {};

TEST_P(JpegSpliceSetUpStops, WhenNoLongerWanted) {
    const picture::Bitmap base = noisyPicture(640, 480, 24);
    const int allowed = GetParam();
    int asked = 0;
    EXPECT_THROW(picture::JpegSpliceTemplate(base, 2, [&] { return asked++ < allowed; }),
                 picture::SetupStopped);
    EXPECT_EQ(asked, allowed + 1);
}

INSTANTIATE_TEST_SUITE_P(JpegSpliceSetUp, JpegSpliceSetUpStops, testing::Values(0, 1, 3),
                         [](const testing::TestParamInfo<int>& row) {
                             return "wanted_" + std::to_string(row.param) + "_times";
                         });

// ------------------------------------------------------------ limits of reading

// A small progressive JPEG made by libjpeg.
Bytes progressiveJpeg() {
    Bytes rgb;
    for (std::uint32_t y = 0; y < 16; ++y)
        for (std::size_t i = 0; i < 16 * 3; ++i)
            rgb.push_back(static_cast<std::uint8_t>(i * 5 + y * 9));
    return pelvaro::test::libjpegFile(rgb, 16, 16, JCS_RGB, 3,
                                      {.progressive = true, .quality = 75});
}

// The file with its last scan (SOS segment and data) repeated until it has
// `scans` scans in all; libjpeg takes the repeats as a bogus progression,
// which it only warns about.
Bytes withScans(const Bytes& file, int scans) {
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i + 1 < file.size(); ++i)
        if (file[i] == 0xFF && file[i + 1] == 0xDA)
            starts.push_back(i);
    const std::size_t last = starts.back(), end = file.size() - 2; // before EOI
    Bytes out(file.begin(), file.begin() + std::ptrdiff_t(end));
    for (int k = int(starts.size()); k < scans; ++k)
        out.insert(out.end(), file.begin() + std::ptrdiff_t(last),
                   file.begin() + std::ptrdiff_t(end));
    out.insert(out.end(), {0xFF, 0xD9});
    return out;
}

TEST(JpegRead, ProgressiveFileWithUpTo500ScansLoads) {
    const Bytes file = progressiveJpeg();
    EXPECT_EQ(picture::readJpeg(file).width(), 16u);
    EXPECT_EQ(picture::readJpeg(withScans(file, 500)).width(), 16u);
}

TEST(JpegRead, FileWithMoreThan500ScansIsRefused) {
    const Bytes file = withScans(progressiveJpeg(), 501);
    ASSERT_LT(file.size(), 20000u);
    try {
        picture::readJpeg(file);
        ADD_FAILURE() << "no error";
    } catch (const picture::PictureError& e) {
        EXPECT_EQ(e.fault(), picture::PictureFault::TooMuchWork);
        EXPECT_EQ(std::string(e.what()), "JPEG のスキャンが多すぎます (500 を超えています)");
    }
}

// The scans are counted before any is decoded: a file whose second scan is
// broken, and which libjpeg would refuse there, is refused for its 501 scans.
TEST(JpegRead, TooManyScansAreFoundBeforeAnyIsDecoded) {
    for (const int scans : {500, 501}) {
        SCOPED_TRACE(std::to_string(scans) + " scans");
        Bytes file = withScans(progressiveJpeg(), scans);
        std::size_t second = 0;
        for (std::size_t i = 0, seen = 0; i + 1 < file.size() && !second; ++i)
            if (file[i] == 0xFF && file[i + 1] == 0xDA && ++seen == 2)
                second = i;
        // Spectral selection 63..0: a progression no decoder takes.
        const std::size_t selection = second + 5 + 2 * std::size_t(file[second + 4]);
        file[selection] = 63;
        file[selection + 1] = 0;
        try {
            picture::readJpeg(file);
            ADD_FAILURE() << "no error";
        } catch (const picture::PictureError& e) {
            EXPECT_EQ(e.fault(), scans > 500 ? picture::PictureFault::TooMuchWork
                                             : picture::PictureFault::BadStructure)
                << e.what();
        }
    }
}

// A progressive file may ask for 2^27 block passes, or 64 a byte of file when
// that is more; one more scan than that is refused.
TEST(JpegRead, ProgressiveWorkIsBoundedByTheFileSize) {
    struct Row {
        const char* what;
        std::uint64_t scans, blocks, fileSize;
        bool fits;
    };
    const std::uint64_t floor = std::uint64_t{1} << 27;
    const Row rows[] = {
        {"a photo: 10 scans, 280000 blocks, 3 MB", 10, 280000, 3000000, true},
        {"the largest picture, 10 scans, a small file", 10, 12582912, 1000, true},
        {"the floor", 1024, floor / 1024, 1000, true},
        {"one scan past the floor", 1025, floor / 1024, 1000, false},
        {"a file that pays for more", 2048, floor / 1024, floor / 32, true},
        {"one scan past what it pays for", 2049, floor / 1024, floor / 32, false},
        {"500 scans at 16384 x 16384 in 1 MB", 500, 3 * 4194304, 1 << 20, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(picture::jpeglib::progressiveWorkFits(row.scans, row.blocks, row.fileSize),
                  row.fits);
    }
}

TEST(JpegRead, FileThatEndsEarlyLoadsAndSaysSo) {
    Bytes file;
    picture::JpegWriter().write(noisyPicture(64, 64, 24), file);
    const auto whole = picture::decodePictureWithNotes(picture::Decoder::Jpeg, file);
    EXPECT_FALSE(whole.endedEarly);
    file.resize(file.size() * 6 / 10);
    const auto cut = picture::decodePictureWithNotes(picture::Decoder::Jpeg, file);
    EXPECT_TRUE(cut.endedEarly);
    EXPECT_EQ(cut.picture.width(), 64u);
    EXPECT_EQ(cut.picture.height(), 64u);
}

// The entropy-coded data of a file's one scan: from the end of its SOS segment
// to the next marker that is not a stuffed zero or a restart.
std::pair<std::size_t, std::size_t> scanData(const Bytes& file) {
    std::size_t at = 2;
    while (at + 4 <= file.size() && !(file[at] == 0xFF && file[at + 1] == 0xDA))
        at += 2 + (std::size_t(file[at + 2]) << 8 | file[at + 3]);
    const std::size_t begin = at + 2 + (std::size_t(file[at + 2]) << 8 | file[at + 3]);
    std::size_t end = begin;
    while (end + 1 < file.size() &&
           !(file[end] == 0xFF && file[end + 1] != 0 && (file[end + 1] & 0xF8) != 0xD0))
        ++end;
    return {begin, end};
}

// A file whose scan lost its data, or some of it, loads with the rest gray and
// says so, whether its blocks are Huffman- or arithmetic-coded.
TEST(JpegRead, ScanDataCutShortIsToldForEitherCoding) {
    const picture::Bitmap source = noisyPicture(64, 64, 24);
    std::vector<std::uint8_t> samples;
    for (std::uint32_t y = 0; y < 64; ++y)
        for (std::uint32_t x = 0; x < 64; ++x)
            for (int c = 2; c >= 0; --c)
                samples.push_back(source.row(y)[x * 3 + std::uint32_t(c)]);
    struct Row {
        const char* what;
        std::function<Bytes(const Bytes&)> cut;
        bool huffmanTold;
        bool arithmeticTold;
    };
    const Row rows[] = {
        {"the whole file", [](const Bytes& file) { return file; }, false, false},
        {"cut in its scan data",
         [](const Bytes& file) {
             const auto [begin, end] = scanData(file);
             return Bytes(file.begin(), file.begin() + std::ptrdiff_t(begin + (end - begin) / 2));
         },
         true, true},
        // Arithmetic-coded data may end short of its blocks where the rest
        // codes as zeros: cut and closed, it cannot be told.
        {"cut in its scan data, the end marker kept",
         [](const Bytes& file) {
             const auto [begin, end] = scanData(file);
             Bytes cut(file.begin(), file.begin() + std::ptrdiff_t(begin + (end - begin) / 2));
             cut.insert(cut.end(), file.begin() + std::ptrdiff_t(end), file.end());
             return cut;
         },
         true, false},
        {"its scan data gone, the end marker kept",
         [](const Bytes& file) {
             const auto [begin, end] = scanData(file);
             Bytes cut(file.begin(), file.begin() + std::ptrdiff_t(begin));
             cut.insert(cut.end(), file.begin() + std::ptrdiff_t(end), file.end());
             return cut;
         },
         true, true},
        {"its scan data gone, the file ends there",
         [](const Bytes& file) {
             return Bytes(file.begin(), file.begin() + std::ptrdiff_t(scanData(file).first));
         },
         true, true},
        {"two bytes of its scan data left, the end marker kept",
         [](const Bytes& file) {
             const auto [begin, end] = scanData(file);
             Bytes cut(file.begin(), file.begin() + std::ptrdiff_t(begin + 2));
             cut.insert(cut.end(), file.begin() + std::ptrdiff_t(end), file.end());
             return cut;
         },
         true, false},
    };
    for (const bool arithmetic : {false, true}) {
        test::LibjpegOptions options;
        options.arithmetic = arithmetic;
        const Bytes whole = test::libjpegFile(samples, 64, 64, JCS_RGB, 3, options);
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(arithmetic ? "arithmetic: " : "Huffman: ") + row.what);
            const Bytes file = row.cut(whole);
            const auto loaded = picture::decodePictureWithNotes(picture::Decoder::Jpeg, file);
            EXPECT_EQ(loaded.endedEarly, arithmetic ? row.arithmeticTold : row.huffmanTold);
            EXPECT_EQ(loaded.picture.width(), 64u);
            EXPECT_EQ(loaded.picture.height(), 64u);
        }
    }
}

// 205 bytes claiming 4096 x 4096 arithmetic-coded pixels with no byte of scan
// data: it loaded gray without a word. No bound refuses it (no byte is a legal
// coding), so it loads, and says it was cut short.
TEST(JpegRead, ArithmeticScanWithoutDataLoadsAndSaysSo) {
    const Bytes file = test::readBytes(test::dataPath("jpeg/arithmetic-scan-without-data.jpg"));
    const auto loaded = picture::decodePictureWithNotes(picture::Decoder::Jpeg, file);
    EXPECT_TRUE(loaded.endedEarly);
    EXPECT_EQ(loaded.picture.width(), 4096u);
    EXPECT_EQ(loaded.picture.height(), 4096u);
}

} // namespace
