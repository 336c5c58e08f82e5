// Bold and italic reach every face of the face chain at every size: a Japanese
// name in the default Tahoma is drawn by the fallback Noto Sans CJK JP, which
// takes its own bold file, and its synthesised italic as Tahoma does.
#include "stamp/Stamp.h"

#include <gtest/gtest.h>

#include <QString>
#include <QThread>
#include <memory>
#include <numeric>
#include <ostream>

using namespace pelvaro::stamp;

namespace {

long long inkAmount(const GlyphMask& mask) {
    return std::accumulate(mask.coverage.begin(), mask.coverage.end(), 0LL);
}

// How far the ink's top half sits right of its bottom half, per row of half
// the ink's height: about 0 for upright Latin, and more for a slanted face.
double lean(const GlyphMask& mask) {
    double weightedX[2] = {0, 0}, weight[2] = {0, 0};
    const int middle = (mask.inkTop + mask.inkBottom) / 2;
    for (int y = mask.inkTop; y < mask.inkBottom; ++y)
        for (int x = mask.inkLeft; x < mask.inkRight; ++x) {
            const double a =
                mask.coverage[std::size_t((y - mask.top) * mask.width + (x - mask.left))];
            weightedX[y < middle] += a * x;
            weight[y < middle] += a;
        }
    return (weightedX[1] / weight[1] - weightedX[0] / weight[0]) /
           ((mask.inkBottom - mask.inkTop) / 2.0);
}

struct SizeRow {
    const char* name;
    const char* text;
    int pixelHeight;
    bool smooth;
};

void PrintTo(const SizeRow& row, std::ostream* out) {
    *out << row.name;
}

class StyleAtEverySize : public testing::TestWithParam<SizeRow> {
protected:
    GlyphMask render(bool bold, bool italic) const {
        TextFont font;
        font.pixelHeight = GetParam().pixelHeight;
        font.bold = bold;
        font.italic = italic;
        return Stamper(font).render(QString::fromUtf8(GetParam().text), GetParam().smooth);
    }
};

// Regular Noto Sans CJK JP emboldened by Qt gives 1.00 times the ink at outline
// sizes (64 pixels and more); its bold file gives about 1.5 at every size.
TEST_P(StyleAtEverySize, BoldGivesMoreInk) {
    const double ratio = double(inkAmount(render(true, false))) / inkAmount(render(false, false));
    EXPECT_GT(ratio, 1.3);
    EXPECT_LT(ratio, 2.0);
}

TEST_P(StyleAtEverySize, ItalicLeans) {
    EXPECT_GT(lean(render(false, true)) - lean(render(false, false)), 0.12);
}

INSTANTIATE_TEST_SUITE_P(Names, StyleAtEverySize,
                         testing::Values(SizeRow{"KanjiAt13", "山田", 13, true},
                                         SizeRow{"KanjiAt40", "山田", 40, true},
                                         SizeRow{"KanjiAt63LastGlyphCacheSize", "山田", 63, true},
                                         SizeRow{"KanjiAt64FirstOutlineSize", "山田", 64, true},
                                         SizeRow{"KanjiAt96", "山田", 96, true},
                                         SizeRow{"KanjiAt128", "山田", 128, true},
                                         SizeRow{"KanaAt128", "やまだ", 128, true},
                                         SizeRow{"KanjiAt96Unsmoothed", "山田", 96, false},
                                         SizeRow{"LatinAt96", "Yamada", 96, true},
                                         SizeRow{"LatinAndKanjiAt96", "Yamada山田", 96, true}),
                         [](const testing::TestParamInfo<SizeRow>& row) {
                             return std::string(row.param.name);
                         });

// In a mixed name each face keeps its place: the Latin part is drawn as when
// it stands alone, and the kanji follow it.
TEST(StyleAcrossFaces, TheChosenFacesPartIsDrawnAsAlone) {
    TextFont font;
    font.pixelHeight = 96;
    font.bold = true;
    const Stamper stamper(font);
    const GlyphMask latin = stamper.render(QStringLiteral("Ab"), true);
    const GlyphMask mixed = stamper.render(QStringLiteral("Ab山田"), true);
    ASSERT_TRUE(latin.hasInk());
    ASSERT_EQ(mixed.left, latin.left);
    EXPECT_GT(mixed.inkRight, latin.inkRight + 2 * 80);
    // Up to the kanji, the same pixels.
    const int kanjiStart = latin.inkRight;
    for (int y = latin.inkTop; y < latin.inkBottom; ++y)
        for (int x = latin.inkLeft; x < kanjiStart - 8; ++x)
            ASSERT_EQ(mixed.coverage[std::size_t((y - mixed.top) * mixed.width + (x - mixed.left))],
                      latin.coverage[std::size_t((y - latin.top) * latin.width + (x - latin.left))])
                << x << "," << y;
}

// A fallback face draws its characters as when it is the chosen face, a
// character outside the basic plane (𠮷, a surrogate pair) too, only on the
// chosen face's baseline.
TEST(StyleAcrossFaces, AFallbackCharacterIsDrawnAsByItsOwnFace) {
    for (const QString& name : {QStringLiteral(u"𠮷"), QStringLiteral(u"田")}) {
        SCOPED_TRACE(name.toStdString());
        TextFont viaFallback;
        viaFallback.pixelHeight = 96;
        viaFallback.bold = true;
        TextFont direct = viaFallback;
        direct.family = QStringLiteral("Noto Sans CJK JP");
        const GlyphMask a = Stamper(viaFallback).render(name, true);
        const GlyphMask b = Stamper(direct).render(name, true);
        ASSERT_TRUE(a.hasInk() && b.hasInk());
        ASSERT_EQ(a.inkRight - a.inkLeft, b.inkRight - b.inkLeft);
        ASSERT_EQ(a.inkBottom - a.inkTop, b.inkBottom - b.inkTop);
        const int shiftX = b.inkLeft - a.inkLeft, shiftY = b.inkTop - a.inkTop;
        int differing = 0;
        for (int y = a.inkTop; y < a.inkBottom; ++y)
            for (int x = a.inkLeft; x < a.inkRight; ++x)
                differing +=
                    a.coverage[std::size_t((y - a.top) * a.width + (x - a.left))] !=
                    b.coverage[std::size_t((y + shiftY - b.top) * b.width + (x + shiftX - b.left))];
        EXPECT_EQ(differing, 0);
    }
}

// Underline and strike-out run under and through the whole of a bold mixed
// name, as one line each, whichever face draws the part they cross.
TEST(StyleAcrossFaces, TheLinesCrossEveryFace) {
    TextFont bold;
    bold.pixelHeight = 64;
    bold.bold = true;
    const QString name = QStringLiteral(u"Ab山田");
    const GlyphMask plain = Stamper(bold).render(name, true);
    // The rows fully inked across the glyphs' width, which only a line gives.
    const auto fullRows = [&](const GlyphMask& mask) {
        std::vector<int> rows;
        for (int y = mask.inkTop; y < mask.inkBottom; ++y) {
            bool full = true;
            for (int x = plain.inkLeft + 2; x < plain.inkRight - 2 && full; ++x)
                full =
                    mask.coverage[std::size_t((y - mask.top) * mask.width + (x - mask.left))] > 200;
            if (full)
                rows.push_back(y);
        }
        return rows;
    };
    EXPECT_TRUE(fullRows(plain).empty());
    for (const bool strikeOut : {false, true}) {
        SCOPED_TRACE(strikeOut ? "strike-out" : "underline");
        TextFont lined = bold;
        lined.underline = !strikeOut;
        lined.strikeOut = strikeOut;
        const Stamper stamper(lined);
        const std::vector<int> rows = fullRows(stamper.render(name, true));
        ASSERT_FALSE(rows.empty());
        EXPECT_LE(rows.back() - rows.front(), 6); // one line, a few pixels thick
        if (strikeOut)
            EXPECT_LT(rows.back(), stamper.baseline());
        else
            EXPECT_GE(rows.front(), stamper.baseline());
    }
}

// The same inputs give the same pixels, from any thread.
TEST(StyleAcrossFaces, ABoldJapaneseNameIsTheSameOnAnotherThread) {
    TextFont font;
    font.pixelHeight = 96;
    font.bold = true;
    const QString name = QStringLiteral("山田 Taro");
    const GlyphMask here = Stamper(font).render(name, true);
    GlyphMask there;
    // A thread Qt knows, as the program's workers are: Qt tidies a thread's
    // font engines when it ends, which it cannot do for one it did not make.
    std::unique_ptr<QThread> thread(
        QThread::create([&] { there = Stamper(font).render(name, true); }));
    thread->start();
    thread->wait();
    EXPECT_EQ(there.coverage, here.coverage);
}

} // namespace
