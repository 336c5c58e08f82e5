// The font dialog's sizes: the list a Windows user knows, a typed size kept as
// typed, points converted at the screen's real resolution, and a pixel height
// that comes back unchanged when the dialog is confirmed untouched.
#include "app/AppFixtures.h"
#include "app/FontDialog.h"
#include "stamp/TextFont.h"

#include <QApplication>
#include <QComboBox>
#include <QFontComboBox>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <cmath>
#include <gtest/gtest.h>
#include <ostream>
#include <string>

namespace pelvaro::test {
namespace {

struct ScaleCase {
    const char* name;
    double dpi;           // the screen's real resolution at this scale
    const char* text13px; // 13 pixels, from no chosen size, as the field shows them
    int pixelsFor11pt;    // picked from the list
    int pixelsFor72pt;
};

void PrintTo(const ScaleCase& row, std::ostream* out) {
    *out << row.name;
}

// The dialog as the window opens it on a pixel height that no size was chosen for.
app::FontDialogState stateAt(double dpi, int pixels) {
    app::FontDialogState state;
    state.family = "DejaVu Sans";
    state.screenDpi = dpi;
    state.pixelHeight = pixels;
    state.points = app::FontDialog::nearestHalfPoint(pixels, dpi);
    return state;
}

class FontSizesAtScale : public testing::TestWithParam<ScaleCase> {};

// Whole pixel heights are often no half point (14 pixels at 192 dots per inch
// are 5.25 points): the height is kept, not the shown size converted back.
TEST_P(FontSizesAtScale, SurviveTheDialogConfirmedUntouched) {
    const ScaleCase& row = GetParam();
    FakeDialogs::Log log;
    FakeDialogs messages(log);
    for (const int pixels : {1, 7, 13, 14, 40, 97, 150}) {
        SCOPED_TRACE(pixels);
        app::FontDialog dialog(stateAt(row.dpi, pixels), messages);
        dialog.accept();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(dialog.choice().pixelHeight, pixels);
    }
    EXPECT_TRUE(log.messages.empty());
}

TEST_P(FontSizesAtScale, ListTheSizesAWindowsUserKnows) {
    const ScaleCase& row = GetParam();
    FakeDialogs::Log log;
    FakeDialogs messages(log);
    app::FontDialog dialog(stateAt(row.dpi, 13), messages);
    auto* size = dialog.findChild<QComboBox*>("cmbSize");
    EXPECT_EQ(size->currentText(), QString::fromLatin1(row.text13px));
    QStringList listed;
    for (int i = 0; i < size->count(); ++i)
        listed.append(size->itemText(i));
    EXPECT_EQ(listed, QStringList({"8", "9", "10", "11", "12", "14", "16", "18", "20", "22", "24",
                                   "26", "28", "36", "48", "72"}));
    // Picked, a size converts at the screen's real resolution.
    size->setCurrentIndex(size->findText("11"));
    EXPECT_EQ(dialog.choice().points, 11);
    EXPECT_EQ(dialog.choice().pixelHeight, row.pixelsFor11pt);
    size->setCurrentIndex(size->count() - 1);
    EXPECT_EQ(dialog.choice().points, 72);
    EXPECT_EQ(dialog.choice().pixelHeight, row.pixelsFor72pt);
}

INSTANTIATE_TEST_SUITE_P(
    Scales, FontSizesAtScale,
    testing::Values(ScaleCase{"At100", 96, "10", 15, 96}, ScaleCase{"At125", 120, "8", 18, 120},
                    ScaleCase{"At150", 144, "6.5", 22, 144},
                    ScaleCase{"At175", 168, "5.5", 26, 168}, ScaleCase{"At200", 192, "5", 29, 192}),
    [](const testing::TestParamInfo<ScaleCase>& row) { return std::string(row.param.name); });

struct TypedCase {
    const char* name;
    const char* typed;
    int pixels; // at 96 dots per inch; 0 when refused
};

void PrintTo(const TypedCase& row, std::ostream* out) {
    *out << row.name;
}

class TypedFontSize : public testing::TestWithParam<TypedCase> {};

// Typed key by key, as the user types: the field keeps exactly what was typed.
TEST_P(TypedFontSize, StaysAsTypedAndConvertsAtTheScreensResolution) {
    const TypedCase& row = GetParam();
    FakeDialogs::Log log;
    FakeDialogs messages(log);
    app::FontDialog dialog(stateAt(96, 13), messages);
    auto* size = dialog.findChild<QComboBox*>("cmbSize");
    size->lineEdit()->selectAll();
    const QString typed = QString::fromLatin1(row.typed);
    QKeyEvent erase(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
    QApplication::sendEvent(size->lineEdit(), &erase);
    for (const QChar c : typed) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(size->lineEdit(), &press);
    }
    EXPECT_EQ(size->currentText(), typed);
    dialog.accept();
    EXPECT_EQ(dialog.result() == QDialog::Accepted, row.pixels > 0);
    if (row.pixels > 0) {
        EXPECT_EQ(dialog.choice().points, typed.toDouble());
        EXPECT_EQ(dialog.choice().pixelHeight, row.pixels);
        EXPECT_TRUE(log.messages.empty());
    } else {
        EXPECT_EQ(log.messages,
                  std::vector<QString>{"サイズは 0.5 から 7500 までの数値で指定してください。"});
    }
}

INSTANTIATE_TEST_SUITE_P(
    Typed, TypedFontSize,
    testing::Values(
        TypedCase{"WholePointsBesideAListedHalf", "10", 13},
        TypedCase{"OneDigitOfAListedSize", "1", 1}, TypedCase{"FractionalPoints", "10.5", 14},
        TypedCase{"UnlistedWholePoints", "13", 17}, TypedCase{"SmallestThatGivesAPixel", "0.38", 1},
        TypedCase{"LargestThatGivesNoPixel", "0.37", 0}, TypedCase{"TheLargestListed", "72", 96},
        TypedCase{"AboveTheList", "73", 97}, TypedCase{"Largest", "7500.37", 10000},
        TypedCase{"AboveTheLargest", "7500.38", 0}, TypedCase{"Empty", "", 0}),
    [](const testing::TestParamInfo<TypedCase>& row) { return std::string(row.param.name); });

struct RangeCase {
    const char* name;
    double dpi;
    const char* smallest; // as the message shows them
    const char* largest;
};

void PrintTo(const RangeCase& row, std::ostream* out) {
    *out << row.name;
}

class FontSizeRange : public testing::TestWithParam<RangeCase> {
protected:
    // Whether `points` is taken, and the messages it gave.
    std::pair<bool, std::vector<QString>> typed(double points) {
        FakeDialogs::Log log;
        FakeDialogs messages(log);
        app::FontDialog dialog(stateAt(GetParam().dpi, 13), messages);
        dialog.findChild<QComboBox*>("cmbSize")->setCurrentText(
            app::FontDialog::pointsText(points));
        dialog.accept();
        return {dialog.result() == QDialog::Accepted, log.messages};
    }
};

// The range is told in half points, as the size list shows sizes, and both of
// its ends are taken while the half points beyond them are not.
TEST_P(FontSizeRange, IsToldInHalfPointsThatAreInRange) {
    const RangeCase& row = GetParam();
    const double smallest = QString::fromLatin1(row.smallest).toDouble();
    const double largest = QString::fromLatin1(row.largest).toDouble();
    const auto [tooLarge, told] = typed(largest + 0.5);
    EXPECT_FALSE(tooLarge);
    EXPECT_EQ(told, std::vector<QString>{
                        QStringLiteral("サイズは %1 から %2 までの数値で指定してください。")
                            .arg(row.smallest, row.largest)});
    EXPECT_TRUE(typed(smallest).first);
    EXPECT_TRUE(typed(largest).first);
}

INSTANTIATE_TEST_SUITE_P(
    Screens, FontSizeRange,
    testing::Values(RangeCase{"At72", 72, "0.5", "10000"}, RangeCase{"At96", 96, "0.5", "7500"},
                    RangeCase{"At120", 120, "0.5", "6000"}, RangeCase{"At144", 144, "0.5", "5000"},
                    RangeCase{"At192", 192, "0.5", "3750"}),
    [](const testing::TestParamInfo<RangeCase>& row) { return std::string(row.param.name); });

// The dialog opened on 13 pixels at 96 dots per inch, with every face registered.
class FontDialogAt96 : public testing::Test {
protected:
    FontDialogAt96() { stamp::registerStampFonts(); }
    FakeDialogs::Log log;
    FakeDialogs messages{log};
    app::FontDialog dialog{stateAt(96, 13), messages};
};

// Up to 36 points the whole sample shows, in the faces most used: its ink
// keeps off the sample's edges.
TEST_F(FontDialogAt96, SampleFitsAt36Points) {
    auto* size = dialog.findChild<QComboBox*>("cmbSize");
    auto* sample = dialog.findChild<QLabel*>("lblSample");
    size->setCurrentIndex(size->findText("36"));
    ASSERT_EQ(dialog.choice().pixelHeight, 48);
    for (const char* face : {"Tahoma", "DejaVu Sans", "Noto Sans CJK JP"})
        for (int style = 0; style < 4; ++style) {
            SCOPED_TRACE(std::string(face) + " style " + std::to_string(style));
            dialog.findChild<QFontComboBox*>("cmbFace")->setEditText(face);
            dialog.findChild<QListWidget*>("lstStyle")->setCurrentRow(style);
            const QImage shown = sample->grab().toImage();
            const Ink ink = inkOf(shown, sample->palette().color(QPalette::Window));
            ASSERT_FALSE(ink.box.isEmpty());
            EXPECT_GT(ink.box.left(), 0);
            EXPECT_GT(ink.box.top(), 0);
            EXPECT_LT(ink.box.right(), shown.width() - 1);
            EXPECT_LT(ink.box.bottom(), shown.height() - 1);
        }
}

// Qt lists a family that several foundries make once per foundry, as
// "P052 [urw]" and "P052 [UKWN]" (fonts-urw-base35 has OpenType and Type 1
// files of each face); the list shows it once, as "P052", which draws.
TEST_F(FontDialogAt96, ListsEachFamilyOnceUnderItsOwnName) {
    auto* face = dialog.findChild<QFontComboBox*>("cmbFace");
    QStringList listed;
    for (int i = 0; i < face->count(); ++i)
        listed.append(face->itemText(i));
    QStringList lower;
    for (const QString& name : listed) {
        EXPECT_FALSE(name.endsWith(QLatin1Char(']'))) << name.toStdString();
        EXPECT_FALSE(lower.contains(name.toLower())) << name.toStdString();
        lower.append(name.toLower());
    }
    for (QString family : QFontDatabase::families()) {
        const bool byFoundry = family.endsWith(QLatin1Char(']'));
        family.truncate(byFoundry ? family.lastIndexOf(QLatin1String(" [")) : family.size());
        EXPECT_TRUE(listed.contains(family)) << family.toStdString();
        if (byFoundry) {
            stamp::TextFont font;
            font.family = family;
            EXPECT_EQ(font.faceChain().value(0), family);
        }
    }
    EXPECT_TRUE(listed.contains("Tahoma"));
}

TEST_F(FontDialogAt96, ALatinFaceShowsALatinSample) {
    auto* face = dialog.findChild<QFontComboBox*>("cmbFace");
    // Tahoma also covers Arabic, which Qt would show.
    EXPECT_EQ(face->sampleTextForFont("Tahoma"), "AaBbYyZz");
    EXPECT_EQ(face->sampleTextForFont("Noto Sans CJK JP"), "あア亜Aa");
}

} // namespace
} // namespace pelvaro::test
