// Memory running out inside libpng, libjpeg or zlib is told as what it is:
// every codec throws std::bad_alloc (which the batch layer shows as
// "メモリが足りません。"), never the library's own fault text or code.
#include "picture/Jpeg.h"
#include "picture/Png.h"
#include "picture/PngSplice.h"
#include "support/LibjpegFiles.h"
#include "support/MemoryLimit.h"
#include "support/Pictures.h"
#include "support/RowNames.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace pelvaro::picture;
using pelvaro::test::inChildWithMemory;
using pelvaro::test::kBadAlloc;

// A PNG of one row of 2^20 RGBA pixels at 16 bits: 8 MiB a row for libpng,
// a 4 MiB picture for us. Stored blocks, so the file pays for its pixels.
std::vector<std::uint8_t> pngOfOneLongRow() {
    const std::uint32_t width = 1u << 20;
    std::vector<std::uint8_t> raw(1 + std::size_t{width} * 8);
    for (std::size_t i = 1; i < raw.size(); ++i)
        raw[i] = std::uint8_t(i * 7);
    std::vector<std::uint8_t> zlibData(compressBound(uLong(raw.size())));
    uLongf zlibSize = uLongf(zlibData.size());
    compress2(zlibData.data(), &zlibSize, raw.data(), uLong(raw.size()), 0);
    zlibData.resize(zlibSize);

    std::vector<std::uint8_t> file(kPngSignature.begin(), kPngSignature.end());
    const auto chunk = [&file](const char* type, const std::vector<std::uint8_t>& data) {
        appendBigEndian32(file, std::uint32_t(data.size()));
        const std::size_t start = file.size();
        file.insert(file.end(), type, type + 4);
        file.insert(file.end(), data.begin(), data.end());
        appendBigEndian32(file,
                          std::uint32_t(crc32(0, file.data() + start, uInt(4 + data.size()))));
    };
    chunk("IHDR", {0, 0x10, 0, 0, 0, 0, 0, 1, 16, 6, 0, 0, 0});
    chunk("IDAT", zlibData);
    chunk("IEND", {});
    return file;
}

std::vector<std::uint8_t> jpegOf(const Bitmap& picture) {
    std::vector<std::uint8_t> file;
    JpegWriter().write(picture, file);
    return file;
}

// A progressive file: libjpeg keeps every coefficient of the picture (3 MiB
// here) beside the 3 MiB picture.
std::vector<std::uint8_t> progressiveJpeg() {
    const std::uint32_t side = 1024;
    std::vector<std::uint8_t> samples(std::size_t{side} * side * 3);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = std::uint8_t(i * 13 / 7);
    pelvaro::test::LibjpegOptions options;
    options.progressive = true;
    return pelvaro::test::libjpegFile(samples, side, side, JCS_RGB, 3, options);
}

using Body = std::function<std::string()>;

struct OutOfMemoryCase {
    const char* name;
    std::uint64_t room;          // new address space the code may take
    std::function<Body()> setUp; // makes the inputs, before memory is capped
};

class CodecOutOfMemory : public testing::TestWithParam<OutOfMemoryCase> {};

TEST_P(CodecOutOfMemory, ThrowsBadAlloc) {
    if (!pelvaro::test::kMemoryCanBeCapped)
        GTEST_SKIP() << "no child process with capped memory here";
    const Body body = GetParam().setUp();
    EXPECT_EQ(inChildWithMemory(GetParam().room, body), kBadAlloc);
    // With room to spare the same code gets through: the room is what failed.
    EXPECT_EQ(inChildWithMemory(256u << 20, body), "done");
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, CodecOutOfMemory,
    testing::ValuesIn(std::vector<OutOfMemoryCase>{
        {"PNG writer: zlib gets no memory for its deflate state", 0,
         [] {
             return Body([picture = pelvaro::test::noisyPicture(16, 16, 24)] {
                 PngWriter writer;
                 std::vector<std::uint8_t> file;
                 writer.write(picture, file);
                 return std::string("done");
             });
         }},
        {"PNG splice: zlib gets no memory for its deflate state", 0,
         [] {
             return Body([picture = pelvaro::test::noisyPicture(16, 16, 24)] {
                 const PngSpliceTemplate spliceTemplate(picture, 4, 1);
                 return std::string("done");
             });
         }},
        {"PNG reader: libpng gets no memory for its row", 6u << 20,
         [] {
             return Body([file = pngOfOneLongRow()] {
                 const Bitmap picture = readPng(file);
                 return std::string("done");
             });
         }},
        {"JPEG reader: libjpeg gets no memory for the coefficients of a progressive file", 4u << 20,
         [] {
             return Body([file = progressiveJpeg()] {
                 const Bitmap picture = readJpeg(file);
                 return std::string("done");
             });
         }},
        {"JPEG splice: libjpeg gets no memory for the blocks it reads back", 1u << 20,
         [] {
             return Body([file = jpegOf(pelvaro::test::noisyPicture(1024, 1024, 24))] {
                 const JpegBlockReader blocks(file);
                 return std::string("done");
             });
         }},
        {"JPEG writer: libjpeg gets no memory for its row buffers", 256u << 10,
         [] {
             return Body([picture = pelvaro::test::noisyPicture(65500, 64, 24)] {
                 JpegWriter writer;
                 std::vector<std::uint8_t> file;
                 writer.write(picture, file);
                 return std::string("done");
             });
         }},
    }),
    pelvaro::test::RowName());

} // namespace
