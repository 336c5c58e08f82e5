/*
 * Checks the PNG reader and writer against outside references. For reading, known sample values
 * are packed into rows and encoded by libpng's own writer, then readPng's bitmap is compared with
 * colours worked out here from the same samples; prepared broken files and cut-off ones must be
 * refused. For writing, the output is taken apart chunk by chunk, inflated with zlib and
 * unfiltered by the helpers here, so a mistake shared by the project's writer and reader would
 * still show. Round trips then read written files back with readPng and, where it is there, with
 * Qt.
 */
#include "picture/Png.h"
#include "picture/PictureError.h"
#include "picture/PngChunks.h"
#include "support/TestData.h"

#include "support/Pictures.h"
#include "support/QtDecoder.h"
#include "support/RowNames.h"
#include <gtest/gtest.h>

#include <array>
#include <csetjmp>
#include <cstring>
#include <optional>
#include <png.h>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>
#include <zlib.h>

using namespace pelvaro::picture;
using pelvaro::test::dataPath;
using pelvaro::test::readBytes;

namespace {

using Bytes = std::vector<std::uint8_t>;

// ---------------------------------------------------------------------------
// PNG inputs made by libpng's own writer from known sample values.

struct PngInput {
    std::uint32_t width = 13; // odd, and big enough for all seven Adam7 passes
    std::uint32_t height = 9;
    int bitDepth = 8;
    int colorType = PNG_COLOR_TYPE_GRAY;
    bool interlaced = false;
    // Row after row, with the channels of a pixel side by side: packRow and sourcePixel both index
    // it that way, so a loop that fills it must run y, then x, then channel.
    std::vector<std::uint16_t> samples; // width * height * channels, each below 2^bitDepth
    std::vector<Rgb> palette;
    std::vector<std::uint8_t> trnsAlpha;                   // indexed
    std::optional<std::array<std::uint16_t, 3>> trnsColor; // gray uses [0]
    bool strongGamma = false;                              // a gAMA chunk the reader must ignore
};

// Gray and indexed both fall to the default: a palette index counts as one channel.
int channelsOf(int colorType) {
    switch (colorType) {
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        return 2;
    case PNG_COLOR_TYPE_RGB:
        return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA:
        return 4;
    default:
        return 1;
    }
}

// Packs one row as PNG stores it, the leftmost pixel in the highest bits. Five 2-bit samples 0 1 2
// 3 2 need (5 * 2 + 7) / 8 = 2 bytes: shifts of 6, 4, 2 and 0 give 0x1B, and the last sample,
// shifted by 6 again, gives 0x80.
Bytes packRow(const PngInput& in, std::uint32_t y) {
    const std::size_t perRow = std::size_t{in.width} * channelsOf(in.colorType);
    const std::uint16_t* s = in.samples.data() + y * perRow;
    Bytes row((perRow * in.bitDepth + 7) / 8);
    for (std::size_t i = 0; i < perRow; ++i) {
        if (in.bitDepth == 16) {
            // PNG keeps 16-bit samples with the high byte first, whatever the order of the
            // machine.
            row[2 * i] = std::uint8_t(s[i] >> 8);
            row[2 * i + 1] = std::uint8_t(s[i]);
        } else if (in.bitDepth == 8) {
            row[i] = std::uint8_t(s[i]);
        } else {
            const std::size_t bit = i * in.bitDepth;
            // The row starts out zeroed, so OR-ing is enough and unused bits at the end stay 0. A
            // sample of 2^bitDepth or more would spill into the pixels to its left in the same
            // byte.
            row[bit / 8] |= std::uint8_t(s[i] << (8 - in.bitDepth - bit % 8));
        }
    }
    return row;
}

// libpng hands over output in pieces of its own choosing; the io pointer is the vector that
// encodeWithLibpng gave to png_set_write_fn.
void appendToBytes(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// The setjmp frame holds plain data only; everything is prepared by the caller.
bool libpngWrite(png_structp png, png_infop info, const PngInput& in, png_bytepp rows,
                 png_colorp plte, png_color_16p trnsColor) {
    // libpng reports an error by longjmp to this point, where setjmp then returns nonzero. Such a
    // jump runs no destructors, so a vector local to this function would not be cleaned up
    // properly.
    if (setjmp(png_jmpbuf(png)))
        return false;
    // The header fields go in first, as libpng judges the palette's length by the colour type and
    // bit depth set here.
    png_set_IHDR(png, info, in.width, in.height, in.bitDepth, in.colorType,
                 in.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!in.palette.empty())
        png_set_PLTE(png, info, plte, int(in.palette.size()));
    if (!in.trnsAlpha.empty())
        png_set_tRNS(png, info, in.trnsAlpha.data(), int(in.trnsAlpha.size()), nullptr);
    if (trnsColor)
        png_set_tRNS(png, info, nullptr, 0, trnsColor);
    // A reader that honoured a gamma of 1.0 would change the samples for display, so
    // GammaChunkIsIgnored can tell by comparing plain values.
    if (in.strongGamma)
        png_set_gAMA(png, info, 1.0);
    png_write_info(png, info);
    // png_write_image sets up the interlace passes itself and walks the full rows once per pass,
    // so the same row pointers serve plain and Adam7 files.
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    return true;
}

// Prepares the rows, palette and transparent colour as plain arrays, then lets libpngWrite do the
// part that may be left by longjmp. The vectors live in this frame, so they outlast the calls that
// read them and are destroyed normally even when libpng fails.
Bytes encodeWithLibpng(const PngInput& in) {
    std::vector<Bytes> rows;
    std::vector<png_bytep> rowPointers;
    for (std::uint32_t y = 0; y < in.height; ++y)
        rows.push_back(packRow(in, y));
    for (Bytes& row : rows)
        rowPointers.push_back(row.data());
    std::vector<png_color> plte;
    for (const Rgb& c : in.palette)
        plte.push_back(png_color{c.r, c.g, c.b});
    png_color_16 trns{};
    // Gray files take their key from the gray field and RGB files from the other three. Filling
    // both from the same array spares a switch on the colour type.
    if (in.trnsColor) {
        trns.gray = (*in.trnsColor)[0];
        trns.red = (*in.trnsColor)[0];
        trns.green = (*in.trnsColor)[1];
        trns.blue = (*in.trnsColor)[2];
    }

    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, appendToBytes, nullptr);
    const bool ok =
        libpngWrite(png, info, in, rowPointers.data(), plte.data(), in.trnsColor ? &trns : nullptr);
    png_destroy_write_struct(&png, &info);
    // A failure here is noted without stopping the test, and whatever bytes were written so far
    // are returned.
    if (!ok)
        ADD_FAILURE() << "libpng could not write the test input";
    return out;
}

// Repeatable, well-spread sample values.
std::uint32_t mix(std::uint32_t x, std::uint32_t y, std::uint32_t c) {
    // Unsigned arithmetic wraps, so the result is the same on every platform. The amounts added to
    // y and c keep their terms from vanishing at zero; callers reduce the result to their own
    // range with a modulo.
    std::uint32_t h = x * 0x9E3779B1u ^ (y + 0x7F4A7C15u) * 0x85EBCA77u ^ (c + 1) * 0xC2B2AE3Du;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 13;
    return h;
}

// Scales a sample to 8 bits. 16-bit values are rounded to the nearest: 0x40FF (16639) becomes
// (16639 * 255 + 32767) / 65535 = 65, where taking the high byte would give 64. For 1, 2, 4 and 8
// bits the division is exact, as 255 is a multiple of 1, 3, 15 and 255: the 2-bit value 2 becomes
// 510 / 3 = 170.
std::uint8_t to8(unsigned v, int bitDepth) {
    if (bitDepth == 16)
        return std::uint8_t((v * 255 + 32767) / 65535);
    return std::uint8_t(v * 255 / ((1u << bitDepth) - 1));
}

// The casts wrap modulo 256: entry 5 is {49, 227, 100}. As 53 is odd, the red values alone differ
// across up to 256 entries, so a wrong index shows up as a wrong colour. Size 0 gives an empty
// palette, which is what the cases without one pass.
std::vector<Rgb> testPalette(int size) {
    std::vector<Rgb> palette;
    for (int i = 0; i < size; ++i)
        palette.push_back(
            Rgb{std::uint8_t(40 + i * 53), std::uint8_t(200 - i * 97), std::uint8_t(255 - i * 31)});
    return palette;
}

// ---------------------------------------------------------------------------
// Reading: every colour type, bit depth and interlacing, and the tRNS cases.

struct ReadCase {
    const char* name;
    int colorType;
    int bitDepth;
    // Also the limit for the random indices in inputFor, so it must not be 0 for an indexed case.
    int paletteSize = 0;                                        // indexed
    std::vector<std::uint8_t> trnsAlpha = {};                   // indexed
    std::optional<std::array<std::uint16_t, 3>> trnsColor = {}; // gray or RGB
    // What the bitmap must be:
    int depth = 24;
    bool alpha = false;       // 32 bits, composed over black, alpha format defined
    bool transparent = false; // marked with a single transparent colour
};

// EveryTruncationIsRefused picks its input from this list by position (element 5, "RGB 8"), so a
// new case belongs after that one, or the index there must follow.
const std::vector<ReadCase>& readCases() {
    using T = std::array<std::uint16_t, 3>;
    // For indexed files the number of tRNS entries below 255 decides the result. With none, the
    // picture stays plainly indexed. With exactly one, it keeps its depth and is marked with that
    // entry's colour, even when the entry is half transparent. With two or more, it becomes 32
    // bits with alpha. A tRNS colour in a gray or RGB file marks the picture and leaves the depth
    // as it would be without it.
    static const std::vector<ReadCase> cases = {
        {"gray 1", PNG_COLOR_TYPE_GRAY, 1, 0, {}, {}, 1},
        {"gray 2 (levels widened to nibbles)", PNG_COLOR_TYPE_GRAY, 2, 0, {}, {}, 4},
        {"gray 4", PNG_COLOR_TYPE_GRAY, 4, 0, {}, {}, 4},
        {"gray 8", PNG_COLOR_TYPE_GRAY, 8, 0, {}, {}, 24},
        {"gray 16", PNG_COLOR_TYPE_GRAY, 16, 0, {}, {}, 24},
        {"RGB 8", PNG_COLOR_TYPE_RGB, 8, 0, {}, {}, 24},
        {"RGB 16", PNG_COLOR_TYPE_RGB, 16, 0, {}, {}, 24},
        {"indexed 1", PNG_COLOR_TYPE_PALETTE, 1, 2, {}, {}, 1},
        {"indexed 2 (indices widened to nibbles)", PNG_COLOR_TYPE_PALETTE, 2, 3, {}, {}, 4},
        {"indexed 4, short palette", PNG_COLOR_TYPE_PALETTE, 4, 11, {}, {}, 4},
        {"indexed 8", PNG_COLOR_TYPE_PALETTE, 8, 200, {}, {}, 8},
        {"gray+alpha 8", PNG_COLOR_TYPE_GRAY_ALPHA, 8, 0, {}, {}, 32, true},
        {"gray+alpha 16", PNG_COLOR_TYPE_GRAY_ALPHA, 16, 0, {}, {}, 32, true},
        {"RGBA 8", PNG_COLOR_TYPE_RGB_ALPHA, 8, 0, {}, {}, 32, true},
        {"RGBA 16", PNG_COLOR_TYPE_RGB_ALPHA, 16, 0, {}, {}, 32, true},
        {"gray 2 + tRNS", PNG_COLOR_TYPE_GRAY, 2, 0, {}, T{2, 0, 0}, 4, false, true},
        {"gray 8 + tRNS", PNG_COLOR_TYPE_GRAY, 8, 0, {}, T{77, 0, 0}, 24, false, true},
        {"gray 16 + tRNS", PNG_COLOR_TYPE_GRAY, 16, 0, {}, T{0x40FF, 0, 0}, 24, false, true},
        {"RGB 8 + tRNS", PNG_COLOR_TYPE_RGB, 8, 0, {}, T{10, 200, 30}, 24, false, true},
        {"RGB 16 + tRNS",
         PNG_COLOR_TYPE_RGB,
         16,
         0,
         {},
         T{0x12F0, 0x8080, 0x00FF},
         24,
         false,
         true},
        {"indexed 4 + tRNS, one entry transparent",
         PNG_COLOR_TYPE_PALETTE,
         4,
         11,
         {255, 255, 0},
         {},
         4,
         false,
         true},
        {"indexed 8 + tRNS, one entry half transparent",
         PNG_COLOR_TYPE_PALETTE,
         8,
         200,
         {255, 128},
         {},
         8,
         false,
         true},
        {"indexed 8 + tRNS, two entries below 255",
         PNG_COLOR_TYPE_PALETTE,
         8,
         200,
         {0, 255, 128, 255},
         {},
         32,
         true},
        {"indexed 2 + tRNS, two entries below 255",
         PNG_COLOR_TYPE_PALETTE,
         2,
         3,
         {0, 90},
         {},
         32,
         true},
        {"indexed 8 + tRNS, all entries 255",
         PNG_COLOR_TYPE_PALETTE,
         8,
         200,
         {255, 255, 255},
         {},
         8},
    };
    return cases;
}

// Builds the libpng input for a case: repeatable samples first, then fixed values at the start, so
// that transparent and opaque pixels are sure to occur whatever the mixing gives.
PngInput inputFor(const ReadCase& c, bool interlaced) {
    PngInput in;
    in.colorType = c.colorType;
    in.bitDepth = c.bitDepth;
    in.interlaced = interlaced;
    in.palette = testPalette(c.paletteSize);
    in.trnsAlpha = c.trnsAlpha;
    in.trnsColor = c.trnsColor;
    const int channels = channelsOf(c.colorType);
    // Indices stay below the palette's size rather than 2^bitDepth: with 11 entries at 4 bits they
    // run from 0 to 10, and sourcePixel can look them up without a range check.
    const std::uint32_t limit =
        c.colorType == PNG_COLOR_TYPE_PALETTE ? std::uint32_t(c.paletteSize) : 1u << c.bitDepth;
    // The loops run in the order in which packRow and sourcePixel read the samples.
    for (std::uint32_t y = 0; y < in.height; ++y)
        for (std::uint32_t x = 0; x < in.width; ++x)
            for (int ch = 0; ch < channels; ++ch)
                in.samples.push_back(std::uint16_t(mix(x, y, ch) % limit));
    // Pixel 0,0 is the transparent colour or entry; alpha cases get 0 and 255 too.
    if (c.trnsColor)
        for (int ch = 0; ch < channels; ++ch)
            in.samples[ch] = (*c.trnsColor)[ch];
    // Pixel 0,0 gets the first entry below 255. DecodesToItsPixels expects alpha 0 there in alpha
    // cases, so an indexed case that becomes 32 bits must have 0 as its first value below 255, as
    // {0, 255, 128, 255} and {0, 90} do.
    for (std::size_t i = 0; i < c.trnsAlpha.size(); ++i)
        if (c.trnsAlpha[i] < 255) {
            in.samples[0] = std::uint16_t(i);
            break;
        }
    if (c.colorType & PNG_COLOR_MASK_ALPHA) {
        const std::uint16_t opaque = std::uint16_t((1u << c.bitDepth) - 1);
        // The last channel of the first pixel is its alpha, and 2 * channels - 1 is the alpha of
        // the second one.
        in.samples[channels - 1] = 0;
        in.samples[2 * channels - 1] = opaque;
    }
    return in;
}

struct ExpectedPixel {
    Rgb color;
    // Stays 255 for colour types and palette entries that carry no alpha of their own.
    std::uint8_t alpha = 255;
};

// The colour a sample tuple stands for, before any composing.
ExpectedPixel sourcePixel(const PngInput& in, std::uint32_t x, std::uint32_t y) {
    // Works from the samples alone, without the reader. The tRNS colour of gray and RGB files is
    // left out on purpose: such pictures keep their pixel colours and are merely marked.
    const int channels = channelsOf(in.colorType);
    const std::uint16_t* s = in.samples.data() + (std::size_t{y} * in.width + x) * channels;
    const int bd = in.bitDepth;
    switch (in.colorType) {
    case PNG_COLOR_TYPE_PALETTE: {
        ExpectedPixel p{in.palette[s[0]]};
        // tRNS may be shorter than the palette; entries past its end are opaque.
        if (s[0] < in.trnsAlpha.size())
            p.alpha = in.trnsAlpha[s[0]];
        return p;
    }
    case PNG_COLOR_TYPE_GRAY:
        return {{to8(s[0], bd), to8(s[0], bd), to8(s[0], bd)}};
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        return {{to8(s[0], bd), to8(s[0], bd), to8(s[0], bd)}, to8(s[1], bd)};
    case PNG_COLOR_TYPE_RGB:
        return {{to8(s[0], bd), to8(s[1], bd), to8(s[2], bd)}};
    default:
        return {{to8(s[0], bd), to8(s[1], bd), to8(s[2], bd)}, to8(s[3], bd)};
    }
}

// Composes one channel over black, rounded to the nearest: 200 at alpha 90 is (18000 + 127) / 255
// = 71, not the 70 that plain division gives. Alpha 0 gives 0 and alpha 255 gives the colour
// unchanged.
std::uint8_t overBlack(std::uint8_t c, std::uint8_t a) {
    return std::uint8_t((unsigned{c} * a + 127) / 255);
}

// Every colour type and bit depth, plain and interlaced.
using ReadRow = std::tuple<ReadCase, bool>;

class PngColourType : public testing::TestWithParam<ReadRow> {};

TEST_P(PngColourType, DecodesToItsPixels) {
    const auto& [c, interlaced] = GetParam();
    const PngInput in = inputFor(c, interlaced);
    const Bitmap picture = readPng(encodeWithLibpng(in));

    // Size and depth are asserted, not just expected, because the loops below index the picture's
    // rows by the input's size and read a fourth byte per pixel in alpha cases.
    ASSERT_EQ(picture.width(), in.width);
    ASSERT_EQ(picture.height(), in.height);
    ASSERT_EQ(picture.depth(), c.depth);
    EXPECT_EQ(picture.alphaFormat, c.alpha ? AlphaFormat::Defined : AlphaFormat::None);
    EXPECT_EQ(picture.transparent, c.transparent);
    EXPECT_FALSE(picture.masks.has_value());

    // An indexed picture keeps its palette at its own length, without padding. A gray one gets a
    // ramp of 2^bitDepth levels counted by the file's depth: a 2-bit file has 0, 85, 170 and 255,
    // though its bitmap holds 4 bits a pixel. At 24 and 32 bits no palette is expected.
    std::vector<Rgb> palette;
    if (c.depth <= 8 && c.colorType == PNG_COLOR_TYPE_PALETTE)
        palette = in.palette;
    if (c.depth <= 8 && c.colorType == PNG_COLOR_TYPE_GRAY)
        for (unsigned v = 0; v < (1u << c.bitDepth); ++v)
            palette.push_back({to8(v, c.bitDepth), to8(v, c.bitDepth), to8(v, c.bitDepth)});
    EXPECT_EQ(picture.palette, palette);

    if (c.transparent) {
        // Pixel 0,0 holds the transparent value, copied unchanged.
        EXPECT_EQ(picture.transparentColor, sourcePixel(in, 0, 0).color);
        EXPECT_EQ(picture.pixelColor(0, 0), picture.transparentColor);
    }
    if (c.alpha) {
        // Pixel 0,0 is fully transparent: black, whatever its colour was.
        EXPECT_EQ(picture.pixelColor(0, 0), (Rgb{0, 0, 0}));
        // Byte 3 of a 32-bit pixel is its alpha.
        EXPECT_EQ(picture.row(0)[3], 0);
    }

    int wrong = 0;
    for (std::uint32_t y = 0; y < in.height; ++y) {
        for (std::uint32_t x = 0; x < in.width; ++x) {
            ExpectedPixel want = sourcePixel(in, x, y);
            if (c.alpha)
                want.color = {overBlack(want.color.r, want.alpha),
                              overBlack(want.color.g, want.alpha),
                              overBlack(want.color.b, want.alpha)};
            const Rgb got = picture.pixelColor(x, y);
            const bool alphaOk = !c.alpha || picture.row(y)[x * 4 + 3] == want.alpha;
            // The counter moves on a mismatch alone, and after three reports the loop goes on
            // silently, so one broken case does not flood the log with all 117 pixels.
            if ((got != want.color || !alphaOk) && ++wrong <= 3)
                ADD_FAILURE() << "pixel " << x << "," << y << ": got " << int(got.r) << ","
                              << int(got.g) << "," << int(got.b) << " alpha "
                              << (c.alpha ? int(picture.row(y)[x * 4 + 3]) : 255) << ", want "
                              << int(want.color.r) << "," << int(want.color.g) << ","
                              << int(want.color.b) << " alpha " << int(want.alpha);
        }
    }
}

// Runs each case twice, plain and interlaced. The suffix keeps the two names apart, as test names
// within a suite must differ.
INSTANTIATE_TEST_SUITE_P(PngRead, PngColourType,
                         testing::Combine(testing::ValuesIn(readCases()), testing::Bool()),
                         [](const testing::TestParamInfo<ReadRow>& row) {
                             return pelvaro::test::testName(
                                 std::string(std::get<0>(row.param).name) +
                                 (std::get<1>(row.param) ? " interlaced" : ""));
                         });

TEST(PngRead, TwoBitRowsBecomeNibbles) {
    // 2-bit indices 0 1 2 3 2 are held as 4-bit ones, the last byte's spare nibble zero.
    PngInput in;
    in.width = 5;
    in.height = 1;
    in.bitDepth = 2;
    in.colorType = PNG_COLOR_TYPE_PALETTE;
    in.palette = testPalette(4);
    in.samples = {0, 1, 2, 3, 2};
    const Bitmap picture = readPng(encodeWithLibpng(in));
    ASSERT_EQ(picture.depth(), 4);
    // Five nibbles fill two and a half bytes, and the row is padded to a stride of 4. Comparing
    // the whole stride checks both the spare nibble and the padding byte.
    const Bytes want = {0b0000'0001, 0b0010'0011, 0b0010'0000, 0};
    EXPECT_EQ(Bytes(picture.row(0), picture.row(0) + picture.stride()), want);
}

TEST(PngRead, GammaChunkIsIgnored) {
    // The input has a gAMA chunk, yet the wanted colours come from sourcePixel, which knows
    // nothing of gamma: the samples must arrive unchanged.
    PngInput in;
    in.colorType = PNG_COLOR_TYPE_RGB;
    in.strongGamma = true;
    for (std::uint32_t i = 0; i < in.width * in.height * 3; ++i)
        in.samples.push_back(std::uint16_t(mix(i, 0, 0) % 256));
    const Bitmap picture = readPng(encodeWithLibpng(in));
    for (std::uint32_t y = 0; y < in.height; ++y)
        for (std::uint32_t x = 0; x < in.width; ++x)
            ASSERT_EQ(picture.pixelColor(x, y), sourcePixel(in, x, y).color) << x << "," << y;
}

struct BadFile {
    const char* file;
    PictureFault fault;
    const char* messagePart; // besides the common beginning
};

// The Japanese parts say, in order of appearance, "signature", "ends partway", "too large" and
// "not enough image data"; others are a chunk's name or an English fragment. Rewording a reader
// message means changing its part here. The fault codes are compared as well, so a file refused
// for the wrong reason fails its row.
const BadFile kBadFiles[] = {
    {"not-png.png", PictureFault::NotThisFormat, "署名"},
    {"truncated-signature.png", PictureFault::NotThisFormat, "署名"},
    {"signature-only.png", PictureFault::EndsEarly, "途中で終わっています"},
    {"truncated-ihdr.png", PictureFault::EndsEarly, "途中で終わっています"},
    {"truncated-idat.png", PictureFault::EndsEarly, "途中で終わっています"},
    {"chunk-length-past-end.png", PictureFault::EndsEarly, "途中で終わっています (IDAT)"},
    {"missing-iend.png", PictureFault::EndsEarly, "途中で終わっています"},
    {"bad-crc-ihdr.png", PictureFault::BadChecksum, "CRC"},
    {"bad-crc-idat.png", PictureFault::BadChecksum, "CRC"},
    {"missing-ihdr.png", PictureFault::BadStructure, "IHDR"},
    {"missing-idat.png", PictureFault::BadStructure, "IEND"},
    {"zero-width.png", PictureFault::BadStructure, "IHDR"},
    {"invalid-bit-depth.png", PictureFault::BadStructure, "IHDR"},
    {"indexed-without-plte.png", PictureFault::BadStructure, "PLTE"},
    {"corrupt-deflate-data.png", PictureFault::BadImageData, "IDAT"},
    {"too-little-image-data.png", PictureFault::BadImageData, "image data"},
    {"bad-filter-type.png", PictureFault::BadImageData, "filter"},
    {"huge-dimensions.png", PictureFault::TooLarge, "大きすぎます (100000 x 100000)"},
    // 16384 x 16384 RGBA in 84 bytes: refused before 1 GiB is asked for.
    {"too-little-data-for-size.png", PictureFault::BadImageData,
     "画像データが足りません (16384 x 16384)"},
    {"width-over-side-limit.png", PictureFault::TooLarge, "limit"},
};

class PngBadFile : public testing::TestWithParam<BadFile> {};

TEST_P(PngBadFile, IsRefusedWithItsReason) {
    const BadFile& bad = GetParam();
    const Bytes bytes = readBytes(dataPath(std::string("png/") + bad.file));
    // An exception of another type is not caught here and fails the test through googletest.
    try {
        readPng(bytes);
        ADD_FAILURE() << "no error";
    } catch (const PictureError& e) {
        const std::string message = e.what();
        // rfind with position 0 can match at the very start alone, so this asks whether the
        // message begins with the common text.
        EXPECT_EQ(message.rfind("PNG 画像が", 0), 0u) << message;
        EXPECT_NE(message.find(bad.messagePart), std::string::npos) << message;
        EXPECT_EQ(e.fault(), bad.fault) << message;
    }
}

INSTANTIATE_TEST_SUITE_P(PngRead, PngBadFile, testing::ValuesIn(kBadFiles),
                         [](const testing::TestParamInfo<BadFile>& row) {
                             return pelvaro::test::testName(row.param.file);
                         });

// The counterpart of too-little-data-for-size.png: a small file may honestly hold a large picture,
// because deflate can shrink data by about 1000 to 1. The picture is 4 MiB of zeros, and the
// assertion demands a file of at most 8388 bytes, more than 500 times smaller, so that a stricter
// limit in the reader would be noticed.
TEST(PngRead, HighlyCompressedPictureIsNotMistakenForTooLittleData) {
    PngInput in;
    in.width = 1024;
    in.height = 1024;
    in.colorType = PNG_COLOR_TYPE_RGB_ALPHA;
    in.samples.assign(std::size_t{in.width} * in.height * 4, 0);
    const Bytes file = encodeWithLibpng(in);
    ASSERT_LT(file.size() * 500, std::size_t{in.width} * in.height * 4) << "not compressed enough";
    const Bitmap picture = readPng(file);
    EXPECT_EQ(picture.width(), 1024u);
    EXPECT_EQ(picture.depth(), 32);
}

// Cuts an interlaced RGB file at each length from 0 up to one byte short of whole. Even a cut
// inside the closing IEND chunk, after all the pixels, must throw.
TEST(PngRead, EveryTruncationIsRefused) {
    const Bytes whole = encodeWithLibpng(inputFor(readCases()[5], true));
    for (std::size_t size = 0; size < whole.size(); ++size) {
        SCOPED_TRACE("PNG: cut to " + std::to_string(size) + " bytes");
        EXPECT_THROW(readPng(std::span(whole.data(), size)), PictureError);
    }
}

// ---------------------------------------------------------------------------
// Writing: the file's layout, chunk by chunk.

struct Chunk {
    std::string type;
    Bytes data;
    // Set by chunksOf, which records a wrong checksum rather than failing on it; the tests decide
    // what to make of it.
    bool crcOk = false;
};

// The bytes are widened before shifting: as a plain int, a first byte of 0x80 or more would be
// shifted into the sign bit.
std::uint32_t bigEndian32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// Splits a file into its chunks. When the layout is broken it reports a failure and returns what
// it has read so far, so callers must still check that the chunk they want is there.
std::vector<Chunk> chunksOf(const Bytes& file) {
    std::vector<Chunk> chunks;
    if (file.size() < 8 || !std::equal(kPngSignature.begin(), kPngSignature.end(), file.begin())) {
        ADD_FAILURE() << "no PNG signature";
        return chunks;
    }
    std::size_t pos = 8;
    while (pos < file.size()) {
        // A chunk takes 12 bytes besides its data: 4 each for length, type and checksum.
        if (file.size() - pos < 12) {
            ADD_FAILURE() << "chunk cut short at " << pos;
            break;
        }
        const std::uint32_t length = bigEndian32(&file[pos]);
        // The check above guarantees that at least 12 bytes are left, so this subtraction cannot
        // wrap below zero.
        if (file.size() - pos - 12 < length) {
            ADD_FAILURE() << "chunk data past the end at " << pos;
            break;
        }
        Chunk c;
        c.type.assign(reinterpret_cast<const char*>(&file[pos + 4]), 4);
        c.data.assign(file.begin() + long(pos + 8), file.begin() + long(pos + 8 + length));
        // The checksum covers the type and the data, but not the length field.
        const auto crc = crc32(0, &file[pos + 4], 4 + length);
        c.crcOk = crc == bigEndian32(&file[pos + 8 + length]);
        chunks.push_back(std::move(c));
        pos += 12 + length;
    }
    return chunks;
}

// Chunk types in order, with a run of IDATs written once.
std::string chunkOrder(const std::vector<Chunk>& chunks) {
    // IHDR, IDAT, IDAT, IEND gives "IHDR IDAT IEND". An IDAT that follows some other chunk is
    // written again, so image data split by a foreign chunk would show.
    std::string order;
    for (const Chunk& c : chunks)
        if (!(c.type == "IDAT" && order.ends_with("IDAT")))
            order += (order.empty() ? "" : " ") + c.type;
    return order;
}

// Returns the first match, or null when there is none. The pointer leads into the given vector and
// is good only as long as that vector is unchanged.
const Chunk* findChunk(const std::vector<Chunk>& chunks, std::string_view type) {
    for (const Chunk& c : chunks)
        if (c.type == type)
            return &c;
    return nullptr;
}

// The cuts between IDAT chunks mean nothing to zlib: their data joined in file order is one
// stream.
Bytes zlibStreamOf(const std::vector<Chunk>& chunks) {
    Bytes stream;
    for (const Chunk& c : chunks)
        if (c.type == "IDAT")
            stream.insert(stream.end(), c.data.begin(), c.data.end());
    return stream;
}

Bytes inflateWhole(const Bytes& stream, std::size_t expectedSize) {
    // The spare byte exposes a stream that holds too much. One byte too many ends up in total_out
    // and so in the result's size; more than that leaves inflate without room, and it stops before
    // Z_STREAM_END.
    Bytes out(expectedSize + 1);
    z_stream z{};
    inflateInit(&z);
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = uInt(stream.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    const int status = inflate(&z, Z_FINISH);
    EXPECT_EQ(status, Z_STREAM_END) << "the zlib stream must be whole and end exactly";
    EXPECT_EQ(z.avail_in, 0u) << "bytes after the zlib stream";
    out.resize(z.total_out);
    inflateEnd(&z);
    return out;
}

// Undoes the Sub filter of each row, checking its filter byte is 1 (Sub).
std::vector<Bytes> unfilterRows(const Bytes& inflated, std::size_t rowBytes, std::size_t bpp) {
    std::vector<Bytes> rows;
    EXPECT_EQ(inflated.size() % (rowBytes + 1), 0u);
    for (std::size_t at = 0; at + rowBytes < inflated.size(); at += rowBytes + 1) {
        EXPECT_EQ(inflated[at], 1) << "filter byte of row " << rows.size();
        Bytes row(inflated.begin() + long(at + 1), inflated.begin() + long(at + 1 + rowBytes));
        // Sub stores the difference to the byte one pixel to the left, so decoding runs left to
        // right and adds bytes already restored. With bpp 1, the stored 10, 5, 250 become 10, 15,
        // 9, since sums wrap at 256. The first bpp bytes have no left neighbour and stay as they
        // are.
        for (std::size_t i = bpp; i < row.size(); ++i)
            row[i] = std::uint8_t(row[i] + row[i - bpp]);
        rows.push_back(std::move(row));
    }
    return rows;
}

Bytes writeWith(PngWriter& writer, const Bitmap& picture) {
    Bytes out;
    writer.write(picture, out);
    return out;
}

// What a writer with no earlier files produces; tests that reuse a writer compare with it.
Bytes writeFresh(const Bitmap& picture) {
    PngWriter writer;
    return writeWith(writer, picture);
}

Bytes bitsToBytes(std::string_view bits) {
    return pelvaro::test::packBits(bits);
}

using pelvaro::test::noisyPicture;

struct LayoutCase {
    const char* name;
    Bitmap picture;
    int bitDepth, colorType;
    // Compared with the text from chunkOrder, so a run of IDATs counts as one.
    std::string order;
    std::vector<Rgb> plte;                    // when PLTE is written
    std::optional<Bytes> trns = std::nullopt; // when tRNS is written
};

// The expected palettes are full: 2 entries at 1 bit, 16 at 4 bits and 256 at 8 bits, cut or
// padded with black. For marked indexed pictures tRNS is 255 for the entries before the first
// match and 0 for the match itself, and ends there: gray at index 2 gives 255, 255, 0. Without a
// match there is no tRNS at all.
std::vector<LayoutCase> layoutCases() {
    const Rgb red{255, 0, 0}, blue{0, 0, 255}, gray{128, 128, 128}, black{0, 0, 0};
    auto marked = [](Bitmap picture, Rgb color) {
        // The picture is taken by value, so marking it leaves the caller's untouched.
        picture.transparent = true;
        picture.transparentColor = color;
        return picture;
    };
    std::vector<Rgb> black14(14, black);
    std::vector<Rgb> padded = {red, blue};
    padded.insert(padded.end(), black14.begin(), black14.end());
    std::vector<Rgb> full256 = testPalette(256);
    std::vector<LayoutCase> cases;
    cases.push_back(
        {"1-bit", noisyPicture(9, 3, 1, {red, blue}), 1, 3, "IHDR PLTE IDAT IEND", {red, blue}});
    cases.push_back({"1-bit, palette longer than 2 entries is cut",
                     noisyPicture(9, 3, 1, {red, blue, gray, gray}),
                     1,
                     3,
                     "IHDR PLTE IDAT IEND",
                     {red, blue}});
    cases.push_back({"4-bit, short palette padded with black", noisyPicture(9, 3, 4, {red, blue}),
                     4, 3, "IHDR PLTE IDAT IEND", padded});
    cases.push_back({"8-bit, full palette", noisyPicture(9, 3, 8, full256), 8, 3,
                     "IHDR PLTE IDAT IEND", full256});
    cases.push_back({"8-bit marked, colour at entries 2 and 5: first one transparent",
                     marked(noisyPicture(9, 3, 8, {red, blue, gray, red, red, gray}), gray), 8, 3,
                     "IHDR PLTE tRNS IDAT IEND",
                     [&] {
                         std::vector<Rgb> p = {red, blue, gray, red, red, gray};
                         p.resize(256, black);
                         return p;
                     }(),
                     Bytes{255, 255, 0}});
    cases.push_back({"4-bit marked, colour at entry 0",
                     marked(noisyPicture(9, 3, 4, {red, blue}), red), 4, 3,
                     "IHDR PLTE tRNS IDAT IEND", padded, Bytes{0}});
    cases.push_back({"4-bit marked black, found in the padding",
                     marked(noisyPicture(9, 3, 4, {red, blue}), black), 4, 3,
                     "IHDR PLTE tRNS IDAT IEND", padded, Bytes{255, 255, 0}});
    cases.push_back({"1-bit marked, colour not in the palette: no tRNS",
                     marked(noisyPicture(9, 3, 1, {red, blue}), gray),
                     1,
                     3,
                     "IHDR PLTE IDAT IEND",
                     {red, blue}});
    cases.push_back({"16-bit", noisyPicture(9, 3, 16), 8, 2, "IHDR IDAT IEND", {}});
    cases.push_back({"24-bit", noisyPicture(9, 3, 24), 8, 2, "IHDR IDAT IEND", {}});
    cases.push_back({"24-bit with a stray palette: no PLTE",
                     noisyPicture(9, 3, 24, {red}),
                     8,
                     2,
                     "IHDR IDAT IEND",
                     {}});
    // In an RGB file tRNS holds three 16-bit values, high byte first, even at 8 bits a sample: {1,
    // 128, 255} becomes 0 1, 0 128, 0 255.
    cases.push_back({"24-bit marked",
                     marked(noisyPicture(9, 3, 24), Rgb{1, 128, 255}),
                     8,
                     2,
                     "IHDR tRNS IDAT IEND",
                     {},
                     Bytes{0, 1, 0, 128, 0, 255}});
    // Colour type 2 has no alpha channel, so the picture's alpha is dropped while its marked
    // colour is still written.
    Bitmap alpha = marked(noisyPicture(9, 3, 32), Rgb{7, 8, 9});
    alpha.alphaFormat = AlphaFormat::Defined;
    cases.push_back({"32-bit with alpha, marked",
                     alpha,
                     8,
                     2,
                     "IHDR tRNS IDAT IEND",
                     {},
                     Bytes{0, 7, 0, 8, 0, 9}});
    return cases;
}

class PngHeaderChunks : public testing::TestWithParam<LayoutCase> {};

TEST_P(PngHeaderChunks, AreInOrderWithTheirFields) {
    const LayoutCase& c = GetParam();
    const std::vector<Chunk> chunks = chunksOf(writeFresh(c.picture));
    EXPECT_EQ(chunkOrder(chunks), c.order);
    for (const Chunk& chunk : chunks)
        EXPECT_TRUE(chunk.crcOk) << chunk.type;

    const Chunk* ihdr = findChunk(chunks, "IHDR");
    ASSERT_TRUE(ihdr);
    ASSERT_EQ(ihdr->data.size(), 13u);
    EXPECT_EQ(bigEndian32(&ihdr->data[0]), c.picture.width());
    EXPECT_EQ(bigEndian32(&ihdr->data[4]), c.picture.height());
    EXPECT_EQ(ihdr->data[8], c.bitDepth);
    EXPECT_EQ(ihdr->data[9], c.colorType);
    EXPECT_EQ(ihdr->data[10], 0) << "compression";
    EXPECT_EQ(ihdr->data[11], 0) << "filter method";
    EXPECT_EQ(ihdr->data[12], 0) << "interlace";

    if (const Chunk* plte = findChunk(chunks, "PLTE")) {
        // 3 bytes for each of 2^bitDepth entries: 6, 48 or 768 bytes. A PLTE that is missing or
        // unwanted is caught by the chunk order above.
        ASSERT_EQ(plte->data.size(), 3u << c.bitDepth);
        std::vector<Rgb> entries;
        for (std::size_t i = 0; i < plte->data.size(); i += 3)
            entries.push_back({plte->data[i], plte->data[i + 1], plte->data[i + 2]});
        EXPECT_EQ(entries, c.plte);
    }
    const Chunk* trns = findChunk(chunks, "tRNS");
    EXPECT_EQ(trns != nullptr, c.trns.has_value());
    // A mismatch in presence is reported just above; this guard keeps the comparison from
    // following a null pointer or an empty optional.
    if (trns && c.trns) {
        EXPECT_EQ(trns->data, *c.trns);
    }
}

INSTANTIATE_TEST_SUITE_P(PngWrite, PngHeaderChunks, testing::ValuesIn(layoutCases()),
                         pelvaro::test::RowName());

TEST(PngWrite, ImageDataIsOneLevel7StreamInFullIdatChunks) {
    // Noise hardly compresses, so this needs several IDAT chunks.
    const Bitmap picture = noisyPicture(301, 400, 24);
    const std::vector<Chunk> chunks = chunksOf(writeFresh(picture));
    std::vector<std::size_t> idatSizes;
    for (const Chunk& c : chunks) {
        EXPECT_TRUE(c.crcOk) << c.type;
        if (c.type == "IDAT")
            idatSizes.push_back(c.data.size());
    }
    ASSERT_GE(idatSizes.size(), 3u);
    // Leaves out the last chunk, which holds what remains and may be shorter.
    for (std::size_t i = 0; i + 1 < idatSizes.size(); ++i)
        EXPECT_EQ(idatSizes[i], kMaxIdatData) << "IDAT " << i;
    EXPECT_GT(idatSizes.back(), 0u);
    EXPECT_LE(idatSizes.back(), kMaxIdatData);

    const Bytes stream = zlibStreamOf(chunks);
    ASSERT_GE(stream.size(), 2u);
    // The zlib header: 0x78 stands for deflate with a 32K window, and 0xDA carries the mark zlib
    // sets for levels 7 to 9. These two bytes therefore cannot tell level 7 from 8 or 9.
    EXPECT_EQ(stream[0], 0x78);
    EXPECT_EQ(stream[1], 0xDA);
    const std::size_t rowBytes = 301 * 3;
    const std::vector<Bytes> rows =
        unfilterRows(inflateWhole(stream, 400 * (rowBytes + 1)), rowBytes, 3);
    ASSERT_EQ(rows.size(), 400u);
    Bytes rgb(rowBytes);
    // Steps of 57 check eight rows, the first (0) and the last (399) among them.
    for (std::uint32_t y = 0; y < 400; y += 57) {
        picture.rowToRgb(y, rgb.data());
        EXPECT_EQ(rows[y], rgb) << "row " << y;
    }
}

struct PackingCase {
    const char* name;
    int depth;
    std::uint32_t width;
    std::vector<std::string> held;  // the bitmap's row bits, spare bits set on purpose
    std::vector<std::string> inPng; // the PNG row bits
};

class PngSubBitRows : public testing::TestWithParam<PackingCase> {};

TEST_P(PngSubBitRows, ArePackedAsHeldWithSpareBitsCleared) {
    const PackingCase& c = GetParam();
    Bitmap picture(c.width, std::uint32_t(c.held.size()), c.depth);
    picture.palette = testPalette(1 << c.depth);
    for (std::size_t y = 0; y < c.held.size(); ++y)
        pelvaro::test::setRowBits(picture, std::uint32_t(y), c.held[y]);
    const std::vector<Chunk> chunks = chunksOf(writeFresh(picture));
    // Rounds up to whole bytes: 9 pixels at 1 bit and 3 pixels at 4 bits both take 2 bytes. Below
    // 8 bits a pixel the Sub filter works on whole bytes, hence the distance of 1 passed to
    // unfilterRows.
    const std::size_t rowBytes = (c.width * c.depth + 7) / 8;
    const std::vector<Bytes> rows = unfilterRows(
        inflateWhole(zlibStreamOf(chunks), c.held.size() * (rowBytes + 1)), rowBytes, 1);
    ASSERT_EQ(rows.size(), c.inPng.size());
    for (std::size_t y = 0; y < rows.size(); ++y)
        EXPECT_EQ(rows[y], bitsToBytes(c.inPng[y])) << "row " << y;
}

INSTANTIATE_TEST_SUITE_P(PngWrite, PngSubBitRows,
                         testing::ValuesIn(std::vector<PackingCase>{

                             {"1-bit, 9 wide",
                              1,
                              9,
                              {"10110010 1111111", "01001101 0101010"},
                              {"10110010 10000000", "01001101 00000000"}},
                             {"4-bit, 3 wide",
                              4,
                              3,
                              {"0001 1010 1111 1111", "1000 0000 0111 0110"},
                              {"0001 1010 1111 0000", "1000 0000 0111 0000"}},
                         }),
                         pelvaro::test::RowName());

TEST(PngWrite, EmptyPictureThrowsAndWritesNothing) {
    PngWriter writer;
    // Starting with some bytes in the buffer shows both a writer that appends before it throws and
    // one that clears its output.
    Bytes out = {1, 2, 3};
    EXPECT_THROW(writer.write(Bitmap{}, out), PictureError);
    EXPECT_EQ(out, (Bytes{1, 2, 3}));
    // The writer is still good for the next file.
    const Bitmap picture = noisyPicture(5, 5, 24);
    EXPECT_EQ(writeWith(writer, picture), writeFresh(picture));
}

TEST(PngWrite, OneWriterServesManyFiles) {
    PngWriter writer;
    // The largest picture comes first, so rows, palette or compressed data left in the writer's
    // buffers would show in the smaller files after it.
    const Bitmap pictures[] = {noisyPicture(300, 300, 24), noisyPicture(7, 3, 4, testPalette(16)),
                               noisyPicture(1, 1, 32), noisyPicture(33, 70, 8, testPalette(9))};
    for (const Bitmap& picture : pictures) {
        SCOPED_TRACE("PNG out: " + std::to_string(picture.width()) + "x" +
                     std::to_string(picture.height()) + " " + std::to_string(picture.depth()) +
                     "-bit after other files");
        Bytes out = {9, 9};
        writer.write(picture, out);
        Bytes want = {9, 9};
        const Bytes fresh = writeFresh(picture);
        want.insert(want.end(), fresh.begin(), fresh.end());
        EXPECT_EQ(out, want) << "appended, and the same as from a new writer";
    }
}

// Puts a file together from the separate functions, in file order: header, image data, end.
// Together with zlib's one-call compress2 at level 7 this must match PngWriter byte for byte, so a
// change to the filter, the level or the chunk size on one side alone fails here.
TEST(PngChunks, BuildingBlocksMakeTheSameFileAsTheWriter) {
    const Bitmap picture = noisyPicture(40, 30, 8, testPalette(20));
    const PngLayout layout = pngLayoutFor(picture);
    Bytes filtered(layout.filteredRowBytes() * picture.height());
    for (std::uint32_t y = 0; y < picture.height(); ++y)
        filterPngRow(picture, layout, y, filtered.data() + y * layout.filteredRowBytes());
    // compress2 needs room for the worst case; streamSize goes in as the capacity and comes back
    // as the real length.
    Bytes stream(compressBound(uLong(filtered.size())));
    uLongf streamSize = uLongf(stream.size());
    ASSERT_EQ(compress2(stream.data(), &streamSize, filtered.data(), uLong(filtered.size()), 7),
              Z_OK);
    stream.resize(streamSize);

    Bytes file;
    appendPngHeader(file, picture, layout);
    appendIdatChunks(file, stream);
    appendPngEnd(file);
    EXPECT_EQ(file, writeFresh(picture));

    // Fed in pieces, the chunker cuts the same chunks.
    const Bytes big(3 * kMaxIdatData + 17, 0xAB);
    Bytes whole, pieces;
    appendIdatChunks(whole, big);
    IdatChunker chunker(pieces);
    for (std::size_t at = 0; at < big.size(); at += 1000)
        chunker.append(std::span(big).subspan(at, std::min<std::size_t>(1000, big.size() - at)));
    // Has to come before the comparison, since until then the chunker cannot know that the short
    // last chunk is complete.
    chunker.finish();
    EXPECT_EQ(pieces, whole);
    EXPECT_EQ(whole.size(), 4 * 12 + big.size());
}

// ---------------------------------------------------------------------------
// Round trips: every depth, with and without a palette (or masks), odd and
// even widths; read back by readPng and by Qt.

// Five rows of 33 pixels; narrower pictures take the left part.
const char* const kOneBitRows[] = {
    "10110010 01110001 11110000 10101010 1", "01001101 10001110 00001111 01010101 0",
    "11111111 00000000 11001100 00110011 1", "00000000 11111111 10000001 01111110 0",
    "10000000 00000001 01000000 00000010 1",
};
// The first row runs through all sixteen values in order, so at full width it uses indices past
// the end of the nine-entry palette.
const char* const kFourBitRows[] = {
    "0000 0001 0010 0011 0100 0101 0110 0111 1000 1001 1010 1011 1100 1101 1110 1111 "
    "1111 1110 1101 1100 1011 1010 1001 1000 0111 0110 0101 0100 0011 0010 0001 0000 1010",
    "1000 0011 1111 0000 0101 1010 0001 1110 0111 1001 0010 1101 0100 1011 0110 1100 "
    "0011 0000 1111 1000 0001 0111 1110 0101 1010 0100 1001 0010 1011 1101 1100 0110 0001",
    "1111 1111 0000 0000 1111 0000 1111 0000 0001 0010 0100 1000 0001 0010 0100 1000 "
    "0110 0110 1001 1001 0011 1100 0011 1100 0101 1010 0101 1010 1110 0111 1011 1101 1111",
    "0001 0001 0001 0001 0010 0010 0010 0010 0011 0011 0011 0011 0100 0100 0100 0100 "
    "1101 1101 1101 1101 1110 1110 1110 1110 1111 1111 1111 1111 1000 1000 1000 1000 0000",
    "0101 0110 0111 1000 1001 1010 1011 1100 1101 1110 1111 0000 0001 0010 0011 0100 "
    "0100 0011 0010 0001 0000 1111 1110 1101 1100 1011 1010 1001 1000 0111 0110 0101 0100",
};

// The first `pixels * depth` bits of a row string, spaces kept as they come.
std::string leftPart(std::string_view bits, std::size_t count) {
    std::string out;
    for (const char c : bits) {
        if (count == 0)
            break;
        out += c;
        // A space is copied but not counted: nine bits of "10110010 0111" give "10110010 0".
        count -= c != ' ';
    }
    return out;
}

// Makes the input for one row of the round trips. `variant` adds a palette at 1, 4, 8 and 24 bits,
// and colour masks at 16 and 32.
Bitmap roundTripPicture(int depth, bool variant, std::uint32_t width) {
    const std::uint32_t height = 5;
    Bitmap picture(width, height, depth);
    if (depth == 1 || depth == 4) {
        for (std::uint32_t y = 0; y < height; ++y)
            pelvaro::test::setRowBits(
                picture, y, leftPart(depth == 1 ? kOneBitRows[y] : kFourBitRows[y], width * depth));
    } else {
        picture = noisyPicture(width, height, depth);
        // Whatever palette the helper may have set is dropped, so that `variant` alone decides
        // whether there is one.
        picture.palette.clear();
        pelvaro::test::fillRowPadding(picture);
    }
    if (variant) {
        // Indexed: a palette shorter than 2^depth (1-bit: full), so some
        // indices fall past it and read black. 16 and 32 bits: bit fields.
        // 24 bits: a palette that must be left out.
        if (depth == 1)
            picture.palette = {{250, 10, 20}, {5, 6, 200}};
        else if (depth <= 8)
            picture.palette = testPalette(depth == 4 ? 9 : 150);
        else if (depth == 16)
            picture.masks = ColorMasks{0xF800, 0x07E0, 0x001F};
        else if (depth == 32)
            picture.masks = ColorMasks{0x000003FF, 0x000FFC00, 0x3FF00000};
        else
            picture.palette = testPalette(3);
    }
    if (depth == 32 && !variant)
        picture.alphaFormat = AlphaFormat::Defined; // alpha bytes are noise, and dropped
    return picture;
}

// Depth, whether it has a palette (or masks), width.
using RoundTripRow = std::tuple<int, bool, std::uint32_t>;

class PngRoundTrip : public testing::TestWithParam<RoundTripRow> {};

TEST_P(PngRoundTrip, KeepsEveryDepthPaletteAndWidth) {
    const auto& [depth, variant, width] = GetParam();
    const Bitmap picture = roundTripPicture(depth, variant, width);
    const Bytes file = writeFresh(picture);

    const Bitmap back = readPng(file);
    ASSERT_EQ(back.width(), width);
    ASSERT_EQ(back.height(), picture.height());
    // Depths up to 8 come back as they were; 16, 24 and 32 bits are written as RGB and so come
    // back as 24.
    EXPECT_EQ(back.depth(), depth <= 8 ? depth : 24);
    EXPECT_FALSE(back.transparent);

    const auto qt = pelvaro::test::decodeWithQt(file, "PNG");
    // A file that Qt fails to decode must not pass for a build without Qt: a result is required
    // exactly when the decoder is there.
    ASSERT_EQ(qt.has_value(), pelvaro::test::haveQtDecoder());
    if (qt) {
        ASSERT_EQ(qt->width, int(width));
    }

    for (std::uint32_t y = 0; y < picture.height(); ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            // The picture itself gives the wanted colour, with its masks or palette applied.
            // Indices past a short palette read black there, which matches the black entries the
            // writer pads with.
            const Rgb want = picture.pixelColor(x, y);
            ASSERT_EQ(back.pixelColor(x, y), want) << "readPng at " << x << "," << y;
            if (!qt)
                continue;
            ASSERT_EQ(qt->color(x, y), want) << "Qt at " << x << "," << y;
            // The files carry no alpha, so Qt must see opaque pixels even where the 32-bit source
            // had noise in its alpha bytes.
            ASSERT_EQ(qt->alpha(x, y), 255);
        }
    }
}

// Depths, variants and widths are fully crossed, 60 rows in all. The odd widths leave part of the
// last byte unused at 1 and 4 bits, and 33 pixels at 1 bit run just past 32 bits.
INSTANTIATE_TEST_SUITE_P(Depths, PngRoundTrip,
                         testing::Combine(testing::Values(1, 4, 8, 16, 24, 32), testing::Bool(),
                                          testing::Values(1u, 2u, 3u, 7u, 33u)),
                         [](const testing::TestParamInfo<RoundTripRow>& row) {
                             const int depth = std::get<0>(row.param);
                             return pelvaro::test::testName(
                                 std::to_string(depth) + "bit " +
                                 (std::get<1>(row.param)
                                      ? (depth <= 8 ? "palette" : "masks or stray palette")
                                      : "no palette or masks") +
                                 " " + std::to_string(std::get<2>(row.param)) + " wide");
                         });

// Shared by the test and by the palettes below. An indexed picture can keep its mark only if the
// marked colour is one of its entries.
const Rgb kGreen{0, 200, 0};

struct MarkCase {
    const char* name;
    Bitmap picture;
};

class PngMarkedTransparent : public testing::TestWithParam<MarkCase> {};

// The mark has to survive two different forms: as an RGB value in the 24-bit file, and as the one
// palette entry with alpha 0 in the indexed ones, which the reader turns back into a marked
// colour.
TEST_P(PngMarkedTransparent, KeepsItsColourInARoundTrip) {
    const Rgb green = kGreen;
    // A copy, since the shared parameter is const and the mark is set here.
    MarkCase c = GetParam();
    {
        c.picture.transparent = true;
        c.picture.transparentColor = green;
        const Bitmap back = readPng(writeFresh(c.picture));
        EXPECT_TRUE(back.transparent);
        EXPECT_EQ(back.transparentColor, green);
        EXPECT_EQ(back.alphaFormat, AlphaFormat::None);
        // 7 and 4 are the size of the pictures in the list below and must change along with them.
        for (std::uint32_t y = 0; y < 4; ++y)
            for (std::uint32_t x = 0; x < 7; ++x)
                ASSERT_EQ(back.pixelColor(x, y), c.picture.pixelColor(x, y)) << x << "," << y;
    }
}

INSTANTIATE_TEST_SUITE_P(
    PngRoundTrip, PngMarkedTransparent,
    testing::Values(MarkCase{"24-bit", noisyPicture(7, 4, 24)},
                    MarkCase{"8-bit", noisyPicture(7, 4, 8, {{1, 2, 3}, kGreen, {4, 5, 6}})},
                    MarkCase{"4-bit", noisyPicture(7, 4, 4, {kGreen})}),
    pelvaro::test::RowName());

} // namespace
