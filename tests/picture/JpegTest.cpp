// The JPEG reader and writer. Inputs are made here with libjpeg's own compressor,
// so each row gets exactly the variant it names; damaged files live under
// data/jpeg, named after their fault. Outputs are checked by their markers,
// byte for byte against libjpeg's encoder run with its defaults at quality 90,
// and by decoding them with our reader and with Qt's.
#include "picture/Jpeg.h"
#include "picture/PictureError.h"
#include "support/TestData.h"

#include <gtest/gtest.h>

#include "support/BmpFiles.h"
#include "support/LibjpegFiles.h"
#include "support/Pictures.h"
#include "support/QtDecoder.h"
#include "support/RowNames.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio> // jpeglib.h needs FILE and size_t
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <jpeglib.h>
// After jpeglib.h, which it builds on.
#include <jerror.h>

using namespace pelvaro::picture;
using pelvaro::test::dataPath;
using pelvaro::test::libjpegFile;
using pelvaro::test::readBytes;
using pelvaro::test::RowName;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The numeric codes come from jerror.h's message enum, so a row can name the libjpeg error it
// expects. The text is compared whole with what() in the error tests, so it must match the
// reader's and writer's message exactly.
std::string jpegError(int code) {
    return "JPEG エラー #" + std::to_string(code);
}

// ------------------------------------------------------------ source pictures

// A smooth colour picture whose three channels run in different directions,
// so a swapped channel or a wrong row shows. The slopes stay gentle (at most
// about 4 levels a pixel) whatever the size, as in a photograph.
Rgb smoothColor(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
    // The floor of 40 keeps small pictures gentle and avoids dividing by zero when a side is 1.
    // With w = 3 red rises by about 170 / 40, or 4 levels a pixel, instead of jumping 85.
    const std::uint32_t dx = std::max<std::uint32_t>(w - 1, 40),
                        dy = std::max<std::uint32_t>(h - 1, 40);
    // x / dx and y / dy never pass 1, so red stays in 40 to 210, green in 30 to 210 and blue in 50
    // to 210. The unsigned subtraction for blue therefore cannot wrap, and nothing is clipped by
    // the casts.
    return {static_cast<std::uint8_t>(40 + 170 * x / dx),
            static_cast<std::uint8_t>(30 + 180 * y / dy),
            static_cast<std::uint8_t>(210 - 80 * x / dx - 80 * y / dy)};
}

// Raw value at (x, y): a palette index at 8 bits and below, a little-endian
// word at 16 and 32 bits, 0xRRGGBB at 24.
void putPixel(Bitmap& b, std::uint32_t x, std::uint32_t y, std::uint32_t v) {
    std::uint8_t* p = b.row(y);
    // A depth outside these six falls through and leaves the row unchanged.
    switch (b.depth()) {
    case 1:
        // The leftmost pixel is the highest bit. For x = 10 this is byte 1, mask 0x20: that bit is
        // cleared first and then set from v, so the seven neighbours sharing the byte survive.
        p[x / 8] =
            static_cast<std::uint8_t>((p[x / 8] & ~(0x80 >> (x % 8))) | ((v & 1) << (7 - x % 8)));
        break;
    case 4:
        // Even pixels take the high half of the byte and odd ones the low half. For x = 3 the low
        // nibble of byte 1 is replaced and pixel 2 in the high nibble is kept.
        p[x / 2] = static_cast<std::uint8_t>(x % 2 ? (p[x / 2] & 0xF0) | (v & 0x0F)
                                                   : (p[x / 2] & 0x0F) | (v & 0x0F) << 4);
        break;
    case 8:
        p[x] = static_cast<std::uint8_t>(v);
        break;
    case 16:
        p[2 * x] = static_cast<std::uint8_t>(v);
        p[2 * x + 1] = static_cast<std::uint8_t>(v >> 8);
        break;
    case 24:
        p[3 * x] = static_cast<std::uint8_t>(v);
        p[3 * x + 1] = static_cast<std::uint8_t>(v >> 8);
        p[3 * x + 2] = static_cast<std::uint8_t>(v >> 16);
        break;
    case 32:
        // Lowest byte first, so a value 0xAARRGGBB lands in memory as B, G, R, A.
        for (int i = 0; i < 4; ++i)
            p[4 * x + static_cast<std::uint32_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
        break;
    }
}

// Packs a 1- or 4-bit row written as a bit string; spaces only group pixels.
void putBits(Bitmap& b, std::uint32_t y, std::string_view bits) {
    // A wrong-length string would fill the row with something other than the case describes. The
    // fatal assertion leaves only this function, before the row is touched, and needs it to return
    // void.
    ASSERT_EQ(pelvaro::test::bitCount(bits), std::size_t{b.width()} * std::size_t(b.depth()));
    pelvaro::test::setRowBits(b, y, bits);
}

std::uint32_t rgb24(Rgb c) {
    // Red goes in the high byte, so putPixel's low-byte-first order stores the pixel as B, G, R.
    return std::uint32_t{c.r} << 16 | std::uint32_t{c.g} << 8 | c.b;
}

// A picture of the given depth whose pixels vary: palette indices in a pattern
// over a full palette, or the smooth colours.
Bitmap patternPicture(int depth, std::uint32_t w, std::uint32_t h) {
    Bitmap b(w, h, depth);
    if (depth <= 8) {
        // The casts wrap modulo 256 on purpose of spread: entry 10 is {114, 145, 238}, from 370,
        // 145 and 750. Since 37 is odd, the 256 red values of an 8-bit palette are all different,
        // so a wrong index changes the colour.
        for (std::uint32_t i = 0; i < (1u << depth); ++i)
            b.palette.push_back({static_cast<std::uint8_t>(i * 37),
                                 static_cast<std::uint8_t>(255 - i * 11),
                                 static_cast<std::uint8_t>(i * 73 + 20)});
    }
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            // Only the depths above 8 use this colour; the palette depths take their index from
            // the position alone.
            const Rgb c = smoothColor(x, y, w, h);
            switch (depth) {
            case 16:
                // Shifts bind tighter than the bitwise or, so each channel loses its low 3 bits
                // and then moves to its 5-bit field. Red 40 becomes 5 and is stored as 5 << 10 =
                // 0x1400.
                putPixel(b, x, y,
                         std::uint32_t{c.r} >> 3 << 10 | std::uint32_t{c.g} >> 3 << 5 | c.b >> 3);
                break;
            case 24:
                putPixel(b, x, y, rgb24(c));
                break;
            case 32:
                // The remainder is taken before the shift, so alpha stays within its byte: at x =
                // 7, y = 0 it is 280 % 256 = 24. A writer that let alpha into the colours would
                // not match the reference file.
                putPixel(b, x, y, rgb24(c) | (x * 40 + y) % 256 << 24); // alpha varies, is dropped
                break;
            default:
                // The remainder keeps the index inside the palette filled above. At 4 bits, x = 2
                // and y = 1 give 17 % 16 = 1; at 1 bit the pattern is a checkerboard, since 7 and
                // 3 are both odd.
                putPixel(b, x, y, (x * 7 + y * 3) % (1u << depth));
            }
        }
    }
    return b;
}

// ------------------------------------------------------------ libjpeg as a tool

using InputOptions = pelvaro::test::LibjpegOptions;

// What libjpeg writes for the picture's colours with its defaults at quality 90,
// as cjpeg -quality 90 does.
Bytes referenceJpeg(const Bitmap& picture) {
    // Tightly packed R, G, B rows taken through pixelColor, so palettes, masks and row padding are
    // already resolved and libjpeg sees plain colours. The JpegDepth cases check against colours
    // written out by hand instead.
    Bytes rgb;
    for (std::uint32_t y = 0; y < picture.height(); ++y) {
        for (std::uint32_t x = 0; x < picture.width(); ++x) {
            const Rgb c = picture.pixelColor(x, y);
            rgb.insert(rgb.end(), {c.r, c.g, c.b});
        }
    }
    return libjpegFile(rgb, picture.width(), picture.height(), JCS_RGB, 3, {.quality = 90});
}

// libjpeg's own decode with its most accurate settings (JDCT_ISLOW, fancy
// upsampling, block smoothing), as R, G, B or gray bytes.
Bytes referenceDecode(const Bytes& file, J_COLOR_SPACE outSpace) {
    jpeg_decompress_struct d{};
    jpeg_error_mgr err{};
    // The error manager must be in place before jpeg_create_decompress, which already reports
    // through it. The standard one ends the process on a fatal error, so pass only files that are
    // known to decode; the caller here has already read the file with readJpeg.
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    // libjpeg keeps a pointer to these bytes rather than a copy, so the file must stay alive until
    // decompression ends.
    jpeg_mem_src(&d, file.data(), file.size());
    jpeg_read_header(&d, TRUE);
    // These settings belong between the two calls: jpeg_read_header fills in defaults that would
    // overwrite earlier choices, and jpeg_start_decompress fixes the output format from what it
    // finds here.
    d.out_color_space = outSpace;
    d.dct_method = JDCT_ISLOW;
    d.do_fancy_upsampling = TRUE;
    d.do_block_smoothing = TRUE;
    jpeg_start_decompress(&d);
    // The output size and component count are valid only after jpeg_start_decompress. Rows are
    // stored without padding, which lets callers index the result as (y * width + x) * components.
    Bytes samples(std::size_t{d.output_width} * d.output_height *
                  static_cast<unsigned>(d.output_components));
    // jpeg_read_scanlines advances output_scanline itself, so the row pointer is worked out afresh
    // on each pass. For a 40-pixel RGB picture, row 2 starts at byte 240.
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = samples.data() + std::size_t{d.output_scanline} * d.output_width *
                                            static_cast<unsigned>(d.output_components);
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return samples;
}

// ------------------------------------------------------------ file structure

struct Segment {
    // The second byte of the marker code, without the 0xFF in front: a baseline frame header is
    // kept as 0xC0.
    std::uint8_t marker;
    Bytes payload; // after the length field
};

// The file's markers in order, with their payloads; restart markers inside the
// scan data are listed too.
std::vector<Segment> segmentsOf(const Bytes& f) {
    std::vector<Segment> out;
    // Structural faults are recorded as test failures and the segments found so far are returned.
    // Callers that index the result must therefore check its size first.
    if (f.size() < 2 || f[0] != 0xFF || f[1] != 0xD8) {
        ADD_FAILURE() << "no SOI";
        return out;
    }
    out.push_back({0xD8, {}});
    std::size_t i = 2;
    // A marker takes two bytes, and each pass consumes at least those two, so the walk ends even
    // on damaged input. Leaving the loop this way means the end marker was not met.
    while (i + 1 < f.size()) {
        if (f[i] != 0xFF) {
            ADD_FAILURE() << "no marker at offset " << i;
            return out;
        }
        const std::uint8_t m = f[i + 1];
        i += 2;
        if (m == 0xD9) {
            out.push_back({m, {}});
            // Nothing may follow the end marker. This is an EXPECT, so the complete list is still
            // returned when it fails.
            EXPECT_EQ(i, f.size()) << "bytes after EOI";
            return out;
        }
        // Restart markers 0xD0 to 0xD7 carry no length field; reading one would take scan data for
        // a segment length.
        const bool restart = m >= 0xD0 && m <= 0xD7;
        if (restart) {
            out.push_back({m, {}});
        } else {
            // The length is big-endian and counts its own two bytes: 0x00 0x11 means 17, which
            // leaves a 15-byte payload. A length field cut off by the end of the file becomes 0
            // and is caught by the check below.
            const std::size_t length = i + 2 <= f.size() ? std::size_t{f[i]} << 8 | f[i + 1] : 0;
            if (length < 2 || i + length > f.size()) {
                ADD_FAILURE() << "bad segment length at offset " << i;
                return out;
            }
            out.push_back({m, Bytes(f.begin() + static_cast<std::ptrdiff_t>(i + 2),
                                    f.begin() + static_cast<std::ptrdiff_t>(i + length))});
            i += length;
        }
        if (m == 0xDA || restart) { // entropy-coded data up to the next real marker
            // Inside scan data a 0xFF byte is written as FF 00, so that pair is data and is
            // stepped over. Any other byte after FF ends the run, and the outer loop then reads it
            // as a marker, be it a restart, another scan or the end.
            while (i + 1 < f.size() && !(f[i] == 0xFF && f[i + 1] != 0x00))
                ++i;
        }
    }
    ADD_FAILURE() << "no EOI";
    return out;
}

bool hasMarker(const Bytes& file, std::uint8_t marker) {
    // A malformed file fails the test here through segmentsOf, even when the marker asked for is
    // present.
    const auto segments = segmentsOf(file);
    return std::any_of(segments.begin(), segments.end(),
                       [&](const Segment& s) { return s.marker == marker; });
}

// The frame header of a file: SOF0, SOF1 or SOF2.
Segment frameOf(const Bytes& file) {
    // The first frame header wins. The loop keeps the temporary list alive, and the segment is
    // returned by value, so nothing refers to the list afterwards.
    for (const Segment& s : segmentsOf(file))
        if (s.marker >= 0xC0 && s.marker <= 0xC2)
            return s;
    ADD_FAILURE() << "no frame header";
    // The payload is empty here, so callers read it with at(), which throws instead of reading
    // past the end.
    return {};
}

// ------------------------------------------------------------ comparing pixels

struct Difference {
    // The mean is taken over single channel values, three to a pixel, and max is the largest error
    // in one channel, so a lone bad pixel shows even when the mean stays small.
    double mean = 0;
    int max = 0;
};

// The expected colour comes from a callable taking (x, y), so a decoded picture can be held
// against a formula, another bitmap or Qt's result alike.
template <class ColorAt>
Difference differenceFrom(const Bitmap& decoded, std::uint32_t w, std::uint32_t h,
                          ColorAt expected) {
    Difference d;
    if (decoded.width() != w || decoded.height() != h) {
        // The zero difference returned after this would satisfy the callers' bounds, so the
        // failure recorded here is what makes a wrong size count.
        ADD_FAILURE() << "decoded as " << decoded.width() << " x " << decoded.height();
        return d;
    }
    double sum = 0;
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            const Rgb a = decoded.pixelColor(x, y), b = expected(x, y);
            // The bytes are promoted to int before subtracting, so a negative difference stays
            // negative until abs.
            for (int e : {a.r - b.r, a.g - b.g, a.b - b.b}) {
                sum += std::abs(e);
                d.max = std::max(d.max, std::abs(e));
            }
        }
    }
    // Starting with 3.0 makes the whole product floating point, so it cannot overflow 32 bits.
    d.mean = sum / (3.0 * w * h);
    return d;
}

// Qt's reading of the file; nullopt without Qt (the checks are then left out).
std::optional<pelvaro::test::QtDecoded> decodeWithQt(const Bytes& file) {
    auto decoded = pelvaro::test::decodeWithQt(file, "JPG");
    // With Qt present, a file it cannot decode fails here. Without Qt an empty result is the
    // expected one, and callers skip their Qt checks.
    EXPECT_EQ(decoded.has_value(), pelvaro::test::haveQtDecoder());
    return decoded;
}

// ============================================================ reading

// Inks for a colour, with as much black as possible: 0 = no ink, 255 = full.
std::array<std::uint8_t, 4> inksFor(Rgb c) {
    // The strongest channel sets the black ink, and the other inks are measured relative to it.
    // Pure black is handled apart because the scaling below divides by top.
    const int top = std::max({c.r, c.g, c.b});
    if (top == 0)
        return {0, 0, 0, 255};
    // Adding top / 2 rounds to nearest. For {200, 100, 50} top is 200, giving inks 0, 127 and 191
    // with black 55. Turning green back gives 128 * 200 / 255, about 100, which is the value it
    // came from.
    auto ink = [top](int v) { return static_cast<std::uint8_t>(255 - (v * 255 + top / 2) / top); };
    return {ink(c.r), ink(c.g), ink(c.b), static_cast<std::uint8_t>(255 - top)};
}

// The kind of samples handed to libjpeg. Color and Rgb supply the same bytes and differ only in
// the file's colour space, which the row's options set; a row's source and options must therefore
// agree.
enum class Source { Color, Rgb, Gray, CmykPlain, CmykAdobe, YcckAdobe };

struct ReadCase {
    const char* name;
    Source source;
    InputOptions options;
    std::uint32_t width, height;
    std::uint8_t showingMarker; // a marker the generated file must hold, or 0
    // The high nibble is the horizontal factor and the low nibble the vertical one, so 0x22 means
    // luma has twice the chroma resolution both ways and 0x11 means it is not sampled more finely.
    std::uint8_t lumaSampling;  // the first component's sampling in the frame header, or 0
};

Bytes makeInput(const ReadCase& c) {
    Bytes samples;
    for (std::uint32_t y = 0; y < c.height; ++y) {
        for (std::uint32_t x = 0; x < c.width; ++x) {
            const Rgb rgb = smoothColor(x, y, c.width, c.height);
            const auto inks = inksFor(rgb);
            switch (c.source) {
            case Source::Color:
            case Source::Rgb:
                samples.insert(samples.end(), {rgb.r, rgb.g, rgb.b});
                break;
            case Source::Gray:
                // Gray pictures use the green ramp, and the test expects that same channel back in
                // r, g and b.
                samples.push_back(rgb.g);
                break;
            case Source::CmykPlain:
                samples.insert(samples.end(), inks.begin(), inks.end());
                break;
            case Source::CmykAdobe:
            case Source::YcckAdobe: // Adobe's files hold the inks inverted
                // An ink of 0 is stored as 255, matching what the Adobe marker implies to a
                // reader.
                for (std::uint8_t ink : inks)
                    samples.push_back(static_cast<std::uint8_t>(255 - ink));
                break;
            }
        }
    }
    switch (c.source) {
    case Source::Color:
    case Source::Rgb:
        return libjpegFile(samples, c.width, c.height, JCS_RGB, 3, c.options);
    case Source::Gray:
        return libjpegFile(samples, c.width, c.height, JCS_GRAYSCALE, 1, c.options);
    default:
        // The three ink sources share this call. For YCCK, libjpeg converts the CMYK samples
        // itself while compressing, as fileSpace asks.
        return libjpegFile(samples, c.width, c.height, JCS_CMYK, 4, c.options);
    }
}

// Starts from the defaults and applies one change, so a table row shows only what makes it
// different. A plain function pointer is enough because the lambdas capture nothing.
InputOptions with(void (*change)(InputOptions&)) {
    InputOptions o;
    change(o);
    return o;
}

// At 4:2:0 a coding unit covers 16 x 16 pixels, so 48 x 32 fills 3 x 2 of them exactly, while 33 x
// 7 and 1 x 1 end in partly used units whose extra pixels must not reach the picture.
const ReadCase kReadCases[] = {
    {"JPEG: colour 4:2:0", Source::Color, {}, 48, 32, 0xC0, 0x22},
    {"JPEG: colour 4:4:4", Source::Color, with([](InputOptions& o) { o.fullChroma = true; }), 48,
     32, 0xC0, 0x11},
    {"JPEG: progressive", Source::Color, with([](InputOptions& o) { o.progressive = true; }), 48,
     32, 0xC2, 0x22},
    {"JPEG: restart marker after every MCU", Source::Color,
     with([](InputOptions& o) { o.restartInterval = 1; }), 48, 32, 0xDD, 0x22},
    {"JPEG: odd size 33 x 7", Source::Color, {}, 33, 7, 0, 0x22},
    {"JPEG: one pixel", Source::Color, {}, 1, 1, 0, 0x22},
    {"JPEG: RGB components (Adobe transform 0)", Source::Rgb,
     with([](InputOptions& o) { o.fileSpace = JCS_RGB; }), 40, 24, 0xEE, 0},
    {"JPEG: grayscale", Source::Gray, with([](InputOptions& o) { o.fileSpace = JCS_GRAYSCALE; }),
     37, 19, 0, 0x11},
    {"JPEG: CMYK without Adobe marker (plain inks)", Source::CmykPlain, with([](InputOptions& o) {
         o.fileSpace = JCS_CMYK;
         // libjpeg adds the Adobe marker to CMYK files by default, so it has to be switched off to
         // get a file whose inks are taken as they stand.
         o.adobeMarker = false;
     }),
     40, 24, 0, 0x11},
    {"JPEG: CMYK with Adobe marker (inverted inks)", Source::CmykAdobe,
     with([](InputOptions& o) { o.fileSpace = JCS_CMYK; }), 40, 24, 0xEE, 0x11},
    {"JPEG: YCCK with Adobe marker", Source::YcckAdobe,
     with([](InputOptions& o) { o.fileSpace = JCS_YCCK; }), 40, 24, 0xEE, 0x22},
};

class JpegKind : public testing::TestWithParam<ReadCase> {};

// Works in three steps: prove the input is the variant its name promises, compare the result
// loosely with the source colours, then exactly with libjpeg's decode. The loose check catches
// wrong colours or rows in general, the exact one small differences in conversion or upsampling.
TEST_P(JpegKind, DecodesToItsColours) {
    const ReadCase& c = GetParam();
    const Bytes file = makeInput(c);
    // Checked before reading, and fatally, so a generator that ignored an option cannot make a row
    // pass on an ordinary file.
    if (c.showingMarker) {
        ASSERT_TRUE(hasMarker(file, c.showingMarker)) << "the input is not the variant named";
    }
    if (c.lumaSampling) {
        // Byte 7 of the frame header follows precision (1 byte), height (2), width (2), component
        // count (1) and the first component's id (1).
        ASSERT_EQ(frameOf(file).payload.at(7), c.lumaSampling);
    }

    const Bitmap picture = readJpeg(file);
    const bool gray = c.source == Source::Gray;
    // Gray stays an 8-bit palette picture; colour and ink files alike become 24-bit.
    EXPECT_EQ(picture.depth(), gray ? 8 : 24);
    EXPECT_FALSE(picture.transparent);
    EXPECT_EQ(picture.alphaFormat, AlphaFormat::None);
    const Difference d =
        differenceFrom(picture, c.width, c.height, [&](std::uint32_t x, std::uint32_t y) {
            const Rgb s = smoothColor(x, y, c.width, c.height);
            return gray ? Rgb{s.g, s.g, s.g} : s;
        });
    // JPEG is lossy, so the source colours are matched within bounds. They are still far too tight
    // for swapped channels: the first pixel is {40, 30, 210}.
    EXPECT_LE(d.mean, 1.5);
    EXPECT_LE(d.max, 12);

    // Pixel for pixel what libjpeg gives at its most accurate.
    if (c.source == Source::Color || c.source == Source::Rgb || gray) {
        // The reference holds one byte a pixel for gray and three for colour, so got is collected
        // in the same shape. Going through pixelColor leaves out row padding and the B, G, R
        // storage order.
        const Bytes expected = referenceDecode(file, gray ? JCS_GRAYSCALE : JCS_RGB);
        Bytes got;
        for (std::uint32_t y = 0; y < picture.height(); ++y) {
            for (std::uint32_t x = 0; x < picture.width(); ++x) {
                const Rgb p = picture.pixelColor(x, y);
                if (gray)
                    got.push_back(p.r);
                else
                    got.insert(got.end(), {p.r, p.g, p.b});
            }
        }
        EXPECT_EQ(got, expected);
    }
    // Inks as libjpeg decodes them, made colours: each channel (255 - ink) *
    // (255 - black) / 255, rounded to nearest (a product 127 past a multiple of
    // 255 rounds down, 128 past rounds up).
    if (c.source == Source::CmykPlain || c.source == Source::CmykAdobe ||
        c.source == Source::YcckAdobe) {
        // libjpeg turns YCCK into CMYK here, so one comparison serves the three ink sources. It
        // does not undo Adobe's inversion, which is handled below.
        const Bytes inks = referenceDecode(file, JCS_CMYK);
        const bool inverted = c.source != Source::CmykPlain;
        // The amount of light an ink lets through. Inverted samples already hold that value, and
        // plain inks have to be subtracted from 255.
        const auto none = [&](std::size_t at) { return inverted ? inks[at] : 255 - inks[at]; };
        Bytes got, expected;
        for (std::uint32_t y = 0; y < picture.height(); ++y) {
            for (std::uint32_t x = 0; x < picture.width(); ++x) {
                const Rgb p = picture.pixelColor(x, y);
                got.insert(got.end(), {p.r, p.g, p.b});
                const std::size_t at = (std::size_t{y} * picture.width() + x) * 4;
                // With light values 200 for an ink and 100 for black the result is 20000 / 255 =
                // 78.4, so 78. Since 255 is odd, a product never lies exactly halfway between two
                // results.
                for (std::size_t ink = 0; ink < 3; ++ink)
                    expected.push_back(
                        std::uint8_t(std::lround(double(none(at + ink)) * none(at + 3) / 255.0)));
            }
        }
        EXPECT_EQ(got, expected);
    }
}

INSTANTIATE_TEST_SUITE_P(JpegRead, JpegKind, testing::ValuesIn(kReadCases), RowName());

TEST(JpegRead, GrayscaleGetsAFullGrayPalette) {
    const ReadCase gray = {
        "gray", Source::Gray, with([](InputOptions& o) { o.fileSpace = JCS_GRAYSCALE; }), 9, 5, 0,
        0};
    const Bitmap picture = readJpeg(makeInput(gray));
    ASSERT_EQ(picture.depth(), 8);
    // Fatal, so the loop below never indexes past a shorter palette. The pixels of a small picture
    // would use only some entries, which is why the palette is checked directly.
    ASSERT_EQ(picture.palette.size(), 256u);
    for (int i = 0; i < 256; ++i) {
        const auto v = static_cast<std::uint8_t>(i);
        EXPECT_EQ(picture.palette[static_cast<std::size_t>(i)], (Rgb{v, v, v})) << "entry " << i;
    }
}

// A warning is not an error: a file cut in its scan data decodes, and the part
// never received comes out mid-gray.
TEST(JpegRead, FileCutInItsScanDataDecodesWithTheRestGray) {
    const std::uint32_t w = 16, h = 64;
    Bytes stripes; // vertical stripes 20 and 60: every block carries data
    // The width is even, so the parity of i is the parity of the column in every row, which makes
    // the stripes vertical.
    for (std::uint32_t i = 0; i < w * h; ++i)
        stripes.push_back(i % 2 ? 60 : 20);
    const Bytes whole = libjpegFile(stripes, w, h, JCS_GRAYSCALE, 1,
                                    with([](InputOptions& o) { o.fileSpace = JCS_GRAYSCALE; }));
    std::size_t scan = 0;
    // Looks for the start-of-scan marker, so the cut can be placed after the headers and tables.
    while (scan + 1 < whole.size() && !(whole[scan] == 0xFF && whole[scan + 1] == 0xDA))
        ++scan;
    ASSERT_LT(scan + 1, whole.size());
    // Halfway between the start-of-scan marker and the end of the file: with the marker at 600 in
    // a 900-byte file, 750 bytes are kept. The upper blocks survive and the lowest ones are lost.
    const Bytes cut(whole.begin(),
                    whole.begin() + static_cast<std::ptrdiff_t>((scan + whole.size()) / 2));

    const Bitmap picture = readJpeg(cut);
    ASSERT_EQ(picture.height(), h);
    // Two neighbouring stripes from the top row show that data received before the cut is still
    // decoded properly.
    EXPECT_NEAR(picture.pixelColor(0, 0).r, 20, 3);
    EXPECT_NEAR(picture.pixelColor(1, 0).r, 60, 3);
    // A block with no data has zero coefficients, and JPEG's level shift puts zero at 128. The
    // last row is the furthest from the data that was kept.
    for (std::uint32_t x = 0; x < w; ++x)
        EXPECT_NEAR(picture.pixelColor(x, h - 1).r, 128, 1) << x;
}

// ------------------------------------------------------------ read errors

// The bytes of a 1 x 1 24-bit bitmap file.
Bytes bitmapFileBytes() {
    return pelvaro::test::bmpFile(1, 1, 24, {}, {{0x20, 0x40, 0x60}});
}

struct ErrorCase {
    const char* name;
    // A function rather than the bytes, so a fixture is read when its own row runs and not while
    // the table is being built.
    std::function<Bytes()> file;
    std::string message;
};

Bytes fixture(const char* name) {
    return readBytes(dataPath(std::string("jpeg/") + name));
}

// Rows expect either a libjpeg code or the reader's own size message. libjpeg allows 65500 a side,
// so it refuses 65535 itself, while 65000 x 65000 gets past it and must meet the pixel limit.
// 16385 x 16384 is 2^28 + 16384 pixels, just over that limit.
const std::vector<ErrorCase>& errorCases() {
    // Built on the first call, so it does not depend on the order in which static objects are set
    // up.
    static const std::vector<ErrorCase> cases = {
        {"not a JPEG: a bitmap file's bytes", bitmapFileBytes, jpegError(JERR_NO_SOI)},
        {"empty input", [] { return Bytes{}; }, jpegError(JERR_INPUT_EMPTY)},
        {"truncated-header.jpg: ends before the frame header",
         [] { return fixture("truncated-header.jpg"); }, jpegError(JERR_NO_IMAGE)},
        {"zero-height.jpg", [] { return fixture("zero-height.jpg"); }, jpegError(JERR_EMPTY_IMAGE)},
        {"twelve-bit-samples.jpg", [] { return fixture("twelve-bit-samples.jpg"); },
         jpegError(JERR_BAD_PRECISION)},
        {"dimensions-over-jpeg-maximum.jpg: 65535 x 65535",
         [] { return fixture("dimensions-over-jpeg-maximum.jpg"); }, jpegError(JERR_IMAGE_TOO_BIG)},
        {"huge-dimensions.jpg: 65000 x 65000 in 415 bytes",
         [] { return fixture("huge-dimensions.jpg"); }, "画像が大きすぎます (65000 x 65000)"},
        {"over-pixel-limit.jpg: 16385 x 16384, one row over 2^28 pixels",
         [] { return fixture("over-pixel-limit.jpg"); }, "画像が大きすぎます (16385 x 16384)"},
        {"two components: no colour conversion",
         [] {
             // 128 samples of value 100, two for each of 8 x 8 pixels. With the colour space
             // unknown, libjpeg has no route from two components to the requested output.
             return libjpegFile(Bytes(8 * 8 * 2, 100), 8, 8, JCS_UNKNOWN, 2,
                                with([](InputOptions& o) { o.fileSpace = JCS_UNKNOWN; }));
         },
         jpegError(JERR_CONVERSION_NOTIMPL)},
    };
    return cases;
}

class JpegBadFile : public testing::TestWithParam<ErrorCase> {};

TEST_P(JpegBadFile, FailsWithItsMessage) {
    const Bytes file = GetParam().file();
    try {
        readJpeg(file);
        // Recording a failure does not throw, so this cannot be mistaken for the expected error.
        // An exception of another type passes the handler and is reported by the test framework.
        ADD_FAILURE() << "decoded without error";
    } catch (const PictureError& e) {
        EXPECT_EQ(std::string(e.what()), GetParam().message);
    }
}

INSTANTIATE_TEST_SUITE_P(JpegRead, JpegBadFile, testing::ValuesIn(errorCases()), RowName());

// ============================================================ writing

Bytes writeOnce(const Bitmap& picture) {
    // A new writer for each call, so the bytes cannot depend on earlier pictures. This is the
    // yardstick for the tests that reuse a writer.
    JpegWriter writer;
    Bytes out;
    writer.write(picture, out);
    return out;
}

// The IJG tables (JPEG standard, annex K), in natural order.
constexpr std::array<int, 64> kLuminanceTable = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr std::array<int, 64> kChrominanceTable = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
// Natural position of each coefficient in the zigzag order a DQT segment uses.
constexpr std::array<int, 64> kZigzag = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// A DQT payload for `table` scaled to quality 90 (factor 20 %).
Bytes quality90Segment(int id, const std::array<int, 64>& table) {
    Bytes payload = {static_cast<std::uint8_t>(id)}; // 8-bit precision, table id
    // Entries are scaled with rounding and written in zigzag order: 16 becomes (320 + 50) / 100 =
    // 3 and 99 becomes 20. The clamp keeps a value in one byte and never 0, as it is used as a
    // divisor.
    for (int natural : kZigzag)
        payload.push_back(static_cast<std::uint8_t>(
            std::clamp((table[static_cast<std::size_t>(natural)] * 20 + 50) / 100, 1, 255)));
    return payload;
}

TEST(JpegWrite, BaselineJfifWithTheDefaultTablesAtQuality90) {
    // Both sides are below 256, so the high bytes of height and width in the expected frame header
    // are 0. Neither is a multiple of 16, so the right and bottom edges need padding.
    const std::uint32_t w = 37, h = 21;
    const Bytes file = writeOnce(patternPicture(24, w, h));
    const std::vector<Segment> segments = segmentsOf(file);

    std::vector<std::uint8_t> markers;
    for (const Segment& s : segments)
        markers.push_back(s.marker);
    // SOI, APP0, one DQT per table, SOF0, one DHT per table, SOS, EOI: no DRI, no RSTn.
    EXPECT_EQ(markers, (std::vector<std::uint8_t>{0xD8, 0xE0, 0xDB, 0xDB, 0xC0, 0xC4, 0xC4, 0xC4,
                                                  0xC4, 0xDA, 0xD9}));
    // Fatal, because the checks below address segments by position.
    ASSERT_EQ(segments.size(), 11u);

    const Bytes& app0 = segments[1].payload;
    ASSERT_GE(app0.size(), 7u);
    EXPECT_EQ(Bytes(app0.begin(), app0.begin() + 5), (Bytes{'J', 'F', 'I', 'F', 0}));
    EXPECT_EQ(app0[5], 1) << "JFIF major version";

    EXPECT_EQ(segments[2].payload, quality90Segment(0, kLuminanceTable));
    EXPECT_EQ(segments[3].payload, quality90Segment(1, kChrominanceTable));

    // 8-bit samples, height, width, three components: Y 2x2 with table 0, Cb and Cr 1x1 with
    // table 1.
    EXPECT_EQ(segments[4].payload, (Bytes{8, 0, h, 0, w, 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1}));

    // Standard Huffman tables (not optimized): their code-length counts.
    const std::vector<Bytes> counts = {{0x00, 0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0},
                                       {0x10, 0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7D},
                                       {0x01, 0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0},
                                       {0x11, 0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77}};
    // The tables follow the frame header from segment 5 on. Byte 0 holds the class (0 DC, 1 AC) in
    // its high nibble and the table id in its low one; the 16 bytes after it count the codes of
    // length 1 to 16. The first table's counts add up to 12.
    for (std::size_t i = 0; i < counts.size(); ++i) {
        const Bytes& dht = segments[5 + i].payload;
        ASSERT_GE(dht.size(), 17u);
        EXPECT_EQ(Bytes(dht.begin(), dht.begin() + 17), counts[i]) << "DHT " << i;
    }
}

// Every depth becomes the same 24-bit colour file that libjpeg writes for the
// picture's colours: rows, padding and the conversion are all in these bytes.
struct Size {
    std::uint32_t w, h;
};

using DepthAndSize = std::tuple<int, Size>;

class JpegEveryDepthAndOddSize : public testing::TestWithParam<DepthAndSize> {};

TEST_P(JpegEveryDepthAndOddSize, GivesLibjpegsOwnFile) {
    const auto [depth, s] = GetParam();
    const Bitmap picture = patternPicture(depth, s.w, s.h);
    const Bytes file = writeOnce(picture);
    // Compares complete files, so a difference in padding, channel order, tables or headers fails
    // even where the decoded picture would look the same.
    EXPECT_EQ(file, referenceJpeg(picture));
    // Byte 5 of the frame header is the component count, after precision, height and width.
    EXPECT_EQ(frameOf(file).payload.at(5), 3) << "components";

    const Bitmap decoded = readJpeg(file);
    EXPECT_EQ(decoded.depth(), 24);
    EXPECT_EQ(decoded.width(), s.w);
    EXPECT_EQ(decoded.height(), s.h);
    if (const auto qt = decodeWithQt(file)) {
        EXPECT_EQ(qt->width, static_cast<int>(s.w));
        EXPECT_EQ(qt->height, static_cast<int>(s.h));
        EXPECT_FALSE(qt->grayscale);
    }
}

INSTANTIATE_TEST_SUITE_P(JpegWrite, JpegEveryDepthAndOddSize,
                         testing::Combine(testing::Values(1, 4, 8, 16, 24, 32),
                                          testing::Values(Size{1, 1}, Size{2, 3}, Size{7, 5},
                                                          Size{33, 9}, Size{16, 17})),
                         [](const testing::TestParamInfo<DepthAndSize>& row) {
                             // Test names may hold only letters, digits and underscores and must
                             // differ within the suite; a row reads like 16bit_33x9.
                             const Size size = std::get<1>(row.param);
                             return std::to_string(std::get<0>(row.param)) + "bit_" +
                                    std::to_string(size.w) + "x" + std::to_string(size.h);
                         });

// An 8-bit gray palette, as a grayscale JPEG loads, still gives three components.
TEST(JpegWrite, GrayPaletteGivesLibjpegsOwnColourFile) {
    const ReadCase grayInput = {
        "gray", Source::Gray, with([](InputOptions& o) { o.fileSpace = JCS_GRAYSCALE; }), 19, 11, 0,
        0};
    // The picture comes from the reader itself, so this covers loading a gray file and saving it
    // again, with the palette exactly as readJpeg builds it.
    const Bitmap gray = readJpeg(makeInput(grayInput));
    ASSERT_EQ(gray.depth(), 8);
    const Bytes file = writeOnce(gray);
    EXPECT_EQ(file, referenceJpeg(gray));
    EXPECT_EQ(frameOf(file).payload.at(5), 3) << "components";
}

TEST(JpegWrite, OutputLargerThanTheFirstChunkGivesLibjpegsOwnFile) {
    // Noise compresses badly: its file outgrows the writer's first output chunk.
    const Bitmap noise = pelvaro::test::noisyPicture(300, 200, 24);
    const Bytes file = writeOnce(noise);
    // Guards the test's purpose: if the picture compressed to 32768 bytes or less, the comparison
    // below could pass without the output having to grow as intended.
    EXPECT_GT(file.size(), 2u * 16 * 1024);
    EXPECT_EQ(file, referenceJpeg(noise));
}

// Each depth's pixels are read the way the bitmap model stores them. 16 x 8
// pictures, one colour in the left 8 columns and another in the right 8.
struct DepthCase {
    const char* name;
    std::function<Bitmap()> make;
    Rgb left, right;
};

// Each half is one 8 x 8 luma block, so the edge between them falls on a block boundary. Palettes
// and masks are set by the caller afterwards, since fillRow writes raw values only.
Bitmap twoHalves(int depth, const std::function<void(Bitmap&, std::uint32_t y)>& fillRow) {
    Bitmap b(16, 8, depth);
    for (std::uint32_t y = 0; y < 8; ++y)
        fillRow(b, y);
    return b;
}

// The expected colours are literals, independent of the bitmap's own pixel reading, so these rows
// also check how raw values are interpreted.
const std::vector<DepthCase>& depthCases() {
    static const std::vector<DepthCase> cases = {
        {"1-bit: palette entries 0 and 1",
         [] {
             Bitmap b = twoHalves(
                 1, [](Bitmap& p, std::uint32_t y) { putBits(p, y, "00000000 11111111"); });
             b.palette = {{200, 30, 40}, {20, 60, 220}};
             return b;
         },
         {200, 30, 40},
         {20, 60, 220}},
        {"1-bit: an index past a one-entry palette is black",
         [] {
             Bitmap b = twoHalves(
                 1, [](Bitmap& p, std::uint32_t y) { putBits(p, y, "00000000 11111111"); });
             b.palette = {{240, 240, 240}};
             return b;
         },
         {240, 240, 240},
         {0, 0, 0}},
        {"4-bit: palette entries 3 and 12",
         [] {
             Bitmap b = twoHalves(4, [](Bitmap& p, std::uint32_t y) {
                 putBits(p, y,
                         "0011 0011 0011 0011 0011 0011 0011 0011 1100 1100 1100 1100 1100 1100 "
                         "1100 1100");
             });
             // The remaining entries are left at Rgb{}, so reading a wrong index loses the
             // expected colour.
             b.palette.assign(16, Rgb{});
             b.palette[3] = {220, 40, 30};
             b.palette[12] = {30, 200, 90};
             return b;
         },
         {220, 40, 30},
         {30, 200, 90}},
        {"8-bit: palette entries 7 and 200",
         [] {
             // Index 200 has its top bit set, so this row also covers indices above 127.
             Bitmap b = twoHalves(8, [](Bitmap& p, std::uint32_t y) {
                 for (std::uint32_t x = 0; x < 16; ++x)
                     putPixel(p, x, y, x < 8 ? 7 : 200);
             });
             b.palette.assign(256, Rgb{});
             b.palette[7] = {250, 200, 20};
             b.palette[200] = {20, 30, 160};
             return b;
         },
         {250, 200, 20},
         {20, 30, 160}},
        {"16-bit: 5-5-5 red and blue",
         [] {
             // No masks are set, so the 5-5-5 layout applies: 0x7C00 is a full red field and
             // 0x001F a full blue one. A full field of 31 must widen to 255, not to 31 << 3 = 248.
             return twoHalves(16, [](Bitmap& p, std::uint32_t y) {
                 for (std::uint32_t x = 0; x < 16; ++x)
                     putPixel(p, x, y, x < 8 ? 0x7C00 : 0x001F);
             });
         },
         {255, 0, 0},
         {0, 0, 255}},
        {"16-bit: 5-6-5 masks, green and red",
         [] {
             // Green has six bits here: 0x07E0 fills it and 0xF800 fills red. The masks travel
             // with the bitmap and must be used in place of the 5-5-5 layout.
             Bitmap b = twoHalves(16, [](Bitmap& p, std::uint32_t y) {
                 for (std::uint32_t x = 0; x < 16; ++x)
                     putPixel(p, x, y, x < 8 ? 0x07E0 : 0xF800);
             });
             b.masks = ColorMasks{0xF800, 0x07E0, 0x001F};
             return b;
         },
         {0, 255, 0},
         {255, 0, 0}},
        {"24-bit: bytes B, G, R",
         [] {
             // 0x0A78E6 is stored as E6 78 0A. The two halves mirror each other, so reading the
             // bytes as R, G, B would exchange them.
             return twoHalves(24, [](Bitmap& p, std::uint32_t y) {
                 for (std::uint32_t x = 0; x < 16; ++x)
                     putPixel(p, x, y, x < 8 ? 0x0A78E6 : 0xE6780A);
             });
         },
         {10, 120, 230},
         {230, 120, 10}},
        {"32-bit: the alpha byte is dropped, colours kept",
         [] {
             // The left half has alpha 0 and the right 0x80. Blending with alpha would change both
             // halves, so only a writer that ignores it gives these colours.
             Bitmap b = twoHalves(32, [](Bitmap& p, std::uint32_t y) {
                 for (std::uint32_t x = 0; x < 16; ++x)
                     putPixel(p, x, y, x < 8 ? 0x00C83214 : 0x801432C8);
             });
             b.alphaFormat = AlphaFormat::Defined;
             return b;
         },
         {200, 50, 20},
         {20, 50, 200}},
        {"32-bit: bit-field masks with red in the low byte",
         [] {
             // With red in the low byte, 0x001E64DC reads as 220, 100, 30. Taken in the usual
             // order it would give red 30 and blue 220.
             Bitmap b = twoHalves(32, [](Bitmap& p, std::uint32_t y) {
                 for (std::uint32_t x = 0; x < 16; ++x)
                     putPixel(p, x, y, x < 8 ? 0x001E64DC : 0x00DC641E);
             });
             b.masks = ColorMasks{0x000000FF, 0x0000FF00, 0x00FF0000};
             return b;
         },
         {220, 100, 30},
         {30, 100, 220}},
    };
    return cases;
}

class JpegDepth : public testing::TestWithParam<DepthCase> {};

TEST_P(JpegDepth, KeepsItsColours) {
    const DepthCase& c = GetParam();
    const Bitmap decoded = readJpeg(writeOnce(c.make()));
    ASSERT_EQ(decoded.depth(), 24);
    // Away from the edge where the halves meet and chroma is shared.
    const Difference d = differenceFrom(
        decoded, 16, 8, [&](std::uint32_t x, std::uint32_t) { return x < 8 ? c.left : c.right; });
    // A wide bound, because the mean includes the columns beside the edge, where chroma mixes the
    // two colours. The sampled columns below are held to a tighter limit.
    EXPECT_LE(d.mean, 8.0);
    for (std::uint32_t y = 0; y < 8; ++y) {
        // Two columns from each half, keeping at least three pixels away from the edge between
        // columns 7 and 8.
        for (std::uint32_t x : {1u, 4u, 11u, 14u}) {
            const Rgb got = decoded.pixelColor(x, y), want = x < 8 ? c.left : c.right;
            EXPECT_NEAR(got.r, want.r, 10) << x << "," << y;
            EXPECT_NEAR(got.g, want.g, 10) << x << "," << y;
            EXPECT_NEAR(got.b, want.b, 10) << x << "," << y;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(JpegWrite, JpegDepth, testing::ValuesIn(depthCases()), RowName());

struct RoundTripCase {
    const char* name;
    int depth;
    std::uint32_t w, h;
    double meanError; // bounds on the difference from the input
    int maxError;
};

class JpegRoundTrip : public testing::TestWithParam<RoundTripCase> {};

// Our output read back by our reader and by Qt's: close to the input, and the
// two decoders agree.
TEST_P(JpegRoundTrip, IsCloseInBothDecoders) {
    const RoundTripCase& c = GetParam();
    const Bitmap picture = patternPicture(c.depth, c.w, c.h);
    const Bytes file = writeOnce(picture);
    const Bitmap ours = readJpeg(file);
    // The input is read through pixelColor, so for 16-bit pictures the error is measured from the
    // colours already reduced to 5 bits.
    const auto input = [&](std::uint32_t x, std::uint32_t y) { return picture.pixelColor(x, y); };
    const Difference oursToInput = differenceFrom(ours, c.w, c.h, input);
    EXPECT_LE(oursToInput.mean, c.meanError);
    EXPECT_LE(oursToInput.max, c.maxError);
    const auto qt = decodeWithQt(file);
    // Without Qt the checks against the input have already run, and only the comparison between
    // decoders is left out.
    if (!qt)
        return;
    ASSERT_EQ(qt->width, static_cast<int>(c.w));
    ASSERT_EQ(qt->height, static_cast<int>(c.h));
    const Difference decoders = differenceFrom(
        ours, c.w, c.h, [&](std::uint32_t x, std::uint32_t y) { return qt->color(x, y); });
    // Much tighter than the bounds against the input: both decoders read the same file, so the
    // compression loss is common to them and only small rounding differences may remain.
    EXPECT_LE(decoders.mean, 0.5);
    EXPECT_LE(decoders.max, 3);
}

INSTANTIATE_TEST_SUITE_P(
    JpegWrite, JpegRoundTrip,
    testing::Values(RoundTripCase{"24-bit smooth 67 x 45", 24, 67, 45, 1.5, 10},
                    RoundTripCase{"32-bit smooth 33 x 17", 32, 33, 17, 1.5, 10},
                    // 5-bit channels make steps that JPEG rounds off
                    RoundTripCase{"16-bit smooth 64 x 31", 16, 64, 31, 2.5, 16}),
    RowName());

class JpegEmptyPicture : public testing::TestWithParam<Bitmap> {};

TEST_P(JpegEmptyPicture, IsRefusedAndWritesNothing) {
    JpegWriter writer;
    // Starts with some content, so that clearing the vector would show as well as adding to it.
    Bytes out = {1, 2, 3};
    EXPECT_THROW(writer.write(GetParam(), out), PictureError);
    EXPECT_EQ(out, (Bytes{1, 2, 3}));
}

INSTANTIATE_TEST_SUITE_P(JpegWrite, JpegEmptyPicture,
                         testing::Values(Bitmap(), Bitmap(0, 5, 24), Bitmap(5, 0, 8)),
                         [](const testing::TestParamInfo<Bitmap>& row) {
                             // Built from size and depth, which keeps the three names distinct, as
                             // in 0x5_24bit and 5x0_8bit.
                             return std::to_string(row.param.width()) + "x" +
                                    std::to_string(row.param.height()) + "_" +
                                    std::to_string(row.param.depth()) + "bit";
                         });

// One writer serves a whole run: nothing of one file leaks into the next.
TEST(JpegWrite, ReusedWriterGivesTheSameBytesAsAFreshOne) {
    // The pictures differ in size and depth, so a row buffer, dimension or palette left over from
    // one would alter the other's file.
    const Bitmap first = patternPicture(24, 40, 30);
    const Bitmap other = patternPicture(8, 13, 7);
    const Bytes expected = writeOnce(first);
    JpegWriter writer;

    Bytes a, b, c;
    writer.write(first, a);
    writer.write(other, b);
    // Returning to the larger picture after the smaller one checks the change of size in both
    // directions.
    writer.write(first, c);
    EXPECT_EQ(a, expected);
    EXPECT_EQ(b, writeOnce(other));
    EXPECT_EQ(c, expected);

    // Appends after what the vector already holds.
    Bytes appended = {'x', 'y'};
    writer.write(first, appended);
    // Checked first, and fatally, so the slice below starts within the vector.
    ASSERT_EQ(appended.size(), 2 + expected.size());
    EXPECT_EQ(Bytes(appended.begin() + 2, appended.end()), expected);
}

TEST(JpegWrite, WriteAfterAFailedWriteStillWorks) {
    const Bitmap good = patternPicture(4, 21, 11);
    const Bytes expected = writeOnce(good);
    JpegWriter writer;
    Bytes out = {9, 9};
    // Wider than a JPEG frame can hold: libjpeg stops in jpeg_start_compress.
    try {
        // 70000 is above libjpeg's limit of 65500 a side, though the picture has only one row and
        // few pixels. The error comes from libjpeg itself and so carries its code.
        writer.write(Bitmap(70000, 1, 24), out);
        ADD_FAILURE() << "wrote a 70000-pixel-wide JPEG";
    } catch (const PictureError& e) {
        EXPECT_EQ(std::string(e.what()), jpegError(JERR_IMAGE_TOO_BIG));
    }
    EXPECT_EQ(out, (Bytes{9, 9})) << "nothing of the failed file stays";

    out.clear();
    // The same writer object goes on after the error. Its compressor must be ready for a fresh
    // start, and the bytes must equal those of a writer that never failed.
    writer.write(good, out);
    EXPECT_EQ(out, expected);
}

} // namespace
