#include "stamp/Stamp.h"
#include "picture/Bitmap.h"

#include <gtest/gtest.h>

#include <string>

using pelvaro::picture::Bitmap;
using pelvaro::picture::ColorMasks;
using pelvaro::picture::Rgb;
using namespace pelvaro::stamp;

namespace {

const Rgb kRed{200, 16, 32};
const Rgb kWhite{255, 255, 255};

// A picture of one colour at any depth: indexed ones get a small palette with
// white at index 0, so the fill is all zero bits.
Bitmap plainPicture(std::uint32_t width, std::uint32_t height, int depth,
                    std::optional<ColorMasks> masks = std::nullopt) {
    Bitmap picture(width, height, depth);
    picture.masks = masks;
    if (depth <= 8) {
        picture.palette = {kWhite, {0, 0, 0}, {255, 0, 0}, {0, 0, 255}};
        picture.palette.resize(std::min<std::size_t>(4, std::size_t(1) << depth));
        return picture;
    }
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::size_t i = 0; i < picture.stride(); ++i)
            picture.row(y)[i] = 0xFF;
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

struct DepthCase {
    const char* name;
    int depth;
    std::optional<ColorMasks> masks;
};

class StampAtEveryDepth : public testing::TestWithParam<DepthCase> {};

TEST_P(StampAtEveryDepth, ChangesOnlyTheTextAreaAndKeepsTheModel) {
    const DepthCase& c = GetParam();
    const Bitmap before = plainPicture(120, 60, c.depth, c.masks);
    Bitmap after = before;
    const TextFont font = redFont();
    const Stamper stamper(font);
    stamper.stamp(after, QStringLiteral("Hello"));

    EXPECT_EQ(after.depth(), before.depth());
    EXPECT_EQ(after.palette, before.palette);
    EXPECT_EQ(after.masks, before.masks);

    int changed = 0;
    bool sawTextColour = false;
    for (std::uint32_t y = 0; y < before.height(); ++y) {
        for (std::uint32_t x = 0; x < before.width(); ++x) {
            const Rgb was = before.pixelColor(x, y), now = after.pixelColor(x, y);
            if (was == now)
                continue;
            ++changed;
            EXPECT_GE(int(x), kStampX) << "x " << x << " y " << y;
            EXPECT_GE(int(y), kStampY) << "x " << x << " y " << y;
            EXPECT_LT(int(y), kStampY + stamper.cellHeight()) << "x " << x << " y " << y;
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
    EXPECT_GT(changed, 20);
    EXPECT_TRUE(sawTextColour);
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

    Bitmap empty;
    stampName(empty, QStringLiteral("Name"), redFont());
    EXPECT_TRUE(empty.empty());
}

TEST(Stamp, TextIsClippedToASmallPicture) {
    for (int depth : {1, 4, 8, 16, 24, 32}) {
        SCOPED_TRACE(depth);
        Bitmap tiny = plainPicture(13, 12, depth);
        stampName(tiny, QStringLiteral("A very long name that runs far past the edge"),
                  redFont(40));
        EXPECT_EQ(tiny.width(), 13u);
    }
}

TEST(Stamp, JapaneseNamesRenderThroughFallback) {
    const Bitmap before = plainPicture(200, 60, 24);
    Bitmap after = before;
    stampName(after, QStringLiteral("日本語の名前"), redFont());
    EXPECT_NE(after, before);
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
        EXPECT_NE(styled.coverage, base.coverage);
    }

    TextFont underlined = redFont();
    underlined.underline = true;
    const GlyphMask withLine = Stamper(underlined).render(QStringLiteral("Ink"), true);
    EXPECT_GE(withLine.inkBottom, base.inkBottom);
    EXPECT_LT(withLine.inkLeft, base.inkLeft + 3);
}

TEST(Stamp, ApplyingToABandMatchesTheWholePicture) {
    const Bitmap base = plainPicture(90, 80, 24);
    const Stamper stamper(redFont());
    Bitmap whole = base;
    stamper.stamp(whole, QStringLiteral("Band"));

    const GlyphMask mask = stamper.render(QStringLiteral("Band"), true, 90, 80);
    const int first = mask.inkTop, count = mask.inkBottom - mask.inkTop;
    Bitmap band(90, std::uint32_t(count), 24);
    for (int y = 0; y < count; ++y)
        std::copy_n(base.row(std::uint32_t(first + y)), base.stride(), band.row(std::uint32_t(y)));
    stamper.apply(band, mask, first);
    for (int y = 0; y < count; ++y)
        ASSERT_TRUE(std::equal(band.row(std::uint32_t(y)),
                               band.row(std::uint32_t(y)) + band.stride(),
                               whole.row(std::uint32_t(first + y))))
            << "row " << first + y;
}

} // namespace
