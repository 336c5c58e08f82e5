// The JPEG reader next to its edges: segments passed over across its buffers,
// and the bits-per-block bound on both sides with real files. (The largest
// input file, on both sides: LoadTest.cpp.)
#include "picture/Jpeg.h"
#include "picture/Load.h"
#include "picture/PictureError.h"
#include "support/LibjpegFiles.h"
#include "support/Pictures.h"
#include "support/RowNames.h"
#include "support/TestData.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace pelvaro::picture;
using pelvaro::test::TempDir;
using pelvaro::test::writeBytes;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The two buffers a JPEG file is read through, as facts about where a skip
// must cross (not read from the reader): the scan count's and libjpeg's.
constexpr std::size_t kCountBuffer = 32 * 1024;
constexpr std::size_t kBuffer = 64 * 1024;

Bytes jpegOf(const Bitmap& picture) {
    Bytes file;
    JpegWriter().write(picture, file);
    return file;
}

// A segment of `marker` holding `payload` bytes: the tag (an APPn's "Exif\0\0"
// and so on) and then filler with an EOI every 8 bytes, as an EXIF's thumbnail
// has one: a reader that loses its place in a skip finds a false end.
Bytes segment(std::uint8_t marker, std::string_view tag, std::size_t payload) {
    Bytes bytes(4 + payload);
    bytes[0] = 0xFF;
    bytes[1] = marker;
    bytes[2] = std::uint8_t((payload + 2) >> 8);
    bytes[3] = std::uint8_t(payload + 2);
    for (std::size_t i = 0; i < payload; ++i)
        bytes[4 + i] = i < tag.size() ? std::uint8_t(tag[i])
                       : i % 8 == 0   ? 0xFF
                       : i % 8 == 1   ? 0xD9
                                      : std::uint8_t('a' + i % 26);
    return bytes;
}

constexpr std::uint8_t kApp1 = 0xE1, kApp2 = 0xE2, kCom = 0xFE;
const std::string_view kExif("Exif\0\0", 6);
const std::string_view kXmp("http://ns.adobe.com/xap/1.0/\0", 29);
const std::string_view kIcc("ICC_PROFILE\0\x01\x01", 14);

struct SegmentsRow {
    const char* name;
    std::vector<Bytes> segments; // put just after SOI, in this order
};

void PrintTo(const SegmentsRow& row, std::ostream* out) {
    *out << row.name;
}

// A COM at `start` in the file whose end, the next marker's first byte, is at `next`.
Bytes commentFromTo(std::size_t start, std::size_t next) {
    return segment(kCom, "", next - start - 4);
}

// The same right after SOI.
Bytes commentEndingAt(std::size_t next) {
    return commentFromTo(2, next);
}

class SkippedSegments : public testing::TestWithParam<SegmentsRow> {};

// Segments the reader has no use for are passed over, however they lie across
// its buffer: the picture is the same as without them, read from the file or
// from memory.
TEST_P(SkippedSegments, LoadAsThePictureWithoutThem) {
    const Bitmap picture = pelvaro::test::noisyPicture(120, 72, 24);
    const Bytes plain = jpegOf(picture);
    Bytes carried(plain.begin(), plain.begin() + 2);
    std::size_t added = 0;
    for (const Bytes& bytes : GetParam().segments) {
        carried.insert(carried.end(), bytes.begin(), bytes.end());
        added += bytes.size();
    }
    carried.insert(carried.end(), plain.begin() + 2, plain.end());
    ASSERT_GT(added, kBuffer);

    const TempDir dir;
    writeBytes(dir / "plain.jpg", plain);
    writeBytes(dir / "carried.jpg", carried);
    const Bitmap expected = loadPicture((dir / "plain.jpg").string());
    const Bitmap fromFile = loadPicture((dir / "carried.jpg").string());
    const Bitmap fromMemory = decodePicture(Decoder::Jpeg, carried);
    for (const Bitmap* loaded : {&fromFile, &fromMemory}) {
        EXPECT_EQ(loaded->width(), expected.width());
        EXPECT_EQ(loaded->height(), expected.height());
        EXPECT_EQ(*loaded, expected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Jpeg, SkippedSegments,
    testing::ValuesIn(std::vector<SegmentsRow>{
        {"a phone's EXIF, XMP and ICC profile",
         {segment(kApp1, kExif, 40'000), segment(kApp1, kXmp, 18'000),
          segment(kApp2, kIcc, 9'000)}},
        {"two comments of the most a segment holds",
         {segment(kCom, "", 65'533), segment(kCom, "", 65'533)}},
        // The next marker's bytes and its length on both sides of the buffer's end.
        {"next marker one byte before the buffer ends",
         {commentEndingAt(kBuffer - 1), segment(kApp1, kExif, 30'000)}},
        {"next marker's length across the buffer's end",
         {commentEndingAt(kBuffer - 2), segment(kApp1, kExif, 30'000)}},
        {"next marker at the buffer's end",
         {commentEndingAt(kBuffer), segment(kApp1, kExif, 30'000)}},
        {"next marker one byte after the buffer's end",
         {commentEndingAt(kBuffer + 1), segment(kApp1, kExif, 30'000)}},
        {"next marker one byte before the count's buffer ends",
         {commentEndingAt(kCountBuffer - 1), segment(kApp1, kExif, 40'000)}},
        {"next marker's length across the count's buffer's end",
         {commentEndingAt(kCountBuffer - 2), segment(kApp1, kExif, 40'000)}},
        {"next marker at the count's buffer's end",
         {commentEndingAt(kCountBuffer), segment(kApp1, kExif, 40'000)}},
        {"next marker one byte after the count's buffer's end",
         {commentEndingAt(kCountBuffer + 1), segment(kApp1, kExif, 40'000)}},
        {"a skip ending just past the second buffer",
         {segment(kCom, "", 65'533), commentFromTo(2 + 65'537, 2 * kBuffer + 1),
          segment(kApp2, kIcc, 3'000)}},
    }),
    pelvaro::test::RowName());

// ---- At least one bit for every 8 x 8 block ------------------------------------

// A flat 2048 x 2048 gray picture as libjpeg writes it: 65,536 blocks in under
// 65,536 bytes, each block a DC difference of 0 and an end of block.
Bytes flatGrayJpeg(std::uint32_t side) {
    const Bytes samples(std::size_t(side) * side, 0x80);
    pelvaro::test::LibjpegOptions options;
    options.fileSpace = JCS_GRAYSCALE;
    return pelvaro::test::libjpegFile(samples, side, side, JCS_GRAYSCALE, 1, options);
}

TEST(JpegBlockBound, AFlatPictureOfLessThanAByteABlockLoads) {
    const Bytes file = flatGrayJpeg(2048);
    ASSERT_LT(file.size(), 65'536u);
    const Bitmap picture = decodePicture(Decoder::Jpeg, file);
    ASSERT_EQ(picture.width(), 2048u);
    ASSERT_EQ(picture.height(), 2048u);
    EXPECT_EQ(picture.pixelColor(0, 0), (Rgb{0x80, 0x80, 0x80}));
    EXPECT_EQ(picture.pixelColor(2047, 2047), (Rgb{0x80, 0x80, 0x80}));
}

// The frame's size, in its SOF0 header, made `width` x `height`.
Bytes withSize(Bytes file, std::uint16_t width, std::uint16_t height) {
    for (std::size_t at = 2; at + 9 < file.size(); ++at)
        if (file[at] == 0xFF && file[at + 1] == 0xC0) {
            file[at + 5] = std::uint8_t(height >> 8);
            file[at + 6] = std::uint8_t(height);
            file[at + 7] = std::uint8_t(width >> 8);
            file[at + 8] = std::uint8_t(width);
            return file;
        }
    ADD_FAILURE() << "no SOF0";
    return file;
}

// Cut short, the file loads with the rest gray while it still holds a bit per
// block of the frame: 2048 x 2048 is 65,536 blocks, 8,192 bytes. One byte less,
// or the same bytes for the first frame with more blocks (2048 x 2049: 65,792),
// are refused before the picture is allocated; so is a frame of 2056 x 2056
// (66,049 blocks) in 8,256 bytes, a bit short, while 8,257 bytes load.
TEST(JpegBlockBound, ACutFileLoadsDownToOneBitABlockAndNotOneByteLess) {
    const Bytes whole = flatGrayJpeg(2048);
    struct Row {
        std::size_t size;
        std::uint16_t width, height;
        bool loads;
    };
    for (const Row row : {Row{8'192, 2048, 2048, true}, Row{8'191, 2048, 2048, false},
                          Row{8'192, 2048, 2049, false}, Row{8'224, 2048, 2049, true},
                          Row{8'257, 2056, 2056, true}, Row{8'256, 2056, 2056, false}}) {
        SCOPED_TRACE(std::to_string(row.size) + " bytes, " + std::to_string(row.width) + " x " +
                     std::to_string(row.height));
        const Bytes cut = withSize(Bytes(whole.begin(), whole.begin() + std::ptrdiff_t(row.size)),
                                   row.width, row.height);
        try {
            const LoadResult loaded = decodePictureWithNotes(Decoder::Jpeg, cut);
            EXPECT_TRUE(row.loads);
            EXPECT_TRUE(loaded.endedEarly);
            EXPECT_EQ(loaded.picture.width(), row.width);
            EXPECT_EQ(loaded.picture.height(), row.height);
        } catch (const PictureError& error) {
            EXPECT_FALSE(row.loads) << error.what();
            EXPECT_EQ(error.fault(), PictureFault::EndsEarly) << error.what();
        }
    }
}

} // namespace
