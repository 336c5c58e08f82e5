/*
 * Renders short names with a Stamper, checks the glyph mask's ink against fixed pixel rectangles,
 * and checks what stamping does to pictures of each supported depth. Most stamping tests keep an
 * untouched copy of a plain picture, stamp the other and compare the two pixel by pixel. Mask and
 * picture share one coordinate system, so a rectangle measured on a mask can be compared directly
 * with one found by scanning a stamped picture. The later tests cover which face draws a
 * character, and which characters no face in the chain can draw. The exact rectangles depend on
 * the installed Tahoma, DejaVu Sans and Noto Sans CJK JP faces.
 */
#include "stamp/Stamp.h"
#include "picture/Bitmap.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QRawFont>
#include <ostream>
#include <set>
#include <string>

using pelvaro::picture::Bitmap;
using pelvaro::picture::ColorMasks;
using pelvaro::picture::Rgb;
using namespace pelvaro::stamp;

namespace {

// The three channels differ widely, so a swap of red and blue, giving 32, 16, 200, could not pass
// for the text colour.
const Rgb kRed{200, 16, 32};
const Rgb kWhite{255, 255, 255};

// A picture of one colour at any depth: indexed ones get a small palette with
// white at index 0, so the fill is all zero bits.
Bitmap plainPicture(std::uint32_t width, std::uint32_t height, int depth,
                    std::optional<ColorMasks> masks = std::nullopt) {
    // The depth <= 8 branch never writes to the rows, so the constructor's zero bits are what make
    // every indexed pixel white.
    Bitmap picture(width, height, depth);
    picture.masks = masks;
    if (depth <= 8) {
        picture.palette = {kWhite, {0, 0, 0}, {255, 0, 0}, {0, 0, 255}};
        // A palette may not hold more entries than the depth can address: 1 bit gives min(4, 2) =
        // 2, leaving white and black, while 4 and 8 bits keep all four. Red is therefore index 2
        // at those depths and absent at 1 bit.
        picture.palette.resize(std::min<std::size_t>(4, std::size_t(1) << depth));
        return picture;
    }
    // All bits set is white under any channel masks, so one fill serves every deep format. It runs
    // over the whole stride, padding included.
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::size_t i = 0; i < picture.stride(); ++i)
            picture.row(y)[i] = 0xFF;
    // 0x40 is neither 0 nor 0xFF, so a stamper that cleared the fourth byte or made it opaque
    // would be caught.
    if (depth == 32)
        for (std::uint32_t y = 0; y < height; ++y)
            for (std::uint32_t x = 0; x < width; ++x)
                picture.row(y)[x * 4 + 3] = 0x40; // an alpha byte stamping must keep
    return picture;
}

TextFont redFont(int height = 20) {
    TextFont font;
    font.pixelHeight = height;
    font.color = kRed;
    return font;
}

// The rectangle [left, right) x [top, bottom) of pixels that differ.
struct InkBox {
    // All zeros stands for no ink at all. Right and bottom are one past the last pixel, so a box
    // around the single pixel (5, 7) is (5,7)-(6,8).
    int left = 0, top = 0, right = 0, bottom = 0;
    friend bool operator==(const InkBox&, const InkBox&) = default;
    friend std::ostream& operator<<(std::ostream& out, const InkBox& b) {
        return out << "(" << b.left << "," << b.top << ")-(" << b.right << "," << b.bottom << ")";
    }
};

// Grows a box from an inverted start, with left and top at the picture's size and right and bottom
// at 0, so the first differing pixel sets all four edges. Both pictures must have the same size,
// as only the first one's dimensions bound the loops.
InkBox changedBox(const Bitmap& before, const Bitmap& after) {
    InkBox box{int(before.width()), int(before.height()), 0, 0};
    for (std::uint32_t y = 0; y < before.height(); ++y)
        for (std::uint32_t x = 0; x < before.width(); ++x)
            if (after.pixelColor(x, y) != before.pixelColor(x, y)) {
                box.left = std::min(box.left, int(x));
                box.top = std::min(box.top, int(y));
                box.right = std::max(box.right, int(x) + 1);
                box.bottom = std::max(box.bottom, int(y) + 1);
            }
    // Any differing pixel makes right at least 1, so right still at 0 means nothing changed; the
    // inverted start values are then swapped for the empty box.
    return box.right > 0 ? box : InkBox{};
}

// The mask's ink edges are already in picture coordinates, so they are copied without adding
// mask.left or mask.top.
InkBox inkOf(const GlyphMask& mask) {
    return {mask.inkLeft, mask.inkTop, mask.inkRight, mask.inkBottom};
}

struct DepthCase {
    const char* name;
    int depth;
    std::optional<ColorMasks> masks;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// DepthCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const DepthCase& c, std::ostream* out) {
    *out << c.name;
}

class StampAtEveryDepth : public testing::TestWithParam<DepthCase> {};

TEST_P(StampAtEveryDepth, ChangesOnlyTheTextAreaAndKeepsTheModel) {
    const DepthCase& c = GetParam();
    const Bitmap before = plainPicture(120, 60, c.depth, c.masks);
    Bitmap after = before;
    const TextFont font = redFont();
    const Stamper stamper(font);
    stamper.stamp(after, QStringLiteral("Hello"));

    // Stamping may alter pixels but not the format: no new palette entry for the text colour and
    // no change of depth or masks.
    EXPECT_EQ(after.depth(), before.depth());
    EXPECT_EQ(after.palette, before.palette);
    EXPECT_EQ(after.masks, before.masks);

    int changed = 0;
    // Set once a changed pixel comes close to the text colour. Edge pixels may be blends, so this
    // is asked of at least one pixel, not of each.
    bool sawTextColour = false;
    for (std::uint32_t y = 0; y < before.height(); ++y) {
        for (std::uint32_t x = 0; x < before.width(); ++x) {
            const Rgb was = before.pixelColor(x, y), now = after.pixelColor(x, y);
            if (was == now)
                continue;
            ++changed;
            // The text cell starts at (10, 10) and is 24 rows tall at 20 pixels.
            EXPECT_GE(int(x), 10) << "x " << x << " y " << y;
            EXPECT_GE(int(y), 10) << "x " << x << " y " << y;
            EXPECT_LT(int(y), 10 + 24) << "x " << x << " y " << y;
            // By squared channel differences, (200, 16, 32) is 4305 from red, 41280 from black and
            // 109875 from white. Red wins where the palette has it, and the two-entry palette at 1
            // bit leaves black.
            if (c.depth <= 8) {
                // Indexed pictures take the palette entry nearest the text colour.
                EXPECT_EQ(now, (c.depth == 1 ? Rgb{0, 0, 0} : Rgb{255, 0, 0}));
                sawTextColour = true;
                continue;
            }
            // A 16-bit field cannot hold every 8-bit value; compare at its precision.
            if (std::abs(now.r - kRed.r) <= 8 && std::abs(now.g - kRed.g) <= 8 &&
                std::abs(now.b - kRed.b) <= 8)
                sawTextColour = true;
        }
    }
    // The checks in the loop run only for changed pixels, so without a minimum count a stamper
    // that drew nothing would satisfy them all.
    EXPECT_GT(changed, 20);
    EXPECT_TRUE(sawTextColour);
    // Looks at every pixel, under the text as well as beside it, since colour comparison does not
    // show the fourth byte.
    if (c.depth == 32) {
        for (std::uint32_t y = 0; y < after.height(); ++y)
            for (std::uint32_t x = 0; x < after.width(); ++x)
                ASSERT_EQ(after.row(y)[x * 4 + 3], 0x40);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Depths, StampAtEveryDepth,
    testing::Values(DepthCase{"Indexed1", 1, {}}, DepthCase{"Indexed4", 4, {}},
                    DepthCase{"Indexed8", 8, {}}, DepthCase{"Rgb555", 16, {}},
                    DepthCase{"Rgb565", 16, ColorMasks{0xF800, 0x07E0, 0x001F}},
                    DepthCase{"Bgr24", 24, {}}, DepthCase{"Bgrx32", 32, {}},
                    DepthCase{"Bitfields32", 32, ColorMasks{0xFF0000, 0xFF00, 0xFF}}),
    [](const testing::TestParamInfo<DepthCase>& row) { return std::string(row.param.name); });

// Every pixel is the text colour over that pixel's own colour, by its coverage:
// on a picture whose neighbouring bytes all differ, a channel blended with a
// neighbour's byte shows. The byte beside the colour of a 32-bit pixel stays.
TEST_P(StampAtEveryDepth, BlendsEachPixelWithItsOwnColour) {
    const DepthCase& c = GetParam();
    if (c.depth < 24)
        GTEST_SKIP() << "indexed pictures take no blending; 16-bit fields are narrower than a byte";
    // Replaces the plain fill with (i * 37 + y * 11) % 251. Row 0 starts 0, 37, 74, 111, 148, and
    // since 251 is prime no value recurs within 251 bytes of a row. The fourth byte of 32-bit
    // pixels varies too, which is why it is later compared with the original and not with 0x40.
    Bitmap before = plainPicture(60, 40, c.depth, c.masks);
    for (std::uint32_t y = 0; y < before.height(); ++y)
        for (std::size_t i = 0; i < before.stride(); ++i)
            before.row(y)[i] = std::uint8_t((i * 37 + y * 11) % 251);
    Bitmap after = before;
    const Stamper stamper(redFont());
    stamper.stamp(after, QStringLiteral("Wo"));
    // Renders the same text again with smoothing and the picture's size as limits, to get the
    // coverage that stamp() should have used on this picture.
    const GlyphMask mask =
        stamper.render(QStringLiteral("Wo"), true, int(before.width()), int(before.height()));
    // With an empty mask every alpha below would be 0 and the test would only show that the
    // picture is unchanged.
    ASSERT_TRUE(mask.hasInk());
    // Adding 127 before dividing by 255 rounds to the nearest value. Text 200 over 37 at alpha 128
    // is (25600 + 4699 + 127) / 255 = 119, where plain truncation would give 118. Alpha 0 returns
    // the old value and alpha 255 the text value exactly. The comparison is exact, so the stamper
    // has to round the same way.
    const auto over = [](int text, int was, int alpha) {
        return std::uint8_t((text * alpha + was * (255 - alpha) + 127) / 255);
    };
    for (std::uint32_t y = 0; y < before.height(); ++y) {
        for (std::uint32_t x = 0; x < before.width(); ++x) {
            // Moves from picture to mask coordinates. The mask may cover less than the picture, so
            // pixels outside it count as coverage 0, and the bounds are tested before the
            // row-by-row coverage array is indexed.
            const int mx = int(x) - mask.left, my = int(y) - mask.top;
            const int alpha = mx >= 0 && my >= 0 && mx < mask.width && my < mask.height
                                  ? mask.coverage[std::size_t(my * mask.width + mx)]
                                  : 0;
            const Rgb was = before.pixelColor(x, y);
            const Rgb expected{over(kRed.r, was.r, alpha), over(kRed.g, was.g, alpha),
                               over(kRed.b, was.b, alpha)};
            ASSERT_EQ(after.pixelColor(x, y), expected) << "x " << x << " y " << y;
            if (c.depth == 32) {
                ASSERT_EQ(after.row(y)[x * 4 + 3], before.row(y)[x * 4 + 3]);
            }
        }
    }
}

// At 8 bits each byte is a palette index, so a stamped row may hold just 0 for white and 2 for
// red. Any other index would mean an edge pixel was given an in-between colour.
TEST(Stamp, IndexedPicturesGetNoSmoothing) {
    const Bitmap before = plainPicture(120, 60, 8);
    Bitmap after = before;
    stampName(after, QStringLiteral("Wavy"), redFont());
    for (std::uint32_t y = 0; y < after.height(); ++y)
        for (std::uint32_t x = 0; x < after.width(); ++x)
            ASSERT_TRUE(after.row(y)[x] == 0 || after.row(y)[x] == 2) << x << "," << y;
}

TEST(Stamp, EmptyTextAndEmptyPictureChangeNothing) {
    const Bitmap before = plainPicture(40, 40, 24);
    Bitmap after = before;
    stampName(after, QString(), redFont());
    EXPECT_EQ(after, before);

    // A default-constructed picture has no pixels to write, and stamping must neither fail on it
    // nor give it a size.
    Bitmap empty;
    stampName(empty, QStringLiteral("Name"), redFont());
    EXPECT_TRUE(empty.empty());
}

TEST(Stamp, TextIsClippedToASmallPicture) {
    // The 40-pixel "A" (cap top on row 23, baseline on row 52) runs past the right
    // and bottom edges; its left foot falls below the picture, so the ink starts at
    // its slope: one column further right where faint edges leave no mark.
    const struct {
        int depth;
        // Expected first ink column: 13 at 24 and 32 bits, 14 at the lower depths.
        int left;
    } rows[] = {{1, 14}, {4, 14}, {8, 14}, {16, 14}, {24, 13}, {32, 13}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.depth);
        const Bitmap before = plainPicture(30, 40, row.depth);
        Bitmap tiny = before;
        stampName(tiny, QStringLiteral("A very long name that runs far past the edge"),
                  redFont(40));
        ASSERT_EQ(tiny.width(), 30u);
        ASSERT_EQ(tiny.height(), 40u);
        // Right and bottom equal the picture's own size, so ink reaches both edges and is cut
        // there. Row 23 is the cap top, which leaves 17 rows of the letter visible.
        EXPECT_EQ(changedBox(before, tiny), (InkBox{row.left, 23, 30, 40}));
    }
}

TEST(Stamp, StyleChangesTheInk) {
    const Stamper plain(redFont());
    const GlyphMask base = plain.render(QStringLiteral("Ink"), true);
    ASSERT_TRUE(base.hasInk());

    struct Style {
        const char* name;
        void (*apply)(TextFont&);
    };
    const Style styles[] = {
        {"bold", [](TextFont& f) { f.bold = true; }},
        {"italic", [](TextFont& f) { f.italic = true; }},
        {"underline", [](TextFont& f) { f.underline = true; }},
        {"strike-out", [](TextFont& f) { f.strikeOut = true; }},
    };
    for (const Style& style : styles) {
        SCOPED_TRACE(style.name);
        TextFont font = redFont();
        style.apply(font);
        const GlyphMask styled = Stamper(font).render(QStringLiteral("Ink"), true);
        // Compares whole coverage arrays, so a style counts as applied if it changes the mask's
        // size or any one value.
        EXPECT_NE(styled.coverage, base.coverage);
    }

    TextFont underlined = redFont();
    underlined.underline = true;
    const GlyphMask withLine = Stamper(underlined).render(QStringLiteral("Ink"), true);
    // No letter of "Ink" goes below the baseline, so an underline can only keep the ink's bottom
    // or lower it.
    EXPECT_GE(withLine.inkBottom, base.inkBottom);
    // The line runs from the start of the text, so the ink may begin at most two columns further
    // right than without it.
    EXPECT_LT(withLine.inkLeft, base.inkLeft + 3);
}

// Applying a mask to a strip of rows must give the same bytes as stamping the full picture, so a
// caller can work on just the rows the text touches.
TEST(Stamp, ApplyingToABandMatchesTheWholePicture) {
    const Bitmap base = plainPicture(90, 80, 24);
    const Stamper stamper(redFont());
    Bitmap whole = base;
    stamper.stamp(whole, QStringLiteral("Band"));

    // Rendered with the picture's 90 x 80 limits, so that the mask agrees with the one used for
    // the whole picture.
    const GlyphMask mask = stamper.render(QStringLiteral("Band"), true, 90, 80);
    // Rows outside inkTop to inkBottom carry no coverage, so these are the only ones the band
    // needs.
    const int first = mask.inkTop, count = mask.inkBottom - mask.inkTop;
    // Same width and depth as the base, hence the same stride, which lets whole rows be copied and
    // compared byte for byte.
    Bitmap band(90, std::uint32_t(count), 24);
    for (int y = 0; y < count; ++y)
        std::copy_n(base.row(std::uint32_t(first + y)), base.stride(), band.row(std::uint32_t(y)));
    // The last argument is the picture row that band row 0 stands for. The mask keeps its picture
    // coordinates and is not shifted by the caller.
    stamper.apply(band, mask, first);
    for (int y = 0; y < count; ++y)
        ASSERT_TRUE(std::equal(band.row(std::uint32_t(y)),
                               band.row(std::uint32_t(y)) + band.stride(),
                               whole.row(std::uint32_t(first + y))))
            << "row " << first + y;
}

} // namespace

namespace {

// Reads the index and not the colour, because two palette entries may hold the same colour. At 4
// bits the even pixel is the high half of the byte: 0x2F gives 2 for x = 0 and 15 for x = 1. Other
// depths are read as one byte per pixel, so it suits 4 and 8 bits but not 1.
std::size_t indexAt(const Bitmap& picture, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* row = picture.row(y);
    if (picture.depth() == 4)
        return (x & 1) ? row[x >> 1] & 0x0F : row[x >> 1] >> 4;
    return row[x];
}

// Every pixel the text changed, as palette indexes.
std::set<std::size_t> stampedIndexes(const Bitmap& before, const Bitmap& after) {
    // Repeated indexes collapse, so a set with one member means that all changed pixels took the
    // same entry, and an empty set means nothing was drawn.
    std::set<std::size_t> indexes;
    for (std::uint32_t y = 0; y < before.height(); ++y)
        for (std::uint32_t x = 0; x < before.width(); ++x)
            if (indexAt(after, x, y) != indexAt(before, x, y))
                indexes.insert(indexAt(after, x, y));
    return indexes;
}

TEST(Stamp, IndexedTextTakesTheFirstNearestPaletteEntry) {
    const std::vector<Rgb> windows16 = {
        {0, 0, 0},     {128, 0, 0},     {0, 128, 0},     {128, 128, 0},  {0, 0, 128}, {128, 0, 128},
        {0, 128, 128}, {192, 192, 192}, {128, 128, 128}, {255, 0, 0},    {0, 255, 0}, {255, 255, 0},
        {0, 0, 255},   {255, 0, 255},   {0, 255, 255},   {255, 255, 255}};
    struct Row {
        const char* name;
        int depth;
        std::vector<Rgb> palette;
        // At 4 bits one byte holds two pixels: 0xFF starts both at index 15, white in the 16
        // colours, and 0x00 starts them at index 0.
        std::uint8_t fill; // the byte every pixel starts as
        // The lowest index among equally near entries: with black at both 2 and 3 the text has to
        // take 2.
        std::size_t wanted;
    };
    const Row rows[] = {
        {"black is entry 0 of the 16 colours", 4, windows16, 0xFF, 0},
        {"black held twice, 4 bits", 4, {kWhite, {255, 0, 0}, {0, 0, 0}, {0, 0, 0}}, 0x00, 2},
        {"black held twice, 8 bits", 8, {kWhite, {9, 9, 9}, {0, 0, 0}, {0, 0, 0}}, 0x00, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bitmap before(60, 30, row.depth);
        before.palette = row.palette;
        for (std::uint32_t y = 0; y < before.height(); ++y)
            std::fill_n(before.row(y), before.stride(), row.fill);
        Bitmap after = before;
        TextFont black;
        black.color = {0, 0, 0};
        stampName(after, QStringLiteral("Ink"), black);
        // Comparing with a one-member set rejects a wrong index, a mix of indexes and a picture
        // left unstamped.
        EXPECT_EQ(stampedIndexes(before, after), std::set<std::size_t>{row.wanted});
    }
}

TEST(Stamp, DefaultFaceIsTheBundledTahoma) {
    // Stops here when the font file is absent, so that a missing package is reported as such and
    // not as a wrong family name.
    ASSERT_TRUE(QFile::exists(QStringLiteral("/usr/share/wine/fonts/tahoma.ttf")))
        << "scripts/setup.sh installs fonts-wine";
    const TextFont font;
    EXPECT_EQ(font.family, QStringLiteral("Tahoma"));
    // font.family is just the name asked for. QFontInfo and QRawFont report the face Qt really
    // matched, which could be a substitute.
    EXPECT_EQ(QFontInfo(font.toQFont(true)).family(), QStringLiteral("Tahoma"));
    EXPECT_EQ(QRawFont::fromFont(font.toQFont(true)).familyName(), QStringLiteral("Tahoma"));
    // The bundled bold file has regular outlines: bold is the regular face emboldened.
    TextFont bold;
    bold.bold = true;
    EXPECT_EQ(QRawFont::fromFont(bold.toQFont(true)).styleName(), QStringLiteral("Regular"));
    // The chosen family comes first, followed by the two fallbacks in the order they are tried.
    EXPECT_EQ(font.faceChain(), (QStringList{"Tahoma", "DejaVu Sans", "Noto Sans CJK JP"}));
}

// Measured once with the bundled Tahoma; any change of face, origin, hinting or
// smoothing moves these.
TEST(Stamp, AliceHasItsInkRectangle) {
    const Stamper stamper{TextFont{}};
    // The cell starts at row 10, so an ascent of 13 puts the baseline at row 23. No letter of
    // "Alice" goes below it, which is why the ink's bottom is also 23.
    EXPECT_EQ(stamper.cellHeight(), 16); // 13 above the baseline, 3 below
    EXPECT_EQ(inkOf(stamper.render(QStringLiteral("Alice"), true)), (InkBox{9, 13, 39, 23}));
    EXPECT_EQ(inkOf(stamper.render(QStringLiteral("Alice"), false)), (InkBox{10, 13, 36, 23}));

    Bitmap picture = plainPicture(80, 40, 24);
    const Bitmap before = picture;
    stampName(picture, QStringLiteral("Alice"), TextFont{});
    // The box found in the picture equals the smoothed mask's, so even the outermost covered
    // columns, 9 and 38, leave a visible change at 24 bits.
    EXPECT_EQ(changedBox(before, picture), (InkBox{9, 13, 39, 23}));
}

TEST(Stamp, AFaceThatIsNotInstalledFallsBackToOurChain) {
    TextFont missing;
    missing.family = QStringLiteral("No Such Face");
    // A family that is not installed is dropped from the chain altogether, so DejaVu Sans becomes
    // the first face and also sets the text cell.
    EXPECT_EQ(missing.faceChain(), (QStringList{"DejaVu Sans", "Noto Sans CJK JP"}));
    TextFont dejaVu;
    dejaVu.family = QStringLiteral("DejaVu Sans");
    const GlyphMask viaFallback = Stamper(missing).render(QStringLiteral("Alice"), true);
    const GlyphMask direct = Stamper(dejaVu).render(QStringLiteral("Alice"), true);
    // The bottom is 22 where Tahoma gives 23, because the baseline now follows the ascent of
    // DejaVu Sans.
    EXPECT_EQ(inkOf(viaFallback), (InkBox{10, 11, 42, 22}));
    EXPECT_EQ(viaFallback.coverage, direct.coverage);
}

TEST(Stamp, JapaneseNamesRenderInTheJapaneseFace) {
    const QString name = QStringLiteral(u"日本語の名前");
    EXPECT_EQ(missingCharacters(TextFont{}, name), QString());
    const GlyphMask viaFallback = Stamper(TextFont{}).render(name, true);
    TextFont noto;
    noto.family = QStringLiteral("Noto Sans CJK JP");
    const GlyphMask direct = Stamper(noto).render(name, true);
    // Both boxes span columns 12 to 88 and are 14 rows tall, differing only by 13 - 11 = 2 rows.
    // That is the shift used below: row 11 of the fallback mask is compared with row 13 of the
    // direct one, each index first reduced by its own mask's left and top.
    EXPECT_EQ(inkOf(viaFallback), (InkBox{12, 11, 88, 25}));
    EXPECT_EQ(inkOf(direct), (InkBox{12, 13, 88, 27}));
    // The same glyphs, on Tahoma's baseline instead of Noto's.
    const int shift = direct.inkTop - viaFallback.inkTop;
    for (int y = viaFallback.inkTop; y < viaFallback.inkBottom; ++y)
        for (int x = viaFallback.inkLeft; x < viaFallback.inkRight; ++x)
            ASSERT_EQ(viaFallback.coverage[std::size_t((y - viaFallback.top) * viaFallback.width +
                                                       (x - viaFallback.left))],
                      direct.coverage[std::size_t((y + shift - direct.top) * direct.width +
                                                  (x - direct.left))])
                << x << "," << y;
}

TEST(Stamp, ATabTakesNoTabStop) {
    const Stamper stamper{TextFont{}};
    const InkBox tab = inkOf(stamper.render(QStringLiteral("A\tB"), true));
    const InkBox space = inkOf(stamper.render(QStringLiteral("A B"), true));
    EXPECT_EQ(tab, (InkBox{9, 14, 30, 23}));
    // A tab stop would push the B further right than a single space does, so the tab may take no
    // more room than the space.
    EXPECT_LE(tab.right, space.right);
    // With nothing before the tab, B must start on the same column as after a space.
    EXPECT_EQ(inkOf(stamper.render(QStringLiteral("\tB"), true)).left,
              inkOf(stamper.render(QStringLiteral(" B"), true)).left);
}

struct MissingCase {
    const char* name;
    QString text;
    // Each character no face can draw, listed once in order of first appearance; empty when the
    // whole text can be drawn.
    QString missing;
};

void PrintTo(const MissingCase& row, std::ostream* out) {
    *out << row.name;
}

class MissingCharacters : public testing::TestWithParam<MissingCase> {};

TEST_P(MissingCharacters, AreTheOnesNoFaceOfTheChainDraws) {
    EXPECT_EQ(missingCharacters(TextFont{}, GetParam().text), GetParam().missing);
}

// Whitespace, controls, the zero-width space and the variation selector are not reported, as they
// need no visible glyph. A character outside the 16-bit range is reported whole: U+F0000 is the
// two units DB80 DC00, and both come back. The lone surrogate is built from a QChar because a
// string literal cannot name one.
INSTANTIATE_TEST_SUITE_P(
    Texts, MissingCharacters,
    testing::Values(
        MissingCase{"Latin", QStringLiteral("Alice Smith"), {}},
        MissingCase{"Japanese", QStringLiteral(u"山田 花子・ヤマダ"), {}},
        MissingCase{"Mixed", QStringLiteral(u"Aliceさん 123"), {}},
        MissingCase{
            "WhitespaceAndControls", QStringLiteral(u"A\tB\u00A0C\u3000D\u200B\u0001E\uFE0F"), {}},
        MissingCase{"PrivateUseOnce", QStringLiteral(u"a\uE000b\uE000"), QStringLiteral(u"\uE000")},
        MissingCase{"SurrogatePair", QStringLiteral(u"x\U000F0000y"),
                    QStringLiteral(u"\U000F0000")},
        MissingCase{"InOrderOfFirstAppearance", QStringLiteral(u"\U000F0001名\uE001\U000F0001"),
                    QStringLiteral(u"\U000F0001\uE001")},
        MissingCase{"LoneSurrogate", QString(QChar(0xD800)) + QStringLiteral("ab"),
                    QString(QChar(0xD800))},
        MissingCase{"Empty", QString(), QString()}),
    [](const testing::TestParamInfo<MissingCase>& row) { return std::string(row.param.name); });

// The parameterised tests are registered as Texts/MissingCharacters, so this plain suite does not
// clash with their fixture class.
TEST(MissingCharacters, FollowTheChosenFace) {
    TextFont dejaVuOnly;
    dejaVuOnly.family = QStringLiteral("DejaVu Sans");
    // Characters that only the Japanese face holds still draw through the chain.
    EXPECT_EQ(missingCharacters(dejaVuOnly, QStringLiteral(u"名前")), QString());
    EXPECT_EQ(missingCharacters(dejaVuOnly, QStringLiteral(u"名\uE000")),
              QStringLiteral(u"\uE000"));
}

} // namespace

namespace {

// Run alone, this shows the faces are there for the font dialog before anything
// is stamped.
TEST(StampFonts, TheBundledTahomaIsKnownOnceTheEventLoopRuns) {
    // Runs the work queued for the event loop. The test builds no TextFont or Stamper, so it does
    // not itself bring the face in by another route. QFontDatabase needs the application object to
    // exist already.
    QCoreApplication::processEvents();
    EXPECT_TRUE(QFontDatabase::families().contains(QStringLiteral("Tahoma")));
}

} // namespace
