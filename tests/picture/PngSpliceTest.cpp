// The PNG splice and the plain PNG writer without Qt: spliced files decode to
// the stamped picture, their bytes do not depend on the number of threads, and
// both paths compress exactly as zlib does at level 7.
#include "picture/PngSplice.h"
#include "picture/Jpeg.h"
#include "picture/PictureError.h"
#include "picture/Png.h"
#include "support/Pictures.h"
#include "support/RowNames.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <string>

using namespace pelvaro::picture;
using pelvaro::test::joined;
using pelvaro::test::noisyPicture;

namespace {

using Bytes = std::vector<std::uint8_t>;

std::uint32_t bigEndian32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// The data of every IDAT chunk in `chunks` (a run of whole chunks), one entry each.
std::vector<Bytes> idatDataOf(std::span<const std::uint8_t> chunks, std::size_t from = 0) {
    std::vector<Bytes> data;
    for (std::size_t pos = from; pos + 12 <= chunks.size();) {
        const std::uint32_t length = bigEndian32(chunks.data() + pos);
        if (std::string(chunks.begin() + std::ptrdiff_t(pos) + 4,
                        chunks.begin() + std::ptrdiff_t(pos) + 8) == "IDAT")
            data.emplace_back(chunks.begin() + std::ptrdiff_t(pos) + 8,
                              chunks.begin() + std::ptrdiff_t(pos) + 8 + length);
        pos += 12 + length;
    }
    return data;
}

Bytes concatenated(const std::vector<Bytes>& parts) {
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Inflates a whole stream; windowBits 15 for zlib, -15 for raw deflate.
Bytes inflated(const Bytes& stream, int windowBits) {
    z_stream z{};
    EXPECT_EQ(inflateInit2(&z, windowBits), Z_OK);
    Bytes out;
    Bytes buffer(1 << 16);
    z.next_in = const_cast<std::uint8_t*>(stream.data());
    z.avail_in = uInt(stream.size());
    int status = Z_OK;
    while (status == Z_OK) {
        z.next_out = buffer.data();
        z.avail_out = uInt(buffer.size());
        status = inflate(&z, Z_NO_FLUSH);
        out.insert(out.end(), buffer.begin(), buffer.end() - z.avail_out);
    }
    EXPECT_EQ(status, Z_STREAM_END);
    inflateEnd(&z);
    return out;
}

// `raw` compressed in one go at level 7, 32K window, memLevel 8: what the
// files must hold.
Bytes deflatedAtLevel7(const Bytes& raw, int windowBits) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 7, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
    Bytes out(deflateBound(&z, uLong(raw.size())));
    z.next_in = const_cast<std::uint8_t*>(raw.data());
    z.avail_in = uInt(raw.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return out;
}

// A 24-bit picture of four levels at random: it compresses, with many
// candidate matches, so every compression level gives other bytes.
Bitmap fourLevelPicture(std::uint32_t width, std::uint32_t height) {
    Bitmap picture(width, height, 24);
    std::uint32_t seed = 12345;
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::size_t i = 0; i < std::size_t(width) * 3; ++i) {
            seed = seed * 1103515245 + 12345;
            picture.row(y)[i] = std::uint8_t(((seed >> 16) & 3) * 40);
        }
    return picture;
}

// The base with its top rows replaced by `band`.
Bitmap withBand(const Bitmap& base, const Bitmap& band) {
    Bitmap whole = base;
    for (std::uint32_t y = 0; y < band.height(); ++y)
        std::copy_n(band.row(y), base.stride(), whole.row(y));
    return whole;
}

// The band of `base` with the pixels in columns [left, right) of rows [top,
// bottom) changed, as ink would change them.
Bitmap inkedBand(const Bitmap& base, std::uint32_t rows, const InkRect& ink) {
    Bitmap band = base.copyRows(0, rows);
    const int bits = base.depth();
    for (int y = ink.top; y < ink.bottom; ++y)
        for (int x = ink.left; x < ink.right; ++x) {
            std::uint8_t* row = band.row(std::uint32_t(y));
            if (bits >= 8) {
                for (int k = 0; k < bits / 8; ++k)
                    row[x * bits / 8 + k] ^= 0x5A;
            } else {
                const int shift = 8 - bits - (x * bits) % 8;
                row[x * bits / 8] ^= std::uint8_t(((1 << bits) - 1) << shift);
            }
        }
    return band;
}

TEST(PngSplice, BytesDoNotDependOnTheNumberOfThreads) {
    // About 2.2 MB of filtered rows below the band: three slices.
    const Bitmap base = noisyPicture(800, 900, 24);
    const InkRect ink{10, 5, 130, 30};
    const Bitmap band = inkedBand(base, 40, ink);
    Bytes plain;
    PngWriter().write(withBand(base, band), plain);
    Bytes first;
    for (int threads : {1, 2, 4}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        const PngSpliceTemplate spliceTemplate(base, 40, threads);
        PngSpliceWorker worker(spliceTemplate);
        const Bytes file = joined(worker.splice(band, ink));
        if (threads == 1) {
            first = file;
            EXPECT_EQ(readPng(file), readPng(plain));
        } else {
            EXPECT_EQ(file, first);
        }
    }
}

struct MarginCase {
    const char* name;
    int depth;
    InkRect ink;
};

// Ink that ends on a 64-pixel column step: the part compressed per name must
// reach past it, or the Sub filter right of it sees the base's pixel.
const MarginCase kMarginCases[] = {
    {"1bpp", 1, {40, 3, 64, 20}},
    {"4bpp", 4, {40, 3, 64, 20}},
    {"8bpp", 8, {40, 3, 64, 20}},
    {"24bpp", 24, {40, 3, 64, 20}},
    {"24bpp, second step", 24, {100, 0, 128, 1}},
    {"4bpp, ink up to the last column", 4, {150, 3, 200, 20}},
};

class PngSpliceMargin : public testing::TestWithParam<MarginCase> {};

TEST_P(PngSpliceMargin, SplicedFileDecodesToTheStampedPicture) {
    const MarginCase& c = GetParam();
    const Bitmap base = noisyPicture(200, 120, c.depth);
    const Bitmap band = inkedBand(base, 30, c.ink);
    const PngSpliceTemplate spliceTemplate(base, 30, 1);
    PngSpliceWorker worker(spliceTemplate);
    // Another name first, so what it leaves behind would show.
    worker.splice(inkedBand(base, 30, {0, 0, 200, 30}), {0, 0, 200, 30});
    EXPECT_EQ(readPng(joined(worker.splice(band, c.ink))), readPng([&] {
                  Bytes plain;
                  PngWriter().write(withBand(base, band), plain);
                  return plain;
              }()));
}

INSTANTIATE_TEST_SUITE_P(Depths, PngSpliceMargin, testing::ValuesIn(kMarginCases),
                         pelvaro::test::RowName());

TEST(PngSplice, RowsBelowTheBandAreOneLevel7PieceInFullIdatChunks) {
    // Under one slice of rows below the band: one piece ending the stream.
    const Bitmap base = fourLevelPicture(300, 700);
    const PngSpliceTemplate spliceTemplate(base, 40, 1);
    PngSpliceWorker worker(spliceTemplate);
    const auto pieces = worker.splice(base.copyRows(0, 40), {});
    ASSERT_EQ(pieces.size(), 4u);
    const std::vector<Bytes> restChunks = idatDataOf(pieces[2]);
    ASSERT_GT(restChunks.size(), 2u);
    for (std::size_t k = 0; k + 1 < restChunks.size(); ++k)
        EXPECT_EQ(restChunks[k].size(), 65535u) << "IDAT " << k;
    EXPECT_LE(restChunks.back().size(), 65535u);

    const Bytes rest = concatenated(restChunks);
    const Bytes raw = inflated(rest, -15);
    EXPECT_EQ(raw.size(), std::size_t(700 - 40) * (300 * 3 + 1));
    EXPECT_EQ(rest, deflatedAtLevel7(raw, -15));
}

TEST(PngWrite, ImageDataIsExactlyZlibAtLevel7) {
    const Bitmap picture = fourLevelPicture(300, 700);
    Bytes file;
    PngWriter().write(picture, file);
    const std::vector<Bytes> chunks = idatDataOf(file, 8);
    ASSERT_GT(chunks.size(), 2u);
    for (std::size_t k = 0; k + 1 < chunks.size(); ++k)
        EXPECT_EQ(chunks[k].size(), 65535u) << "IDAT " << k;
    const Bytes stream = concatenated(chunks);
    EXPECT_EQ(stream, deflatedAtLevel7(inflated(stream, 15), 15));
}

TEST(PngSplice, SplicedFilesKeepIdatChunksWithinTheLimit) {
    const Bitmap base = noisyPicture(300, 700, 24);
    const PngSpliceTemplate spliceTemplate(base, 60, 2);
    PngSpliceWorker worker(spliceTemplate);
    const InkRect ink{0, 0, 300, 60};
    const Bytes file = joined(worker.splice(inkedBand(base, 60, ink), ink));
    for (const Bytes& data : idatDataOf(file, 8))
        EXPECT_LE(data.size(), 65535u);
}

// Padding to the next 4096-byte boundary, as 12-byte IDAT chunks and 5-byte
// empty stored blocks held by the first of them.
TEST(PngPadding, ReachesTheNextBoundaryWithChunksAndStoredBlocks) {
    struct Row {
        const char* what;
        std::uint64_t offset;
        std::size_t chunks, blocks;
    };
    const Row rows[] = {
        {"on a boundary", 8192, 0, 0},
        {"one empty chunk", 4096 - 12, 1, 0},
        {"two empty chunks", 4096 - 24, 2, 0},
        {"one chunk with one block", 4096 - 17, 1, 1},
        {"a multiple of 5 needs 5 chunks", 4096 - 60, 5, 0},
        {"65 bytes", 4096 - 65, 5, 1},
        {"one byte: to the boundary after", 4095, 1, 817},
        {"5 bytes: to the boundary after", 4091, 3, 813},
        {"55 bytes: to the boundary after", 4096 - 55, 3, 823},
        {"4095 bytes", 1, 5, 807},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const PngPadding padding = pngPaddingFor(row.offset);
        EXPECT_EQ(padding.idatChunks, row.chunks);
        EXPECT_EQ(padding.storedBlocks, row.blocks);
    }
    for (std::uint64_t offset = 0; offset < 3 * 4096; ++offset) {
        const PngPadding padding = pngPaddingFor(offset);
        const std::uint64_t end = offset + 12 * padding.idatChunks + 5 * padding.storedBlocks;
        ASSERT_EQ(end % 4096, 0u) << offset;
        ASSERT_LT(end - offset, 4096u + 56) << offset;
        ASSERT_TRUE(padding.storedBlocks == 0 || padding.idatChunks > 0) << offset;
        // 5 chunks are the most needed, and a gap of 56 bytes or more fits before the boundary.
        ASSERT_LE(padding.idatChunks, 5u) << offset;
        if ((4096 - offset % 4096) % 4096 >= 56) {
            ASSERT_LT(end - offset, 4096u) << offset;
        }
    }
}

TEST(PngPadding, IsEmptyChunksAndEmptyStoredBlocks) {
    std::vector<std::uint8_t> out;
    appendPngPadding(out, {2, 2});
    // An IDAT of two empty stored blocks, then an empty IDAT.
    const Bytes first{0, 0, 0, 10, 'I', 'D', 'A', 'T', 0, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0xFF, 0xFF};
    const Bytes second{0, 0, 0, 0, 'I', 'D', 'A', 'T', 0x35, 0xAF, 0x06, 0x1E};
    ASSERT_EQ(out.size(), 34u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 18), first);
    EXPECT_EQ(bigEndian32(out.data() + 18), crc32(0, out.data() + 4, 14));
    EXPECT_EQ(Bytes(out.begin() + 22, out.end()), second);
}

// Whatever the name's band compresses to, the rows below it start on a 4096-byte
// boundary, and the whole stream still inflates to the picture's rows.
TEST(PngSplice, RowsBelowTheBandStartOnABlockBoundary) {
    const Bitmap base = noisyPicture(300, 200, 24);
    const PngSpliceTemplate spliceTemplate(base, 40, 1);
    EXPECT_EQ(spliceTemplate.templateBytes().data(), spliceTemplate.restChunks().data());
    EXPECT_EQ(spliceTemplate.templateBytes().size(), spliceTemplate.restChunks().size());
    PngSpliceWorker worker(spliceTemplate);
    for (const InkRect ink :
         {InkRect{}, InkRect{0, 0, 10, 3}, InkRect{10, 5, 130, 30}, InkRect{0, 0, 300, 40}}) {
        SCOPED_TRACE(ink.right);
        const Bitmap band = inkedBand(base, 40, ink);
        const auto pieces = worker.splice(band, ink);
        ASSERT_EQ(pieces.size(), 4u);
        EXPECT_EQ((pieces[0].size() + pieces[1].size()) % 4096, 0u);
        EXPECT_EQ(pieces[2].data(), spliceTemplate.restChunks().data());
        const Bytes file = joined(pieces);
        const Bytes raw = inflated(concatenated(idatDataOf(file, 8)), 15);
        EXPECT_EQ(raw.size(), std::size_t(200) * (300 * 3 + 1));
        Bytes plain;
        PngWriter().write(withBand(base, band), plain);
        EXPECT_EQ(raw, inflated(concatenated(idatDataOf(plain, 8)), 15));
    }
}

TEST(PngSplice, StopsWhenNoLongerWanted) {
    const Bitmap base = noisyPicture(800, 900, 24);
    int asked = 0;
    EXPECT_THROW(PngSpliceTemplate(base, 40, 2, [&] { return ++asked < 3; }), SetupStopped);
    EXPECT_EQ(asked, 3);
}

// Both writers name the picture's real size when it has no pixels.
TEST(EmptyPicture, WritersNameItsRealSize) {
    const Bitmap picture(0, 100, 24);
    Bytes out;
    try {
        PngWriter().write(picture, out);
        ADD_FAILURE() << "no error";
    } catch (const PictureError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "PNG ファイルを書き込めません: 空の画像 (0 x 100) は PNG にできません");
        EXPECT_EQ(e.fault(), PictureFault::Empty);
    }
    try {
        JpegWriter().write(picture, out);
        ADD_FAILURE() << "no error";
    } catch (const PictureError& e) {
        EXPECT_EQ(std::string(e.what()), "空の画像は JPEG に保存できません (0 x 100)");
        EXPECT_EQ(e.fault(), PictureFault::Empty);
    }
    EXPECT_TRUE(out.empty());
}

} // namespace
