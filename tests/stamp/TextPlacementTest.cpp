// Where the text lands and how heavy it is, in the values the platform gives the
// bundled Tahoma: its cell from usWinAscent or VDMX, a bold that is bold, no
// kerning, and the exact bytes of one stamped name.
#include "stamp/Stamp.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFontMetrics>
#include <QRawFont>
#include <algorithm>
#include <ostream>
#include <string>

using pelvaro::picture::Bitmap;
using namespace pelvaro::stamp;

namespace {

TextFont tahoma(int pixels, bool bold = false) {
    TextFont font;
    font.pixelHeight = pixels;
    font.bold = bold;
    font.color = {0, 0, 0};
    return font;
}

long long inkSum(const GlyphMask& mask) {
    long long sum = 0;
    for (const std::uint8_t c : mask.coverage)
        sum += c;
    return sum;
}

TEST(TextPlacement, CapitalHSitsOnTheBaselineBelowTheCellTop) {
    const Stamper at13(tahoma(13));
    EXPECT_EQ(at13.baseline(), 23);
    for (const bool smooth : {true, false}) {
        SCOPED_TRACE(smooth ? "smoothed" : "plain");
        const GlyphMask h = at13.render(QStringLiteral("H"), smooth);
        EXPECT_EQ(h.inkTop, 14);
        EXPECT_EQ(h.inkBottom, 23); // rows 14 to 22
    }
    const Stamper at40(tahoma(40));
    EXPECT_EQ(at40.baseline(), 52);
    EXPECT_EQ(at40.render(QStringLiteral("H"), true).inkBottom - 1, 51);
}

struct TallCase {
    const char* name;
    QString text;
    int pixels;
};

void PrintTo(const TallCase& row, std::ostream* out) {
    *out << row.name;
}

class NoInkAboveTheCell : public testing::TestWithParam<TallCase> {};

// Accents and the Japanese fallback stay inside the cell, so a large name is not
// cut at the picture's top edge.
TEST_P(NoInkAboveTheCell, ForTallCharacters) {
    const TallCase& row = GetParam();
    const TextFont font = tahoma(row.pixels);
    ASSERT_EQ(missingCharacters(font, row.text), QString());
    for (const bool smooth : {true, false}) {
        SCOPED_TRACE(smooth ? "smoothed" : "plain");
        const GlyphMask mask = Stamper(font).render(row.text, smooth);
        ASSERT_TRUE(mask.hasInk());
        EXPECT_GE(mask.inkTop, kStampY);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, NoInkAboveTheCell,
    testing::Values(TallCase{"AccentsAt13", QStringLiteral(u"ÉÅ"), 13},
                    TallCase{"AccentsAt60", QStringLiteral(u"ÉÅ"), 60},
                    TallCase{"AccentsAt150", QStringLiteral(u"ÉÅ"), 150},
                    TallCase{"JapaneseAt13", QStringLiteral(u"山田アイウ"), 13},
                    TallCase{"JapaneseAt60", QStringLiteral(u"山田アイウ"), 60},
                    TallCase{"JapaneseAt150", QStringLiteral(u"山田アイウ"), 150},
                    TallCase{"MixedAt150", QStringLiteral(u"ÉÅ 山田アイウ"), 150}),
    [](const testing::TestParamInfo<TallCase>& row) { return std::string(row.param.name); });

TEST(TextPlacement, FallbackGlyphsShareTheChosenFacesBaseline) {
    // 田 comes from Noto Sans CJK JP, and lies as far below Tahoma's baseline as
    // below Noto's own, with or without Latin text before it.
    const Stamper stamper(tahoma(40));
    TextFont noto = tahoma(40);
    noto.family = QStringLiteral("Noto Sans CJK JP");
    const Stamper direct(noto);
    const GlyphMask alone = stamper.render(QStringLiteral(u"田"), true);
    const GlyphMask mixed = stamper.render(QStringLiteral(u"H田"), true);
    const GlyphMask own = direct.render(QStringLiteral(u"田"), true);
    EXPECT_NE(direct.baseline(), stamper.baseline());
    EXPECT_EQ(alone.inkBottom - stamper.baseline(), own.inkBottom - direct.baseline());
    EXPECT_EQ(mixed.inkBottom, alone.inkBottom);
}

class BoldInk : public testing::TestWithParam<int> {};

TEST_P(BoldInk, IsHeavierThanRegular) {
    const QString text = QStringLiteral("Hello World Bold 123");
    const GlyphMask regularMask = Stamper(tahoma(GetParam())).render(text, true);
    const GlyphMask boldMask = Stamper(tahoma(GetParam(), true)).render(text, true);
    const long long regular = inkSum(regularMask), bold = inkSum(boldMask);
    // Bold letters also take more room: at least a pixel more each.
    EXPECT_GE(boldMask.inkRight - regularMask.inkRight, text.size() - 1);
    RecordProperty("ratio", std::to_string(double(bold) / double(regular)));
    EXPECT_GE(double(bold), 1.15 * double(regular)) << bold << " against " << regular;
}

// Qt draws 64 pixels and more as outlines rather than from its glyph cache.
INSTANTIATE_TEST_SUITE_P(Pixels, BoldInk, testing::Values(13, 40, 63, 64, 150));

struct BoldAdvanceCase {
    int pixels;
    int extra; // pixels added to each character's advance
};

void PrintTo(const BoldAdvanceCase& row, std::ostream* out) {
    *out << row.pixels << " px";
}

class BoldAdvance : public testing::TestWithParam<BoldAdvanceCase> {};

// The synthesised bold lengthens each character's advance by a 24th of the em,
// rounded to the nearest pixel, halves up. Measured on the ink: the last of n
// equal letters lies (n - 1) advances right of the first, in bold and regular.
TEST_P(BoldAdvance, IsA24thOfTheEmPerCharacter) {
    const BoldAdvanceCase& row = GetParam();
    const auto span = [&](bool bold, const QString& text) {
        const GlyphMask mask = Stamper(tahoma(row.pixels, bold)).render(text, true);
        return mask.inkRight - mask.inkLeft;
    };
    for (const QString& letter : {QStringLiteral("H"), QStringLiteral("l")}) {
        SCOPED_TRACE(letter.toStdString());
        const QString five = letter.repeated(5);
        const int bold = span(true, five) - span(true, letter);
        const int regular = span(false, five) - span(false, letter);
        EXPECT_EQ(bold - regular, 4 * row.extra) << "bold " << bold << ", regular " << regular;
    }
    // A space has an advance, so it takes the extra too.
    const int boldGap = span(true, QStringLiteral("H H")) - span(true, QStringLiteral("HH"));
    const int regularGap = span(false, QStringLiteral("H H")) - span(false, QStringLiteral("HH"));
    EXPECT_EQ(boldGap - regularGap, row.extra);
}

// 64 px and above are drawn as outlines and emboldened here; below, by Qt.
// 64 / 24 = 2.67, 80 / 24 = 3.33, 84 / 24 = 3.5, 150 / 24 = 6.25.
INSTANTIATE_TEST_SUITE_P(Pixels, BoldAdvance,
                         testing::Values(BoldAdvanceCase{63, 3}, BoldAdvanceCase{64, 3},
                                         BoldAdvanceCase{80, 3}, BoldAdvanceCase{84, 4},
                                         BoldAdvanceCase{150, 6}),
                         [](const testing::TestParamInfo<BoldAdvanceCase>& row) {
                             return std::to_string(row.param.pixels);
                         });

TEST(BoldInk, AFaceWithARealBoldFileKeepsIt) {
    TextFont dejaVu = tahoma(20, true);
    dejaVu.family = QStringLiteral("DejaVu Sans");
    EXPECT_EQ(QRawFont::fromFont(dejaVu.toQFont(true)).styleName(), QStringLiteral("Bold"));
}

// Tahoma has no italic file: its italic is the regular outlines slanted, so the
// top of a stem lies right of its foot.
TEST(ItalicInk, IsSlantedWithoutAnItalicFile) {
    TextFont italic = tahoma(40);
    italic.italic = true;
    const GlyphMask mask = Stamper(italic).render(QStringLiteral("l"), false);
    ASSERT_TRUE(mask.hasInk());
    const auto firstInkColumn = [&mask](int y) {
        for (int x = 0; x < mask.width; ++x)
            if (mask.coverage[std::size_t((y - mask.top) * mask.width + x)])
                return mask.left + x;
        return -1;
    };
    EXPECT_GE(firstInkColumn(mask.inkTop) - firstInkColumn(mask.inkBottom - 1), 4);
}

TEST(Kerning, IsNotApplied) {
    // "AV" is a pair the face kerns: with kerning, the pair is narrower than its letters.
    TextFont font = tahoma(40);
    QFont kerned = font.toQFont(true);
    kerned.setKerning(true);
    const QFontMetrics metrics(kerned);
    const int advanceA = metrics.horizontalAdvance(QStringLiteral("A"));
    ASSERT_LT(metrics.horizontalAdvance(QStringLiteral("AV")),
              advanceA + metrics.horizontalAdvance(QStringLiteral("V")));

    const Stamper stamper(font);
    const GlyphMask pair = stamper.render(QStringLiteral("AV"), true);
    const GlyphMask v = stamper.render(QStringLiteral("V"), true);
    EXPECT_EQ(pair.inkRight, v.inkRight + advanceA);
}

// One 24-bit name, byte for byte: any change of cell, face, hinting, smoothing or
// colour blending (one level on an edge pixel) changes this checksum.
// The colour is chosen so that, on this grey, each channel has an edge pixel whose
// blend lies exactly between two levels (colour x alpha + 128 x (255 - alpha) is
// 127 more than a multiple of 255 at alphas 62, 97 and 109).
TEST(StampedBytes, OfOneColouredNameOnGrey) {
    Bitmap picture(40, 24, 24);
    for (std::uint32_t y = 0; y < picture.height(); ++y)
        std::fill_n(picture.row(y), picture.stride(), std::uint8_t(128));
    TextFont font = tahoma(13);
    font.color = {19, 174, 66};
    stampName(picture, QStringLiteral("Ag"), font);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (std::uint32_t y = 0; y < picture.height(); ++y)
        hash.addData(QByteArrayView(reinterpret_cast<const char*>(picture.row(y)), 40 * 3));
    EXPECT_EQ(hash.result().toHex().toStdString(),
              "2ec0fe031ca5c4e0e3cf88fb48f2d447a4ef44e62ea23bd3ba5edb3be9295688");
}

} // namespace
