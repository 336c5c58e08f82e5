// The text cell from a face's own tables: VDMX where it lists the size, else the
// Windows ascent and descent scaled to the size; anything malformed falls back.
#include "stamp/TextCell.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QRawFont>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

using namespace pelvaro::stamp;

namespace pelvaro::stamp {
void PrintTo(const TextCell& cell, std::ostream* out) {
    *out << "ascent " << cell.ascent << ", descent " << cell.descent;
}
} // namespace pelvaro::stamp

namespace {

void put16(QByteArray& bytes, qsizetype at, int value) {
    if (bytes.size() < at + 2)
        bytes.resize(at + 2, '\0');
    bytes[at] = char((value >> 8) & 0xFF);
    bytes[at + 1] = char(value & 0xFF);
}

// An OS/2 table of `size` bytes holding only the Windows ascent and descent.
QByteArray os2(int winAscent, int winDescent, qsizetype size = 96) {
    QByteArray table(size, '\0');
    if (size >= 78) {
        put16(table, 74, winAscent);
        put16(table, 76, winDescent);
    }
    return table;
}

struct VdmxRecord {
    int height, yMax, yMin;
};

// One ratio range of a VDMX table and the group it points at, for startsz..endsz.
struct VdmxGroup {
    std::vector<int> ratio; // bCharSet, xRatio, yStartRatio, yEndRatio
    std::vector<VdmxRecord> records;
    int startsz = 8, endsz = 255;
};

// A VDMX table with a ratio range per group, each pointing at its own group.
// The groups are laid out in reverse order, so that a group's place in the
// table is not its range's index.
QByteArray vdmx(const std::vector<VdmxGroup>& groups) {
    const int count = int(groups.size());
    QByteArray table;
    put16(table, 0, 0);
    put16(table, 2, count);
    put16(table, 4, count);
    for (const VdmxGroup& group : groups)
        for (int i = 0; i < 4; ++i)
            table.append(char(group.ratio[std::size_t(i)]));
    const qsizetype offsets = table.size();
    table.resize(offsets + 2 * count, '\0');
    for (int g = count - 1; g >= 0; --g) {
        const VdmxGroup& group = groups[std::size_t(g)];
        const qsizetype start = table.size();
        put16(table, offsets + 2 * g, int(start));
        put16(table, start, int(group.records.size()));
        table.append(char(group.startsz));
        table.append(char(group.endsz));
        for (const VdmxRecord& r : group.records) {
            const qsizetype at = table.size();
            put16(table, at, r.height);
            put16(table, at + 2, r.yMax & 0xFFFF);
            put16(table, at + 4, r.yMin & 0xFFFF);
        }
    }
    return table;
}

// A VDMX table with one ratio range and one group for startsz..endsz.
QByteArray vdmx(std::vector<VdmxRecord> records, int startsz = 8, int endsz = 255,
                std::vector<int> ratio = {0, 0, 0, 0}) {
    return vdmx(std::vector<VdmxGroup>{{std::move(ratio), std::move(records), startsz, endsz}});
}

struct TableCase {
    const char* name;
    QByteArray os2;
    QByteArray vdmx;
    int unitsPerEm;
    int ppem;
    std::optional<TextCell> cell;
};

void PrintTo(const TableCase& row, std::ostream* out) {
    *out << row.name;
}

class CellFromTables : public testing::TestWithParam<TableCase> {};

TEST_P(CellFromTables, GiveTheCellTheFaceDescribes) {
    const TableCase& row = GetParam();
    EXPECT_EQ(cellFromTables(row.os2, row.vdmx, row.unitsPerEm, row.ppem), row.cell);
}

const std::vector<VdmxRecord> kTahomaLike = {{12, 13, -3}, {13, 13, -3}, {40, 42, -9}};
// A group whose record for 40 pixels differs from kTahomaLike's.
const std::vector<VdmxRecord> kOtherFor40 = {{13, 15, -4}, {40, 50, -12}};
const std::vector<int> kAnyRatio = {0, 0, 0, 0}, kSquare = {1, 1, 1, 1}, kWide = {1, 2, 1, 1};

INSTANTIATE_TEST_SUITE_P(
    Rows, CellFromTables,
    testing::Values(
        // 2049 x 13 / 2048 = 13.006, 423 x 13 / 2048 = 2.685.
        TableCase{
            "WindowsAscentScaledToTheNearestPixel", os2(2049, 423), {}, 2048, 13, TextCell{13, 3}},
        TableCase{"HalfAPixelRoundsUp", os2(1500, 500), {}, 1000, 1, TextCell{2, 1}},
        TableCase{"JustBelowHalfRoundsDown", os2(1499, 499), {}, 1000, 1, TextCell{1, 0}},
        TableCase{"VdmxListsTheSize", os2(2049, 423), vdmx(kTahomaLike), 2048, 40, TextCell{42, 9}},
        TableCase{"VdmxWithoutTheSize", os2(2049, 423), vdmx(kTahomaLike), 2048, 14,
                  TextCell{14, 3}},
        TableCase{"VdmxFirstSizeOfItsRange", os2(2049, 423), vdmx({{8, 9, -2}}, 8, 8), 2048, 8,
                  TextCell{9, 2}},
        TableCase{"VdmxRangeEndsBeforeTheSize", os2(2049, 423), vdmx({{9, 11, -2}}, 8, 8), 2048, 9,
                  TextCell{9, 2}},
        TableCase{"VdmxForSquarePixels", os2(2049, 423), vdmx(kTahomaLike, 8, 255, {1, 1, 1, 1}),
                  2048, 40, TextCell{42, 9}},
        TableCase{"VdmxOnlyForWidePixels", os2(2049, 423), vdmx(kTahomaLike, 8, 255, {1, 2, 1, 1}),
                  2048, 40, TextCell{40, 8}},
        TableCase{"VdmxRecordCut", os2(2049, 423), vdmx(kTahomaLike).left(12 + 4 + 6 * 2 + 4), 2048,
                  40, TextCell{40, 8}},
        TableCase{"VdmxGroupPastTheEnd", os2(2049, 423), vdmx(kTahomaLike).left(12), 2048, 13,
                  TextCell{13, 3}},
        TableCase{"VdmxHeaderCut", os2(2049, 423), QByteArray(5, '\0'), 2048, 13, TextCell{13, 3}},
        TableCase{"VdmxSecondRangeForSquarePixels", os2(2049, 423),
                  vdmx({{kWide, kOtherFor40}, {kSquare, kTahomaLike}}), 2048, 40, TextCell{42, 9}},
        TableCase{
            "VdmxThirdRangeForAnyPixels", os2(2049, 423),
            vdmx({{kWide, kOtherFor40}, {{1, 3, 1, 2}, kOtherFor40}, {kAnyRatio, kTahomaLike}}),
            2048, 40, TextCell{42, 9}},
        TableCase{"VdmxFirstMatchingRangeWins", os2(2049, 423),
                  vdmx({{kSquare, kTahomaLike}, {kAnyRatio, kOtherFor40}}), 2048, 40,
                  TextCell{42, 9}},
        TableCase{"VdmxSecondRangeWithoutTheSize", os2(2049, 423),
                  vdmx({{kWide, kOtherFor40}, {kSquare, kTahomaLike, 8, 39}}), 2048, 40,
                  TextCell{40, 8}},
        // "Any ratio" needs all three ratios 0: with only x, or only the y range, 0
        // the range is an ordinary one.
        TableCase{"VdmxRangeWithOnlyTheYRangeZero", os2(2049, 423),
                  vdmx({{{1, 2, 0, 0}, kOtherFor40}, {kSquare, kTahomaLike}}), 2048, 40,
                  TextCell{42, 9}},
        TableCase{"VdmxRangeWithOnlyXZero", os2(2049, 423),
                  vdmx({{{1, 0, 2, 2}, kOtherFor40}, {kSquare, kTahomaLike}}), 2048, 40,
                  TextCell{42, 9}},
        TableCase{"VdmxNoRangeForSquarePixels", os2(2049, 423),
                  vdmx({{kWide, kTahomaLike}, {{1, 3, 2, 2}, kTahomaLike}}), 2048, 40,
                  TextCell{40, 8}},
        // The cell must hold its baseline: each edge above, on and below it.
        TableCase{"VdmxCellAboveItsBaseline", os2(2049, 423), vdmx({{13, -1, -3}}), 2048, 13,
                  TextCell{13, 3}},
        TableCase{"VdmxCellTopOnItsBaseline", os2(2049, 423), vdmx({{13, 0, -3}}), 2048, 13,
                  TextCell{0, 3}},
        TableCase{"VdmxCellTopAboveItsBaseline", os2(2049, 423), vdmx({{13, 1, -3}}), 2048, 13,
                  TextCell{1, 3}},
        TableCase{"VdmxCellBottomBelowItsBaseline", os2(2049, 423), vdmx({{13, 13, -1}}), 2048, 13,
                  TextCell{13, 1}},
        TableCase{"VdmxCellBottomOnItsBaseline", os2(2049, 423), vdmx({{13, 13, 0}}), 2048, 13,
                  TextCell{13, 0}},
        TableCase{"VdmxCellBelowItsBaseline", os2(2049, 423), vdmx({{13, 13, 1}}), 2048, 13,
                  TextCell{13, 3}},
        TableCase{"Os2OfTheShortestVersion", os2(1000, 200, 78), {}, 1000, 10, TextCell{10, 2}},
        TableCase{"Os2CutBeforeTheDescent", os2(1000, 200, 77), {}, 1000, 10, std::nullopt},
        TableCase{"NoOs2", {}, vdmx(kTahomaLike), 2048, 13, std::nullopt},
        TableCase{"NoUnitsPerEm", os2(2049, 423), {}, 0, 13, std::nullopt}),
    [](const testing::TestParamInfo<TableCase>& row) { return std::string(row.param.name); });

// Every cut of a table, and every byte of it set to 0xFF, reads within the bytes
// there are (the sanitizer builds check) and gives either the VDMX record or the
// OS/2 cell.
TEST(CellFromTables, AnyCutOrDamagedVdmxFallsBackOrReadsTheRecord) {
    const QByteArray whole = vdmx(kTahomaLike);
    const std::optional<TextCell> fromVdmx = TextCell{42, 9}, fromOs2 = TextCell{40, 8};
    for (qsizetype size = 0; size <= whole.size(); ++size) {
        const std::optional<TextCell> cell =
            cellFromTables(os2(2049, 423), whole.left(size), 2048, 40);
        EXPECT_TRUE(cell == (size == whole.size() ? fromVdmx : fromOs2)) << "cut at " << size;
    }
    for (qsizetype at = 0; at < whole.size(); ++at) {
        QByteArray damaged = whole;
        damaged[at] = char(0xFF);
        const std::optional<TextCell> cell = cellFromTables(os2(2049, 423), damaged, 2048, 40);
        EXPECT_TRUE(cell && cell->ascent >= 0 && cell->descent >= 0) << "byte " << at;
    }
}

struct TahomaCase {
    const char* name;
    int pixels;
    TextCell cell;
};

void PrintTo(const TahomaCase& row, std::ostream* out) {
    *out << row.name;
}

class BundledTahomaCell : public testing::TestWithParam<TahomaCase> {};

// The values the platform gives the bundled Tahoma, whose VDMX lists 8 to 255 pixels.
TEST_P(BundledTahomaCell, IsThePlatforms) {
    ASSERT_TRUE(QFile::exists(QStringLiteral("/usr/share/wine/fonts/tahoma.ttf")))
        << "scripts/setup.sh installs fonts-wine";
    TextFont font;
    font.pixelHeight = GetParam().pixels;
    EXPECT_EQ(chosenFaceCell(font), GetParam().cell);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, BundledTahomaCell,
    testing::Values(TahomaCase{"Os2Below", 7, {7, 1}}, TahomaCase{"VdmxFirst", 8, {8, 2}},
                    TahomaCase{"Default", 13, {13, 3}}, TahomaCase{"Forty", 40, {42, 9}},
                    TahomaCase{"VdmxLast", 255, {263, 52}}, TahomaCase{"Os2Above", 256, {256, 53}}),
    [](const testing::TestParamInfo<TahomaCase>& row) { return std::string(row.param.name); });

TEST(ChosenFaceCell, ComesFromTheFirstInstalledFaceOfTheChain) {
    TextFont missing;
    missing.family = QStringLiteral("No Such Face");
    TextFont dejaVu;
    dejaVu.family = QStringLiteral("DejaVu Sans");
    // DejaVu Sans: usWinAscent 1901, usWinDescent 483 of 2048, no VDMX.
    EXPECT_EQ(chosenFaceCell(dejaVu), (TextCell{12, 3}));
    EXPECT_EQ(chosenFaceCell(missing), chosenFaceCell(dejaVu));
}

} // namespace
