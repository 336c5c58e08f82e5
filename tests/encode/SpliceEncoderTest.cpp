// The splice encoders against the plain path they replace: BMP files must be the
// same bytes, PNG files must decode to the same pixels through two decoders.
#include "encode/Encoder.h"
#include "encode/EncoderFixtures.h"
#include "picture/Png.h"
#include "stamp/Stamp.h"
#include "support/QtPrinters.h"

#include <QImage>
#include <gtest/gtest.h>
#include <malloc.h>

#include <string>
#include <tuple>

using namespace pelvaro;
using namespace pelvaro::encode;
using pelvaro::test::FontCase;
using pelvaro::test::fontCases;
using pelvaro::test::joined;
using pelvaro::test::noisyPicture;
using pelvaro::test::testName;

namespace {

// Reads the file with Qt's own PNG loader, as the second of the two decoders. QImage compares
// unequal when the formats differ, so both sides are brought to ARGB32 and only size and pixels
// decide. Bytes that fail to load give a null image.
QImage decodedByQt(const std::vector<std::uint8_t>& bytes) {
    return QImage::fromData(bytes.data(), int(bytes.size()), "PNG")
        .convertToFormat(QImage::Format_ARGB32);
}

// One picture to build. With masks left empty the picture carries none, which is how the 555 row
// differs from the 565 row at the same size and depth.
struct PictureCase {
    const char* name;
    std::uint32_t width, height;
    int depth;
    std::optional<picture::ColorMasks> masks;
};

// Several widths end inside a byte: 131 pixels at 1 bpp are 16 bytes and 3 bits, and 77 pixels at
// 4 bpp are 38 and a half bytes. A splice that rounds a row's length wrongly shows there.
const PictureCase kPictures[] = {
    {"1bpp", 131, 150, 1, {}},
    {"4bpp", 77, 150, 4, {}},
    {"8bpp", 200, 150, 8, {}},
    {"16bpp 555", 90, 150, 16, {}},
    {"16bpp 565", 90, 150, 16, picture::ColorMasks{0xF800, 0x07E0, 0x001F}},
    {"24bpp", 300, 160, 24, {}},
    {"32bpp", 129, 150, 32, {}},
    {"one pixel wide", 1, 150, 24, {}},
    {"band covers the whole picture", 200, 30, 24, {}},
    {"exactly one step wide", 64, 150, 8, {}},
};

// The order matters, since one worker takes them all in turn. The empty name follows a drawn one,
// so text left over from the name before would show as a difference.
const QString kNames[] = {
    QStringLiteral("A"),
    QStringLiteral("gjpqy descenders"),
    QString(),
    QStringLiteral("ÅÉ Ñ accents above the cell"),
    QStringLiteral("日本語の名前"),
    QStringLiteral("W"),
    QStringLiteral("a long name that runs past the right edge of most of these pictures"),
};

// One picture in one font; the names run one after another through the same encoders.
class SpliceEncoders : public testing::TestWithParam<std::tuple<PictureCase, FontCase>> {};

// The plain encoder's file is the reference, built from the same picture and font, so any
// difference comes from splicing.
TEST_P(SpliceEncoders, BmpGivesTheSameBytes) {
    const auto& [c, font] = GetParam();
    const picture::Bitmap base = noisyPicture(c.width, c.height, c.depth, c.masks);
    auto plainEncoders = makePlainEncoders(base, font.font, OutputFormat::Bmp);
    auto spliceEncoders = makeSpliceEncoders(base, font.font, OutputFormat::Bmp, 2);
    auto plain = plainEncoders->makeWorker();
    auto spliced = spliceEncoders->makeWorker();
    // Both workers live through the whole loop. A fresh worker for each name would hide state that
    // one name leaves for the next.
    for (const QString& name : kNames) {
        SCOPED_TRACE(name.toStdString());
        ASSERT_EQ(joined(spliced->encode(name)), joined(plain->encode(name)));
    }
}

// Compares pixels and not bytes, because the same picture can be compressed into different PNG
// streams that are all valid.
TEST_P(SpliceEncoders, PngDecodesToTheSamePixels) {
    const auto& [c, font] = GetParam();
    const picture::Bitmap base = noisyPicture(c.width, c.height, c.depth, c.masks);
    auto plainEncoders = makePlainEncoders(base, font.font, OutputFormat::Png);
    auto spliceEncoders = makeSpliceEncoders(base, font.font, OutputFormat::Png, 2);
    auto plain = plainEncoders->makeWorker();
    auto spliced = spliceEncoders->makeWorker();
    for (const QString& name : kNames) {
        SCOPED_TRACE(name.toStdString());
        const std::vector<std::uint8_t> expected = joined(plain->encode(name));
        const std::vector<std::uint8_t> actual = joined(spliced->encode(name));
        ASSERT_EQ(picture::readPng(actual), picture::readPng(expected));
        const QImage qtActual = decodedByQt(actual);
        // Two null images compare equal, so without this check a pair of files that Qt cannot load
        // would pass the comparison below.
        ASSERT_FALSE(qtActual.isNull());
        ASSERT_EQ(qtActual, decodedByQt(expected));
    }
}

// Each of the ten pictures is paired with each font, and each pair runs both the BMP and the PNG
// test.
INSTANTIATE_TEST_SUITE_P(Pictures, SpliceEncoders,
                         testing::Combine(testing::ValuesIn(kPictures),
                                          testing::ValuesIn(fontCases())),
                         [](const testing::TestParamInfo<std::tuple<PictureCase, FontCase>>& row) {
                             // The joined name goes through testName because gtest takes only
                             // letters, digits and underscores: "1bpp in plain" becomes
                             // "1bpp_in_plain". Names must stay distinct after that change.
                             return testName(std::string(std::get<0>(row.param).name) + " in " +
                                             std::get<1>(row.param).name);
                         });

// Covers a default picture and one with 40 rows but no width, so a test on the height alone would
// not be enough. The factories of the single formats answer null, while makeSpliceEncoders must
// still return a setup that gives the plain file.
TEST(SpliceEncoders, PicturesWithoutPixelsTakeThePlainPath) {
    const stamp::TextFont font;
    for (const picture::Bitmap& base : {picture::Bitmap(), picture::Bitmap(0, 40, 24)}) {
        EXPECT_EQ(makeBmpSpliceEncoders(base, font), nullptr);
        EXPECT_EQ(makePngSpliceEncoders(base, font, 1), nullptr);
        EXPECT_EQ(makeJpegSpliceEncoders(base, font), nullptr);
        auto plainEncoders = makePlainEncoders(base, font, OutputFormat::Bmp);
        auto spliceEncoders = makeSpliceEncoders(base, font, OutputFormat::Bmp, 2);
        EXPECT_EQ(joined(spliceEncoders->makeWorker()->encode("A")),
                  joined(plainEncoders->makeWorker()->encode("A")));
    }
}

// Null is the answer for a picture not worth splicing. In the default font 30 rows are too few and
// 300 are enough.
TEST(SpliceEncoders, PngSplicesOnlyWhenMostRowsLieBelowTheBand) {
    stamp::TextFont font;
    EXPECT_EQ(makePngSpliceEncoders(noisyPicture(50, 30, 24), font, 1), nullptr);
    EXPECT_EQ(makePngSpliceEncoders(picture::Bitmap(), font, 1), nullptr);
    EXPECT_NE(makePngSpliceEncoders(noisyPicture(50, 300, 24), font, 1), nullptr);
}

struct FormatRow {
    const char* name;
    OutputFormat format;
};

class SpliceEncodersSetUp : public testing::TestWithParam<FormatRow> {};

// The callback is asked whether the setup is still wanted. Answering false must end in
// SetupStopped, not in a null or half-built setup.
TEST_P(SpliceEncodersSetUp, StopsWhenNoLongerWanted) {
    const stamp::TextFont font;
    const picture::Bitmap base = noisyPicture(640, 480, 24);
    int asked = 0;
    EXPECT_THROW(makeSpliceEncoders(base, font, GetParam().format, 2,
                                    [&] {
                                        ++asked;
                                        return false;
                                    }),
                 SetupStopped);
    // Zero would mean the setup never asked, and two that it went on after the refusal.
    EXPECT_EQ(asked, 1);
}

INSTANTIATE_TEST_SUITE_P(Formats, SpliceEncodersSetUp,
                         testing::Values(FormatRow{"BMP", OutputFormat::Bmp},
                                         FormatRow{"PNG", OutputFormat::Png},
                                         FormatRow{"JPEG", OutputFormat::Jpeg}),
                         pelvaro::test::RowName());

// Heap bytes in use now, mapped blocks included (0 where the allocator does not say).
std::size_t heapInUse() {
#ifdef __GLIBC__
    // glibc counts blocks it maps directly in hblkhd and not in uordblks. Picture-sized buffers
    // may be mapped, so both are added.
    const struct mallinfo2 info = ::mallinfo2();
    return info.uordblks + info.hblkhd;
#else
    // With 0 the measured use is 0 and the lower bound below holds trivially; the check that the
    // figure grows still tells something.
    return 0;
#endif
}

// What a worker is said to need is at least what it holds once it has made a
// file, and grows with the text's height: the run takes its workers by it.
TEST(EncoderWorkerBytes, CoverWhatAWorkerHoldsAndGrowWithTheText) {
    const picture::Bitmap base = noisyPicture(1600, 1200, 24);
    for (const OutputFormat format : {OutputFormat::Bmp, OutputFormat::Jpeg, OutputFormat::Png}) {
        // Starts again for each format, so growth is compared between heights of one format. At
        // the first height it only asks for more than zero.
        std::size_t previous = 0;
        for (const int height : {13, 300, 900}) {
            SCOPED_TRACE(std::string(extensionFor(format).toStdString()) + " at " +
                         std::to_string(height));
            stamp::TextFont font;
            font.pixelHeight = height;
            const std::unique_ptr<EncoderSetup> run = makeSpliceEncoders(base, font, format, 1);
            // The thread's font engines and caches are counted apart: one
            // worker first loads them.
            run->makeWorker()->encode(QStringLiteral("Wg 山田"));
            // Taken after the first worker is destroyed, so what that worker left cached belongs
            // to the baseline and not to the next worker.
            const std::size_t before = heapInUse();
            std::size_t held = 0;
            {
                const std::unique_ptr<EncoderWorker> worker = run->makeWorker();
                worker->encode(QStringLiteral("Wg 山田"));
                // Read while the worker is still alive. The sizes are unsigned, so min keeps the
                // result from wrapping when use has dropped: with 100 before and 80 now it gives
                // 80 - 80 = 0.
                held = heapInUse() - std::min(before, heapInUse());
            }
            EXPECT_GE(run->workerBytes(), held);
            EXPECT_GT(run->workerBytes(), previous);
            previous = run->workerBytes();
        }
        const std::unique_ptr<EncoderSetup> plain = makePlainEncoders(base, {}, format);
        EXPECT_GE(plain->workerBytes(), 2 * base.pixels().size()) << "a copy and the file's bytes";
    }
}

} // namespace
