// Windows bitmap reader and writer: hand-made files for each header, depth and
// compression, every fault the reader must name, round trips, and Qt as a second decoder.
#include "picture/Bmp.h"

#include "picture/PictureError.h"
#include "support/BmpFiles.h"
#include "support/Pictures.h"
#include "support/QtDecoder.h"
#include "support/RowNames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <iomanip>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace pelvaro::picture {

// Readable failure output for Bitmap comparisons.
void PrintTo(const Bitmap& b, std::ostream* os) {
    *os << b.width() << "x" << b.height() << " depth " << b.depth()
        << (b.headerStyle == HeaderStyle::Core ? " core" : " info") << " palette "
        << b.palette.size();
    // Masks are optional and print only when set. Stream bases persist, so std::dec has to follow
    // the hex values or later numbers would come out in hex.
    if (b.masks)
        *os << std::hex << " masks " << b.masks->red << "/" << b.masks->green << "/"
            << b.masks->blue << std::dec;
    *os << " pixels";
    // At most 64 bytes are printed, to keep a failure readable, and a bar marks each row start.
    // The int conversion stops a byte from printing as a character. Width and fill are set inside
    // the loop because setw lasts for one value only. A picture without pixels skips the loop, so
    // the modulo never meets a stride of 0.
    const auto pixels = b.pixels();
    for (std::size_t i = 0; i < pixels.size() && i < 64; ++i)
        *os << (i % b.stride() == 0 ? " |" : " ") << std::hex << std::setw(2) << std::setfill('0')
            << int{pixels[i]} << std::dec;
}

} // namespace pelvaro::picture

namespace {

using namespace pelvaro::picture;
using Bytes = std::vector<std::uint8_t>;

using Build = pelvaro::test::ByteBuilder;
using InfoFields = pelvaro::test::BmpInfoFields;
using pelvaro::test::bmpFile;
using pelvaro::test::RowName;
// These two are function pointers, which carry no default arguments, so each call has to pass the
// full parameter list.
const auto infoHeader = pelvaro::test::bmpInfoHeader;
const auto coreHeader = pelvaro::test::bmpCoreHeader;

Bytes bits(std::string_view text) {
    return Build().bits(text);
}

// There is no length check: n must not exceed b.size(). Its use below cuts a 54-byte file down to
// 30 bytes.
Bytes firstBytes(const Bytes& b, std::size_t n) {
    return Bytes(b.begin(), b.begin() + n);
}

// Four bytes per entry, the form an info header is followed by. The core header's table takes the
// three-byte form from triples.
Bytes quads(std::initializer_list<Rgb> colors) {
    return pelvaro::test::bmpColorTable(colors);
}

// Blue, green, red and no fourth byte. Mixing this up with quads would shift each entry after the
// first.
Bytes triples(std::initializer_list<Rgb> colors) {
    Build t;
    for (const Rgb& c : colors)
        t.u8({c.b, c.g, c.r});
    return t;
}

// A gray table of n entries: entry i is (i*16, i*16, i*16) modulo 256.
Bytes grayQuads(int n) {
    // The product is taken before the mask, so entry 15 is 15 * 16 = 240 and entry 16 would wrap
    // to 0. The last byte of an entry is the unused fourth one.
    Build t;
    for (int i = 0; i < n; ++i)
        t.u8({i * 16 & 0xFF, i * 16 & 0xFF, i * 16 & 0xFF, 0});
    return t;
}
// The picture-side twin of grayQuads. One goes into the file and the other into the expected
// picture, so a change to either formula must be made in both.
std::vector<Rgb> grayPalette(int n) {
    std::vector<Rgb> p;
    for (int i = 0; i < n; ++i) {
        const auto v = static_cast<std::uint8_t>(i * 16);
        p.push_back({v, v, v});
    }
    return p;
}

constexpr Rgb kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255}, kWhite{255, 255, 255},
    kBlack{0, 0, 0};

// Rows are packed bytes, listed top row first, and copied as they are, so none may be longer than
// the bitmap's row. Fewer rows than h are allowed, and the rest keep what the constructor gave
// them; the picture of width 0 passes none at all.
Bitmap makeBitmap(std::uint32_t w, std::uint32_t h, int depth, std::vector<Bytes> rowsTopDown,
                  std::vector<Rgb> palette = {}, std::optional<ColorMasks> masks = {},
                  HeaderStyle style = HeaderStyle::Info) {
    Bitmap b(w, h, depth);
    for (std::uint32_t y = 0; y < h && y < rowsTopDown.size(); ++y)
        std::copy(rowsTopDown[y].begin(), rowsTopDown[y].end(), b.row(y));
    b.palette = std::move(palette);
    b.masks = masks;
    b.headerStyle = style;
    return b;
}

struct ColorAt {
    std::uint32_t x, y;
    Rgb color;
};

// readBmp(file) must equal expected, and colors adds spot checks through pixelColor, which also
// covers the palette lookup or the masks. The truncation test cuts these files at each length, so
// a new one must not end in bytes the reader doesn't need, or the shorter copy would be accepted.
struct GoodFile {
    const char* name;
    Bytes file;
    Bitmap expected;
    std::vector<ColorAt> colors = {};
    // Set to false where Qt refuses the file, or where its pixels differ or are undefined. Such
    // files are left out of the comparison with Qt but still run in the other tests.
    bool qtAgrees = true; // Qt decodes it to the same colours
};

// Five bits of red on top, six of green, five of blue: 0xF800 is full red and 0x07E0 full green.
const ColorMasks k565{0xF800, 0x07E0, 0x001F};

std::vector<GoodFile> goodFiles() {
    std::vector<GoodFile> files;
    // The bottom row comes first in the file: 1011 1111 holds the three pixels 1 0 1 and five bits
    // of rubbish, so the expected second row is 1010 0000. Each row is one byte and three bytes of
    // padding, since rows fill whole 4-byte units.
    files.push_back({"BMP: core header, 1-bit, 3-byte entries, bits past the width cleared",
                     bmpFile(coreHeader(3, 2, 1), triples({kRed, kBlue}),
                             Build().bits("1011 1111").zeros(3).bits("0110 0000").zeros(3)),
                     makeBitmap(3, 2, 1, {bits("0110 0000"), bits("1010 0000")}, {kRed, kBlue}, {},
                                HeaderStyle::Core),
                     {{0, 0, kRed}, {1, 0, kBlue}, {0, 1, kBlue}, {1, 1, kRed}}});
    // A core header has no field for the number of colours, and at 8 bits the table would have 256
    // entries. The pixel offset leaves room for 6 bytes, which makes two 3-byte entries.
    files.push_back({"BMP: core header, colour table cut short by bfOffBits",
                     bmpFile(coreHeader(2, 1, 8), triples({kGreen, kWhite}), {1, 0, 0, 0}),
                     makeBitmap(2, 1, 8, {{1, 0}}, {kGreen, kWhite}, {}, HeaderStyle::Core),
                     {{0, 0, kWhite}, {1, 0, kGreen}},
                     false});
    // The bottom row holds the indices 2, 1 and 15, with three colours in the table. The index
    // must survive in the pixels as 1111, and only the colour lookup at (2, 1) turns it into
    // black.
    files.push_back(
        {"BMP: info header, 4-bit, short table (biClrUsed 3), index past it reads black",
         bmpFile(infoHeader({.width = 3, .height = 2, .depth = 4, .colorsUsed = 3}),
                 quads({kRed, kGreen, kBlue}),
                 Build().bits("0010 0001 1111 0000").zeros(2).bits("0000 0001 0010 0000").zeros(2)),
         makeBitmap(3, 2, 4, {bits("0000 0001 0010 0000"), bits("0010 0001 1111 0000")},
                    {kRed, kGreen, kBlue}),
         {{0, 0, kRed}, {2, 0, kBlue}, {0, 1, kBlue}, {2, 1, kBlack}},
         false});
    // With a negative height the first row in the file is the top one, so file and expected
    // picture list the rows in the same order. The last two bytes of each row are padding.
    files.push_back({"BMP: info header, 8-bit top-down (negative height)",
                     bmpFile(infoHeader({.width = 2, .height = -2, .depth = 8, .colorsUsed = 2}),
                             quads({kRed, kBlue}), {0, 1, 0, 0, 1, 1, 0, 0}),
                     makeBitmap(2, 2, 8, {{0, 1}, {1, 1}}, {kRed, kBlue}),
                     {{0, 0, kRed}, {1, 0, kBlue}, {0, 1, kBlue}}});
    // The six nines stand where a colour table would. The offset of 60 skips them; a reader that
    // took the pixels straight after the header would see the nines as colour.
    files.push_back({"BMP: info header, 24-bit, bfOffBits past a gap",
                     bmpFile(infoHeader({.width = 1, .height = 1, .depth = 24}), {9, 9, 9, 9, 9, 9},
                             {0x30, 0x20, 0x10, 0}, 14 + 40 + 6),
                     makeBitmap(1, 1, 24, {{0x30, 0x20, 0x10}}),
                     {{0, 0, {0x10, 0x20, 0x30}}}});
    // The pixels are found by counting: 14 + 40 bytes of headers and 4 bytes of table put them at
    // 58.
    files.push_back({"BMP: bfOffBits 0 is ignored, pixels follow the table",
                     bmpFile(infoHeader({.width = 1, .height = 1, .depth = 8, .colorsUsed = 1}),
                             quads({kGreen}), {0, 0, 0, 0}, 0),
                     makeBitmap(1, 1, 8, {{0}}, {kGreen}),
                     {{0, 0, kGreen}},
                     false});
    // The words are little-endian, so 00 7C is 0x7C00, all five red bits, and 1F 00 is 0x001F, all
    // five blue ones. The expected picture has no masks, because 5-5-5 is the meaning of 16 bits
    // without them.
    files.push_back(
        {"BMP: 16-bit BI_RGB is 5-5-5",
         bmpFile(infoHeader({.width = 2, .height = 1, .depth = 16}), {}, {0x00, 0x7C, 0x1F, 0x00}),
         makeBitmap(2, 1, 16, {{0x00, 0x7C, 0x1F, 0x00}}),
         {{0, 0, kRed}, {1, 0, kBlue}}});
    // The masks go in where bmpFile takes the colour table, because they lie between the 40-byte
    // header and the pixels.
    files.push_back({"BMP: BI_BITFIELDS 16-bit 565, masks after a 40-byte header",
                     bmpFile(infoHeader({.width = 2, .height = 1, .depth = 16, .compression = 3}),
                             Build().u32(0xF800).u32(0x07E0).u32(0x001F), {0x00, 0xF8, 0xE0, 0x07}),
                     makeBitmap(2, 1, 16, {{0x00, 0xF8, 0xE0, 0x07}}, {}, k565),
                     {{0, 0, kRed}, {1, 0, kGreen}}});
    // Read as a word the pixel is 0x44332211, so the red mask picks 0x11. No mask covers 0x44: it
    // stays in the pixel data but has no part in the colour.
    files.push_back(
        {"BMP: BI_BITFIELDS 32-bit R,G,B,X byte order, masks after a 40-byte header",
         bmpFile(infoHeader({.width = 1, .height = 1, .depth = 32, .compression = 3}),
                 Build().u32(0x000000FF).u32(0x0000FF00).u32(0x00FF0000), {0x11, 0x22, 0x33, 0x44}),
         makeBitmap(1, 1, 32, {{0x11, 0x22, 0x33, 0x44}}, {},
                    ColorMasks{0x000000FF, 0x0000FF00, 0x00FF0000}),
         {{0, 0, {0x11, 0x22, 0x33}}}});
    // The header's 52 bytes are the 40 common ones plus three mask words, so nothing may be
    // skipped between header and pixels. A reader that looked for masks after it would eat the
    // pixels.
    files.push_back({"BMP: V2 52-byte header, 16-bit 565 masks inside",
                     bmpFile(infoHeader({.width = 1,
                                         .height = 1,
                                         .depth = 16,
                                         .compression = 3,
                                         .size = 52,
                                         .red = 0xF800,
                                         .green = 0x07E0,
                                         .blue = 0x001F}),
                             {}, {0xE0, 0x07, 0, 0}),
                     makeBitmap(1, 1, 16, {{0xE0, 0x07}}, {}, k565),
                     {{0, 0, kGreen}},
                     false});
    // The word is 0x10203000. The masks leave out the lowest byte, so red comes from the top byte,
    // 0x10, and blue from 0x30.
    files.push_back({"BMP: V3 56-byte header, 32-bit masks inside",
                     bmpFile(infoHeader({.width = 1,
                                         .height = 1,
                                         .depth = 32,
                                         .compression = 3,
                                         .size = 56,
                                         .red = 0xFF000000,
                                         .green = 0x00FF0000,
                                         .blue = 0x0000FF00}),
                             {}, {0x00, 0x30, 0x20, 0x10}),
                     makeBitmap(1, 1, 32, {{0x00, 0x30, 0x20, 0x10}}, {},
                                ColorMasks{0xFF000000, 0x00FF0000, 0x0000FF00}),
                     {{0, 0, {0x10, 0x20, 0x30}}},
                     false});
    files.push_back({"BMP: V4 108-byte header, 24-bit",
                     bmpFile(infoHeader({.width = 2, .height = 1, .depth = 24, .size = 108}), {},
                             {0xFF, 0, 0, 0, 0, 0xFF, 0, 0}),
                     makeBitmap(2, 1, 24, {{0xFF, 0, 0, 0, 0, 0xFF}}),
                     {{0, 0, kBlue}, {1, 0, kRed}}});
    // Masks count only when the compression field says so. If they were used here, red would be
    // 0x30 and not 0x10, and the picture would carry masks that the expected one lacks.
    files.push_back({"BMP: V5 124-byte header, 32-bit BI_RGB ignores the masks in it",
                     bmpFile(infoHeader({.width = 1,
                                         .height = 1,
                                         .depth = 32,
                                         .size = 124,
                                         .red = 0xFF,
                                         .green = 0xFF00,
                                         .blue = 0xFF0000}),
                             {}, {0x30, 0x20, 0x10, 0x00}),
                     makeBitmap(1, 1, 32, {{0x30, 0x20, 0x10, 0x00}}),
                     {{0, 0, {0x10, 0x20, 0x30}}}});
    files.push_back(
        {"BMP: OS/2 64-byte header, 8-bit",
         bmpFile(infoHeader({.width = 1, .height = 1, .depth = 8, .colorsUsed = 2, .size = 64}),
                 quads({kRed, kBlue}), {1, 0, 0, 0}),
         makeBitmap(1, 1, 8, {{1}}, {kRed, kBlue}),
         {{0, 0, kBlue}},
         false});
    // No pixel bytes are needed at width 0, yet the height of 3 and the palette must still come
    // through.
    files.push_back({"BMP: width 0 is an empty picture",
                     bmpFile(infoHeader({.width = 0, .height = 3, .depth = 8, .colorsUsed = 2}),
                             quads({kRed, kBlue}), {}),
                     makeBitmap(0, 3, 8, {}, {kRed, kBlue}),
                     {},
                     false});

    // Rows are given bottom-up as the file holds them; expectations are top-down.
    files.push_back(
        {"BMP: 8bpp RLE: runs, odd absolute run with its pad, delta, EOL, EOB, gaps stay 0",
         bmpFile(
             infoHeader({.width = 6, .height = 4, .depth = 8, .compression = 1, .colorsUsed = 4}),
             grayQuads(4),
             {
                 3, 1,             // bottom row: 1 1 1
                 0, 3, 2, 3, 1, 0, // absolute 2 3 1, one pad byte
                 0, 0,             // end of line
                 2, 2,             // 2 2
                 0, 2, 2, 1,       // delta: 2 right, 1 up
                 1, 3,             // 3 at x = 4
                 0, 0,             // end of line
                 4, 1,             // top row: 1 1 1 1
                 0, 1,             // end of bitmap
             }),
         makeBitmap(
             6, 4, 8,
             {{1, 1, 1, 1, 0, 0}, {0, 0, 0, 0, 3, 0}, {2, 2, 0, 0, 0, 0}, {1, 1, 1, 2, 3, 1}},
             grayPalette(4)),
         {},
         false}); // Qt leaves the pixels a delta skips undefined
    // A count is in pixels, not bytes: three absolute pixels take 2 bytes, while five take 3 and
    // need a pad to reach an even length. In the bottom row the run covers x = 0 to 4, the delta
    // moves from 5 to 6, and the run of one takes just the high nibble of 0x7F. Pixel 5 is skipped
    // and stays 0.
    files.push_back(
        {"BMP: 4bpp RLE: alternating nibbles, absolute runs of 3 and 5, delta, EOL, EOB",
         bmpFile(infoHeader({.width = 8, .height = 3, .depth = 4, .compression = 2}), grayQuads(16),
                 {
                     5, 0x12,                         // bottom row: 1 2 1 2 1
                     0, 2,    1,    0,                // delta: 1 right
                     1, 0x7F,                         // 7 at x = 6
                     0, 0,                            // end of line
                     0, 3,    0xAB, 0xC0,             // absolute a b c (2 bytes, no pad)
                     0, 5,    0x12, 0x34, 0x50, 0x00, // absolute 1 2 3 4 5 (3 bytes + pad)
                     0, 1,                            // end of bitmap: top row stays 0
                 }),
         makeBitmap(8, 3, 4,
                    {bits("0000 0000 0000 0000 0000 0000 0000 0000"),
                     bits("1010 1011 1100 0001 0010 0011 0100 0101"),
                     bits("0001 0010 0001 0010 0001 0000 0111 0000")},
                    grayPalette(16)),
         {},
         false}); // as above
    // Clipping applies to what is stored, not to what is read. All four bytes of the absolute run
    // must be consumed although two fit, or the reader would take its leftover 3, 1 as the next
    // command. The end of line brings x back to 0 after the delta that left the row.
    files.push_back(
        {"BMP: 8bpp RLE: runs, absolute runs and deltas past the edge are clipped",
         bmpFile(
             infoHeader({.width = 2, .height = 2, .depth = 8, .compression = 1, .colorsUsed = 4}),
             grayQuads(4),
             {
                 5, 3,             // run of 5, 2 fit
                 0, 2, 5, 0,       // delta far right
                 1, 2,             // off the row
                 0, 0,             // end of line
                 0, 4, 1, 2, 3, 1, // absolute run of 4, 2 fit
                 0, 2, 0, 5,       // delta past the top: done
             }),
         makeBitmap(2, 2, 8, {{1, 2}, {3, 3}}, grayPalette(4)),
         {},
         false});
    // The end of line moves past the only row, so the picture is complete without an end marker.
    // Cut before that end of line, the data still counts as incomplete in the truncation test.
    files.push_back(
        {"BMP: 8bpp RLE may stop without EOB after the last row",
         bmpFile(
             infoHeader({.width = 1, .height = 1, .depth = 8, .compression = 1, .colorsUsed = 4}),
             grayQuads(4), {1, 2, 0, 0}),
         makeBitmap(1, 1, 8, {{2}}, grayPalette(4))});
    return files;
}

// Qt widens 5- and 6-bit fields by shifting (31 -> 248) where the picture model scales
// them to 0..255 (31 -> 255); 16-bit colours may differ by that much and no more.
::testing::AssertionResult sameColours(const Bitmap& b,
                                       const std::optional<pelvaro::test::QtDecoded>& q) {
    if (!q)
        return ::testing::AssertionFailure() << "Qt cannot read it";
    // Sizes are compared first, so that the loop below asks Qt only for pixels that exist.
    if (q->width != int(b.width()) || q->height != int(b.height()))
        return ::testing::AssertionFailure() << "Qt gives " << q->width << "x" << q->height;
    // Seven is the five-bit gap at full value, 255 - 248. A six-bit field differs less: 63 becomes
    // 252 when shifted, 3 away from 255. The other depths carry full bytes or palette colours and
    // must match exactly.
    const int tolerance = b.depth() == 16 ? 7 : 0;
    for (std::uint32_t y = 0; y < b.height(); ++y)
        for (std::uint32_t x = 0; x < b.width(); ++x) {
            const Rgb c = b.pixelColor(x, y);
            const Rgb qc = q->color(x, y);
            // The channels are widened to int before the subtraction, so a negative difference
            // doesn't wrap and std::abs sees its true size.
            if (std::abs(c.r - qc.r) > tolerance || std::abs(c.g - qc.g) > tolerance ||
                std::abs(c.b - qc.b) > tolerance)
                return ::testing::AssertionFailure()
                       << "at " << x << "," << y << ": ours " << int(c.r) << "," << int(c.g) << ","
                       << int(c.b) << ", Qt's " << int(qc.r) << "," << int(qc.g) << ","
                       << int(qc.b);
        }
    return ::testing::AssertionSuccess();
}

class BmpGoodFile : public testing::TestWithParam<GoodFile> {};

TEST_P(BmpGoodFile, DecodesToItsPicture) {
    const GoodFile& f = GetParam();
    const Bitmap b = readBmp(f.file);
    EXPECT_EQ(b, f.expected);
    // Holds for the 32-bit files too: a fourth byte such as 0x44 is kept as data but doesn't make
    // the picture one with alpha.
    EXPECT_FALSE(b.transparent);
    EXPECT_EQ(b.alphaFormat, AlphaFormat::None);
    for (const ColorAt& c : f.colors)
        EXPECT_EQ(b.pixelColor(c.x, c.y), c.color) << "at " << c.x << "," << c.y;
}

// Cutting a good file anywhere after "BM" means something it announced is missing.
TEST_P(BmpGoodFile, EveryTruncationIsAStreamReadError) {
    const GoodFile& f = GetParam();
    // The cuts start at 2 because shorter input has other answers: no bytes at all give an empty
    // picture, and a lone B is refused as not this format. They stop one byte short of the whole
    // file.
    for (std::size_t n = 2; n < f.file.size(); ++n) {
        try {
            (void)readBmp(std::span(f.file).first(n));
            ADD_FAILURE() << "cut at " << n << " was accepted";
        } catch (const PictureError& e) {
            EXPECT_STREQ(e.what(), kStreamReadError) << "cut at " << n;
        }
    }
}

// Corrupting any byte may be refused but must never crash or read out of bounds (run
// with PELVARO_SANITIZE to make the second half of that visible).
TEST_P(BmpGoodFile, CorruptedCopiesAreRefusedOrDecodedSafely) {
    const GoodFile& f = GetParam();
    // One byte is changed at a time, each time in a fresh copy, so a failure points to a single
    // position. The five values include the ends of the range and both sides of the sign bit.
    for (std::size_t i = 0; i < f.file.size(); ++i)
        for (int value : {0x00, 0x01, 0x7F, 0x80, 0xFF}) {
            Bytes bad = f.file;
            bad[i] = static_cast<std::uint8_t>(value);
            try {
                // A changed file may well be a valid one, so acceptance is no failure, but the
                // pixel buffer must then match the stated size. Only PictureError is caught;
                // another exception type fails the test.
                const Bitmap b = readBmp(bad);
                EXPECT_EQ(b.pixels().size(), b.stride() * b.height());
            } catch (const PictureError&) {
            }
        }
}

INSTANTIATE_TEST_SUITE_P(BmpRead, BmpGoodFile, testing::ValuesIn(goodFiles()), RowName());

// The good files Qt decodes to the same colours as we do.
std::vector<GoodFile> filesQtAgreesOn() {
    // The loop runs over a temporary vector that lives until the loop ends, so its elements can be
    // moved out and needn't be copied.
    std::vector<GoodFile> files;
    for (GoodFile& f : goodFiles())
        if (f.qtAgrees)
            files.push_back(std::move(f));
    return files;
}

class BmpGoodFileForQt : public testing::TestWithParam<GoodFile> {};

// Qt's own reader must see the same colours in the files it understands.
TEST_P(BmpGoodFileForQt, QtSeesTheSameColours) {
    if (!pelvaro::test::haveQtDecoder())
        GTEST_SKIP() << "built without Qt";
    const GoodFile& f = GetParam();
    EXPECT_TRUE(sameColours(readBmp(f.file), pelvaro::test::decodeWithQt(f.file, "BMP")));
}

INSTANTIATE_TEST_SUITE_P(BmpRead, BmpGoodFileForQt, testing::ValuesIn(filesQtAgreesOn()),
                         RowName());

TEST(BmpRead, ZeroLengthFileIsAnEmptyPicture) {
    // No bytes at all are accepted as an empty picture, unlike the single byte B below, which is
    // refused.
    const Bitmap b = readBmp({});
    EXPECT_EQ(b, Bitmap());
    EXPECT_TRUE(b.empty());
}

// The text alone can't tell the cases apart: kInvalidBitmap goes with three of the faults, namely
// NotThisFormat, BadStructure and Unsupported. Both are therefore stated and checked.
struct BadFile {
    const char* name;
    Bytes file;
    const char* error;
    PictureFault fault;
};

std::vector<BadFile> badFiles() {
    const auto info = [](InfoFields f) { return infoHeader(f); };
    // The starting point for many rows: a valid 1x1 picture with two colours. It must stay valid,
    // or a row would be refused for some other reason than the one in its name.
    const InfoFields rgb8{.width = 1, .height = 1, .depth = 8, .colorsUsed = 2};
    const Bytes table2 = quads({kRed, kBlue});
    const Bytes row8 = {0, 0, 0, 0};
    // Copies the valid fields, lets the row change them and builds the file with the same table
    // and pixel row, so the changed header is the only difference.
    auto with = [&](auto change) {
        InfoFields f = rgb8;
        change(f);
        return bmpFile(infoHeader(f), table2, row8);
    };
    // The size field alone, so the test does not build a header of that size.
    const auto withHeaderSize = [&](std::uint32_t size) {
        // The size field follows the 14-byte file header, so it is bytes 14 to 17, lowest byte
        // first: 20 becomes 20, 0, 0, 0. The rest of the file keeps the layout of the ordinary
        // header.
        Bytes file = bmpFile(infoHeader(rgb8), table2, row8);
        for (int i = 0; i < 4; ++i)
            file[14 + i] = static_cast<std::uint8_t>(size >> (8 * i));
        return file;
    };
    // Two rows of four pixels, so the short data in the rows below ends before the picture does:
    // 4, 1, 0, 0, 2, 1 fills the bottom row and half of the top one.
    const InfoFields rle8{.width = 4, .height = 2, .depth = 8, .compression = 1, .colorsUsed = 2};
    const auto rleFile = [&](const Bytes& data) { return bmpFile(info(rle8), table2, data); };
    // The expected fault also fixes what is noticed first. Uncompressed pictures with huge sides
    // count as ending early, since the file can't hold their pixels: a million by a million at 32
    // bits needs 4 * 10^12 bytes. INT_MIN has no positive counterpart in an int, so its magnitude
    // must be taken in a wider or unsigned type. In the truncated pixel data two 24-bit pixels
    // take 6 bytes plus 2 of padding, two rows need 16 bytes, and 15 are given.
    return {
        {"not-bm-gif-signature", Build().u8({'G', 'I', 'F', '8', '9', 'a'}).zeros(40),
         kInvalidBitmap, PictureFault::NotThisFormat},
        {"one-byte-b", {'B'}, kInvalidBitmap, PictureFault::NotThisFormat},
        {"bm-and-nothing-else", {'B', 'M'}, kStreamReadError, PictureFault::EndsEarly},
        {"truncated-file-header", Build().u8({'B', 'M'}).zeros(8), kStreamReadError, PictureFault::EndsEarly},
        // 30 bytes claiming 2^31-1 x 2^31-1 at 32 bits: refused without allocating.
        {"truncated-info-header-with-oversized-dimensions",
         firstBytes(bmpFile(info({.width = INT_MAX, .height = INT_MAX, .depth = 32}), {}, {}), 30),
         kStreamReadError, PictureFault::EndsEarly},
        {"unknown-header-size-20", withHeaderSize(20), kInvalidBitmap, PictureFault::BadStructure},
        {"unknown-header-size-huge", withHeaderSize(0xFFFFFFF0), kInvalidBitmap, PictureFault::BadStructure},
        {"planes-0", with([](InfoFields& f) { f.planes = 0; }), kInvalidBitmap, PictureFault::BadStructure},
        {"planes-2", with([](InfoFields& f) { f.planes = 2; }), kInvalidBitmap, PictureFault::BadStructure},
        {"depth-2", with([](InfoFields& f) { f.depth = 2; }), kInvalidBitmap, PictureFault::BadStructure},
        {"depth-64", with([](InfoFields& f) { f.depth = 64; }), kInvalidBitmap, PictureFault::BadStructure},
        {"depth-0", with([](InfoFields& f) { f.depth = 0; }), kInvalidBitmap, PictureFault::BadStructure},
        {"negative-width", with([](InfoFields& f) { f.width = -1; }), kInvalidBitmap, PictureFault::BadStructure},
        {"compression-jpeg", with([](InfoFields& f) { f.compression = 4; }), kInvalidBitmap, PictureFault::Unsupported},
        {"compression-png", with([](InfoFields& f) { f.compression = 5; }), kInvalidBitmap, PictureFault::Unsupported},
        {"compression-alphabitfields", with([](InfoFields& f) { f.compression = 6; }),
         kInvalidBitmap, PictureFault::Unsupported},
        {"compression-unknown", with([](InfoFields& f) { f.compression = 0x7FFFFFFF; }),
         kInvalidBitmap, PictureFault::BadStructure},
        {"rle4-at-8-bits", with([](InfoFields& f) { f.compression = 2; }), kInvalidBitmap, PictureFault::BadStructure},
        {"rle8-at-4-bits", with([](InfoFields& f) {
             // Both fields change because depth 4 is valid by itself; it is the 8-bit run-length
             // coding at that depth that must be refused.
             f.depth = 4;
             f.compression = 1;
         }),
         kInvalidBitmap, PictureFault::BadStructure},
        {"bitfields-at-8-bits", with([](InfoFields& f) { f.compression = 3; }), kInvalidBitmap, PictureFault::BadStructure},
        {"bitfields-at-24-bits",
         bmpFile(info({.width = 1, .height = 1, .depth = 24, .compression = 3}), Bytes(12, 0),
                 row8),
         kInvalidBitmap, PictureFault::BadStructure},
        {"rle8-with-negative-height",
         bmpFile(info({.width = 1, .height = -1, .depth = 8, .compression = 1, .colorsUsed = 2}),
                 table2, {0, 1}),
         kInvalidBitmap, PictureFault::BadStructure},
        {"os2-header-with-huffman-1d",
         bmpFile(info({.width = 1, .height = 1, .depth = 1, .compression = 3, .size = 64}),
                 quads({kRed, kBlue}), row8),
         kInvalidBitmap, PictureFault::Unsupported},
        {"os2-header-with-negative-height",
         bmpFile(info({.width = 1, .height = -1, .depth = 8, .colorsUsed = 2, .size = 64}), table2,
                 row8),
         kInvalidBitmap, PictureFault::BadStructure},
        {"core-header-at-16-bits", bmpFile(coreHeader(1, 1, 16), {}, row8), kInvalidBitmap, PictureFault::BadStructure},
        {"colour-table-larger-than-depth-allows",
         bmpFile(info({.width = 1, .height = 1, .depth = 1, .colorsUsed = 3}),
                 quads({kRed, kGreen, kBlue}), row8),
         kInvalidBitmap, PictureFault::BadStructure},
        {"truncated-colour-table",
         bmpFile(info({.width = 1, .height = 1, .depth = 8}), quads({kRed, kGreen}), {}),
         kStreamReadError, PictureFault::EndsEarly},
        {"truncated-bitfield-masks",
         bmpFile(info({.width = 1, .height = 1, .depth = 16, .compression = 3}),
                 Build().u32(0xF800).u32(0x07E0), {}),
         kStreamReadError, PictureFault::EndsEarly},
        {"truncated-pixel-data",
         bmpFile(info({.width = 2, .height = 2, .depth = 24}), {}, Bytes(15, 0)), kStreamReadError, PictureFault::EndsEarly},
        {"bfoffbits-past-the-end", bmpFile(info(rgb8), table2, row8, 1000), kStreamReadError, PictureFault::EndsEarly},
        {"oversized-dimensions-in-a-complete-header",
         bmpFile(info({.width = 1000000, .height = 1000000, .depth = 32}), {}, row8),
         kStreamReadError, PictureFault::EndsEarly},
        {"height-int-min", bmpFile(info({.width = 1, .height = INT_MIN, .depth = 24}), {}, row8),
         kStreamReadError, PictureFault::EndsEarly},
        {"truncated-rle-data", rleFile({4, 1, 0, 0, 2, 1}), kStreamReadError, PictureFault::EndsEarly},
        {"truncated-rle-absolute-run", rleFile({0, 4, 1, 2}), kStreamReadError, PictureFault::EndsEarly},
        {"truncated-rle-delta", rleFile({0, 2, 1}), kStreamReadError, PictureFault::EndsEarly},
        {"rle-without-data", rleFile({}), kStreamReadError, PictureFault::EndsEarly},
    };
}

class BmpBadFile : public testing::TestWithParam<BadFile> {};

TEST_P(BmpBadFile, GivesItsErrorText) {
    try {
        (void)readBmp(GetParam().file);
        ADD_FAILURE() << "accepted";
    } catch (const PictureError& e) {
        EXPECT_STREQ(e.what(), GetParam().error);
        // The fault is checked next to the text because it separates a kind of file the reader
        // doesn't support from one that is damaged.
        EXPECT_EQ(e.fault(), GetParam().fault);
    }
}

INSTANTIATE_TEST_SUITE_P(BmpRead, BmpBadFile, testing::ValuesIn(badFiles()), RowName());

// RLE pictures can be large in few bytes; the picture's own limits stop them before
// anything is allocated.
struct OversizedFile {
    const char* name;
    Bytes file;
};

class BmpOversizedFile : public testing::TestWithParam<OversizedFile> {};

TEST_P(BmpOversizedFile, IsRefusedAsTooLarge) {
    try {
        (void)readBmp(GetParam().file);
        ADD_FAILURE() << "accepted";
    } catch (const PictureError& e) {
        // Searches for a fragment that says "too large", so the rest of the message may change
        // freely. On a miss the full text is printed.
        EXPECT_NE(std::string(e.what()).find("大きすぎ"), std::string::npos) << e.what();
    }
}

// The two run-length files hold a complete end-of-bitmap marker, so their data isn't short and the
// limit has to be what stops them. 65536 * 65536 is 2^32, which becomes 0 in 32 bits, so the pixel
// count must be computed in a wider type. The last row has width 0 and thus needs no pixel bytes:
// a check against the file's length can't refuse it, only one on the height can.
INSTANTIATE_TEST_SUITE_P(
    BmpRead, BmpOversizedFile,
    testing::ValuesIn(std::vector<OversizedFile>{
        {"rle8-wider-than-the-side-limit", bmpFile(infoHeader({.width = int(kMaxSide) + 1,
                                                               .height = 1,
                                                               .depth = 8,
                                                               .compression = 1,
                                                               .colorsUsed = 1}),
                                                   quads({kRed}), {0, 1})},
        {"rle8-over-the-pixel-limit",
         bmpFile(
             infoHeader(
                 {.width = 65536, .height = 65536, .depth = 8, .compression = 1, .colorsUsed = 1}),
             quads({kRed}), {0, 1})},
        {"width-0-height-int-min",
         bmpFile(infoHeader({.width = 0, .height = INT_MIN, .depth = 24}), {}, {})},
    }),
    RowName());

// --- Writing -------------------------------------------------------------------------

struct Form {
    // One way of storing a picture: depth, masks, palette length and header style. samplePicture
    // turns it into a bitmap at a given size, and the round trip and the Qt comparison both run
    // over such forms.
    const char* name;
    int depth;
    std::optional<ColorMasks> masks;
    // Read only for depths up to 8, as deeper pictures get no palette in samplePicture.
    bool shortPalette;
    HeaderStyle style;
};

// AppendsToWhatIsAlreadyThere picks its form by position, kForms[3], so a row inserted near the
// top changes what that test uses. Short palettes appear only with the info header, which has a
// field for the number of colours.
const Form kForms[] = {
    {"1-bit full palette", 1, {}, false, HeaderStyle::Info},
    {"1-bit short palette", 1, {}, true, HeaderStyle::Info},
    {"1-bit core", 1, {}, false, HeaderStyle::Core},
    {"4-bit full palette", 4, {}, false, HeaderStyle::Info},
    {"4-bit short palette", 4, {}, true, HeaderStyle::Info},
    {"4-bit core", 4, {}, false, HeaderStyle::Core},
    {"8-bit full palette", 8, {}, false, HeaderStyle::Info},
    {"8-bit short palette", 8, {}, true, HeaderStyle::Info},
    {"8-bit core", 8, {}, false, HeaderStyle::Core},
    {"16-bit 555", 16, {}, false, HeaderStyle::Info},
    {"16-bit 565 masks", 16, k565, false, HeaderStyle::Info},
    {"24-bit", 24, {}, false, HeaderStyle::Info},
    {"24-bit core", 24, {}, false, HeaderStyle::Core},
    {"32-bit", 32, {}, false, HeaderStyle::Info},
    {"32-bit R,G,B,X masks", 32, ColorMasks{0x000000FF, 0x0000FF00, 0x00FF0000}, false,
     HeaderStyle::Info},
};

// A picture of the form with varied pixel bytes; bits and bytes past the width stay 0,
// as the writer's zero padding and the reader's cleared row tails expect.
Bitmap samplePicture(const Form& form, std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
    Bitmap b(w, h, form.depth);
    // The used bits of one row, counted in 64 bits so that a large width times the depth can't
    // overflow.
    const std::uint64_t bits = std::uint64_t{w} * unsigned(form.depth);
    for (std::uint32_t y = 0; y < h; ++y) {
        std::uint8_t* row = b.row(y);
        // Rounds up to whole bytes: 33 pixels at 1 bit fill 5 bytes. The padding behind them is
        // not touched.
        for (std::uint64_t i = 0; i < (bits + 7) / 8; ++i) {
            // The unsigned arithmetic wraps at 2^32 by design, and the same seed gives the same
            // picture again. The top byte is taken because the low bits of such a generator repeat
            // after a few steps.
            seed = seed * 1664525u + 1013904223u;
            row[i] = static_cast<std::uint8_t>(seed >> 24);
        }
        // Clears the unused low bits of the last byte. With 3 bits in use, 0xFF << 5 keeps 0xE0 in
        // the low byte, the three leftmost pixels. When the row ends on a byte there is nothing to
        // clear, and row[bits / 8] would lie past the used bytes.
        if (bits % 8)
            row[bits / 8] &= static_cast<std::uint8_t>(0xFF << (8 - bits % 8));
    }
    if (form.depth <= 8) {
        // A short palette has one entry more than half: 9 of 16 at 4 bits and 129 of 256 at 8. At
        // 1 bit that sum would be 2, the full table, so one is taken off and a single entry
        // remains. The random indices may point past a short table.
        const int n =
            form.shortPalette ? (1 << form.depth) / 2 + 1 - (form.depth == 1) : 1 << form.depth;
        // The channels use different factors and wrap at 256, so entries differ and a swap of red
        // and blue would show.
        for (int i = 0; i < n; ++i)
            b.palette.push_back(
                {std::uint8_t(i * 37), std::uint8_t(255 - i), std::uint8_t(i * 11)});
    }
    b.masks = form.masks;
    b.headerStyle = form.style;
    return b;
}

// A form at one width and height.
using Sized = std::tuple<Form, std::uint32_t, std::uint32_t>;

// Builds the name from form and size, for example "24-bit core 33x5", because many rows share a
// form and it alone would not tell them apart.
std::string sizedName(const testing::TestParamInfo<Sized>& row) {
    const auto& [form, w, h] = row.param;
    return pelvaro::test::testName(std::string(form.name) + " " + std::to_string(w) + "x" +
                                   std::to_string(h));
}

class BmpRoundTrip : public testing::TestWithParam<Sized> {};

TEST_P(BmpRoundTrip, GivesThePictureBack) {
    const auto& [form, w, h] = GetParam();
    // The seed comes from the size, so a failing case has the same pixels on each run.
    const Bitmap picture = samplePicture(form, w, h, w * 31 + h);
    Bytes file;
    writeBmp(picture, file);
    // The expected size is 14 bytes, then a header of 12 or 40, the masks, the table and the rows.
    // A 33x5 picture at 4 bits with 16 colours has 17 bytes per row, padded to 20, so the file has
    // 14 + 40 + 64 + 100 = 218. The model's stride stands in for the file's row length, so the two
    // must be padded alike.
    EXPECT_EQ(file.size(),
              14 + (form.style == HeaderStyle::Core ? 12u : 40u) + (form.masks ? 12u : 0u) +
                  (form.depth <= 8
                       ? picture.palette.size() * (form.style == HeaderStyle::Core ? 3 : 4)
                       : 0) +
                  picture.stride() * h);
    EXPECT_EQ(readBmp(file), picture);
}

// The widths cover rows that end inside a byte at the small depths, and 33 goes one pixel past a
// full 4-byte unit at 1 bit. With three heights and 15 forms this makes 225 cases.
INSTANTIATE_TEST_SUITE_P(BmpWrite, BmpRoundTrip,
                         testing::Combine(testing::ValuesIn(kForms),
                                          testing::Values(1u, 2u, 3u, 7u, 33u),
                                          testing::Values(1u, 2u, 5u)),
                         sizedName);

TEST(BmpWrite, AppendsToWhatIsAlreadyThere) {
    const Bitmap picture = samplePicture(kForms[3], 5, 3, 7);
    Bytes out = {1, 2, 3};
    writeBmp(picture, out);
    // Must stop the test on failure, because the next line takes three bytes from the front.
    ASSERT_GT(out.size(), 3u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 3), (Bytes{1, 2, 3}));
    // The part after the first three bytes must read as a file by itself, so the sizes and the
    // pixel offset in it count from its own start and not from the start of the vector.
    EXPECT_EQ(readBmp(std::span(out).subspan(3)), picture);
}

struct HeaderCase {
    const char* name;
    Bitmap picture;
    Bytes expected;
};

std::vector<HeaderCase> headerCases() {
    // Two rows of three indices, each with one byte of padding in the file. The total is 14 + 40 +
    // 8 bytes of table + 8 of pixels = 70, and the pixels start at 62.
    Bitmap shortPalette = makeBitmap(3, 2, 8, {{0, 1, 0}, {1, 1, 0}}, {kRed, kBlue});
    Bitmap masked = makeBitmap(1, 1, 16, {{0x00, 0xF8}}, {}, k565);
    Bitmap core4 = makeBitmap(1, 1, 4, {bits("0000 0000")}, {kWhite}, {}, HeaderStyle::Core);
    // Nine pixels need a second byte. With no palette set, the writer has to supply the table
    // itself.
    Bitmap noPalette = makeBitmap(9, 1, 1, {bits("1000 0000 1000 0000")});
    Bitmap alpha = makeBitmap(1, 1, 32, {{1, 2, 3, 4}});
    Bitmap core32 = makeBitmap(1, 1, 32, {{1, 2, 3, 4}}, {}, {}, HeaderStyle::Core);
    Bitmap core24 = makeBitmap(2, 1, 24, {{1, 2, 3, 4, 5, 6}}, {}, {}, HeaderStyle::Core);

    // The size is that of the whole file and offBits is where the pixels start, both counted from
    // the B of the signature.
    const auto fileHeader = [](std::uint32_t size, std::uint32_t offBits) {
        return Build().u8({'B', 'M'}).u32(size).u32(0).u32(offBits);
    };
    // 40-byte header: size, width, height, planes, bit count, compression, image size,
    // resolution x/y, colours used, colours important.
    const auto info = [](std::uint32_t w, std::uint32_t h, int depth, std::uint32_t compression,
                         std::uint32_t imageSize, std::uint32_t used) {
        return Build()
            .u32(40)
            .u32(w)
            .u32(h)
            .u16(1)
            .u16(depth)
            .u32(compression)
            .u32(imageSize)
            .u32(0)
            .u32(0)
            .u32(used)
            .u32(0);
    };
    // Offsets and sizes are worked out by hand, so they don't depend on the code under test. With
    // masks the pixels start at 14 + 40 + 12 = 66. A core header can't state a colour count, so
    // its 4-bit table has 16 entries: 48 bytes, one white entry and 45 zeros, which puts the
    // pixels at 14 + 12 + 48 = 74. At 1 bit a stated count of 0 stands for the full table of two.
    // The last two rows expect the same bytes, although one picture asks for the core style.
    return {
        {"info header, 8-bit, short palette: biClrUsed 2, B,G,R,0 entries, rows bottom-up",
         shortPalette,
         Build()
             .add(fileHeader(70, 62))
             .add(info(3, 2, 8, 0, 8, 2))
             .u8({0, 0, 255, 0, 255, 0, 0, 0})
             .u8({1, 1, 0, 0, 0, 1, 0, 0})},
        {"info header, 16-bit with masks: BI_BITFIELDS and three mask words", masked,
         Build()
             .add(fileHeader(70, 66))
             .add(info(1, 1, 16, 3, 4, 0))
             .u32(0xF800)
             .u32(0x07E0)
             .u32(0x001F)
             .u8({0x00, 0xF8, 0, 0})},
        {"core header, 4-bit: 16 three-byte entries, palette padded with black", core4,
         Build()
             .add(fileHeader(78, 74))
             .u32(12)
             .u16(1)
             .u16(1)
             .u16(1)
             .u16(4)
             .u8({255, 255, 255})
             .zeros(45)
             .zeros(4)},
        {"core header, 24-bit: no table", core24,
         Build()
             .add(fileHeader(34, 26))
             .u32(12)
             .u16(2)
             .u16(1)
             .u16(1)
             .u16(24)
             .u8({1, 2, 3, 4, 5, 6, 0, 0})},
        {"empty picture: header only", Bitmap(),
         Build().add(fileHeader(54, 54)).add(info(0, 0, 24, 0, 0, 0))},
        {"1-bit without palette: two black entries, biClrUsed 0", noPalette,
         Build()
             .add(fileHeader(66, 62))
             .add(info(9, 1, 1, 0, 4, 0))
             .zeros(8)
             .bits("1000 0000 1000 0000")
             .zeros(2)},
        {"32-bit: the fourth byte is written as it is", alpha,
         Build().add(fileHeader(58, 54)).add(info(1, 1, 32, 0, 4, 0)).u8({1, 2, 3, 4})},
        {"core style at 32 bits falls back to the info header", core32,
         Build().add(fileHeader(58, 54)).add(info(1, 1, 32, 0, 4, 0)).u8({1, 2, 3, 4})},
    };
}

class BmpHeader : public testing::TestWithParam<HeaderCase> {};

TEST_P(BmpHeader, IsWrittenByteByByte) {
    Bytes out;
    writeBmp(GetParam().picture, out);
    // Compares the whole file, so a wrong size or offset shows here even where the reader would
    // accept it.
    EXPECT_EQ(out, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(BmpWrite, BmpHeader, testing::ValuesIn(headerCases()), RowName());

TEST(BmpWrite, PaddingBytesAreZeroWhateverMemoryHolds) {
    Bitmap picture(1, 2, 24);
    // Fills the padding in the bitmap's own rows as well. At width 1 a row is three colour bytes
    // and one of padding, so a writer that copied the full stride would put 0xAA into the file.
    std::fill(picture.pixels().begin(), picture.pixels().end(), std::uint8_t{0xAA});
    Bytes out;
    writeBmp(picture, out);
    // Checks the 54 bytes of headers and two rows of 4 before the slice below relies on them.
    ASSERT_EQ(out.size(), 54u + 8u);
    EXPECT_EQ(Bytes(out.begin() + 54, out.end()),
              (Bytes{0xAA, 0xAA, 0xAA, 0, 0xAA, 0xAA, 0xAA, 0}));
}

// The forms Qt reads without complaint: it warns about indices past a short table.
std::vector<Form> qtForms() {
    // Keeps the order of kForms and drops the rows with a short palette.
    std::vector<Form> forms;
    for (const Form& form : kForms)
        if (!form.shortPalette)
            forms.push_back(form);
    return forms;
}

class BmpQtReadsOurFile : public testing::TestWithParam<Sized> {};

// Qt decodes our files to the colours the picture model gives.
TEST_P(BmpQtReadsOurFile, WithTheSameColours) {
    if (!pelvaro::test::haveQtDecoder())
        GTEST_SKIP() << "built without Qt";
    const auto& [form, w, h] = GetParam();
    // The expected colours come straight from the model and not from readBmp, so an error that the
    // writer and the reader share would still show here.
    const Bitmap picture = samplePicture(form, w, h, w + 5);
    Bytes file;
    writeBmp(picture, file);
    // The 16-bit forms get the tolerance in sameColours, the others must match exactly.
    EXPECT_TRUE(sameColours(picture, pelvaro::test::decodeWithQt(file, "BMP")));
}

INSTANTIATE_TEST_SUITE_P(BmpWrite, BmpQtReadsOurFile,
                         testing::Combine(testing::ValuesIn(qtForms()),
                                          testing::Values(1u, 3u, 33u), testing::Values(3u)),
                         sizedName);

} // namespace
