// The font dialog's sizes: points at the screen's real resolution, every whole
// pixel height in the list at every scale, and a size that comes back unchanged
// when the dialog is confirmed untouched.
#include "app/AppFixtures.h"
#include "app/FontDialog.h"
#include "stamp/TextFont.h"

#include <QComboBox>
#include <QFontComboBox>
#include <QFontMetrics>
#include <QLabel>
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
    const char* text13px; // 13 pixels as the size list shows them
    int listed;           // whole pixel heights in the list: up to 36 points
};

void PrintTo(const ScaleCase& row, std::ostream* out) {
    *out << row.name;
}

app::FontDialogState stateAt(double dpi, int pixels) {
    app::FontDialogState state;
    state.family = "DejaVu Sans";
    state.screenDpi = dpi;
    state.points = pixels * 72.0 / dpi;
    return state;
}

int pixelsOf(double points, double dpi) {
    return int(std::lround(points * dpi / 72));
}

class FontSizesAtScale : public testing::TestWithParam<ScaleCase> {};

TEST_P(FontSizesAtScale, SurviveTheDialogConfirmedUntouched) {
    const ScaleCase& row = GetParam();
    FakeDialogs::Log log;
    FakeDialogs messages(log);
    for (const int pixels : {1, 7, 13, 14, 40, 97, 150}) {
        SCOPED_TRACE(pixels);
        app::FontDialog dialog(stateAt(row.dpi, pixels), messages);
        dialog.accept();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(pixelsOf(dialog.choice().points, row.dpi), pixels);
    }
}

TEST_P(FontSizesAtScale, ListEveryPixelHeight) {
    const ScaleCase& row = GetParam();
    FakeDialogs::Log log;
    FakeDialogs messages(log);
    app::FontDialog dialog(stateAt(row.dpi, 13), messages);
    auto* size = dialog.findChild<QComboBox*>("cmbSize");
    EXPECT_EQ(size->currentText(), QString::fromLatin1(row.text13px));
    ASSERT_EQ(size->count(), row.listed);
    for (int i = 0; i < size->count(); ++i) {
        SCOPED_TRACE(size->itemText(i).toStdString());
        // Picked from the list, each entry gives its own pixel height.
        size->setCurrentIndex(i);
        EXPECT_EQ(pixelsOf(dialog.choice().points, row.dpi), i + 1);
        // And so does its text, typed.
        EXPECT_EQ(pixelsOf(size->itemText(i).toDouble(), row.dpi), i + 1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Scales, FontSizesAtScale,
    testing::Values(ScaleCase{"At100", 96, "9.75", 48}, ScaleCase{"At125", 120, "7.8", 60},
                    ScaleCase{"At150", 144, "6.5", 72}, ScaleCase{"At175", 168, "5.57", 84},
                    ScaleCase{"At200", 192, "4.88", 96}),
    [](const testing::TestParamInfo<ScaleCase>& row) { return std::string(row.param.name); });

struct TypedCase {
    const char* name;
    const char* typed;
    bool accepted;
    int pixels; // at 96 dots per inch, when accepted
};

void PrintTo(const TypedCase& row, std::ostream* out) {
    *out << row.name;
}

class TypedFontSize : public testing::TestWithParam<TypedCase> {};

TEST_P(TypedFontSize, ConvertsAtTheScreensResolution) {
    const TypedCase& row = GetParam();
    FakeDialogs::Log log;
    FakeDialogs messages(log);
    app::FontDialog dialog(stateAt(96, 13), messages);
    dialog.findChild<QComboBox*>("cmbSize")->setEditText(QString::fromLatin1(row.typed));
    dialog.accept();
    EXPECT_EQ(dialog.result() == QDialog::Accepted, row.accepted);
    if (row.accepted) {
        EXPECT_EQ(pixelsOf(dialog.choice().points, 96), row.pixels);
    }
}

INSTANTIATE_TEST_SUITE_P(Typed, TypedFontSize,
                         testing::Values(TypedCase{"WholePoints", "10", true, 13},
                                         TypedCase{"FractionalPoints", "10.5", true, 14},
                                         TypedCase{"SmallestThatGivesAPixel", "0.38", true, 1},
                                         TypedCase{"LargestThatGivesNoPixel", "0.37", false, 0},
                                         TypedCase{"Largest", "1638", true, 2184},
                                         TypedCase{"AboveTheLargest", "1638.01", false, 0},
                                         TypedCase{"Empty", "", false, 0},
                                         TypedCase{"NoNumber", "1.2.3", false, 0}),
                         [](const testing::TestParamInfo<TypedCase>& row) {
                             return std::string(row.param.name);
                         });

// The dialog opened on 13 pixels at 96 dots per inch, with every face registered.
class FontDialogAt96 : public testing::Test {
protected:
    FontDialogAt96() { stamp::registerStampFonts(); }
    FakeDialogs::Log log;
    FakeDialogs messages{log};
    app::FontDialog dialog{stateAt(96, 13), messages};
};

// At the largest listed size the whole sample shows, in the faces most used.
TEST_F(FontDialogAt96, SampleFitsTheLargestListedSize) {
    auto* size = dialog.findChild<QComboBox*>("cmbSize");
    auto* sample = dialog.findChild<QLabel*>("lblSample");
    size->setCurrentIndex(size->count() - 1);
    ASSERT_EQ(size->currentText(), "36");
    for (const char* face : {"Tahoma", "DejaVu Sans", "Noto Sans CJK JP"})
        for (int style = 0; style < 4; ++style) {
            SCOPED_TRACE(std::string(face) + " style " + std::to_string(style));
            dialog.findChild<QFontComboBox*>("cmbFace")->setEditText(face);
            dialog.findChild<QListWidget*>("lstStyle")->setCurrentRow(style);
            const QFontMetrics metrics(sample->font());
            ASSERT_EQ(sample->font().pointSizeF(), 36);
            EXPECT_LE(metrics.horizontalAdvance(sample->text()), sample->contentsRect().width());
            EXPECT_LE(metrics.height(), sample->contentsRect().height());
        }
}

TEST_F(FontDialogAt96, ALatinFaceShowsALatinSample) {
    auto* face = dialog.findChild<QFontComboBox*>("cmbFace");
    // Tahoma also covers Arabic, which Qt would show.
    EXPECT_EQ(face->sampleTextForFont("Tahoma"), "AaBbYyZz");
    EXPECT_EQ(face->sampleTextForFont("Noto Sans CJK JP"), "あア亜Aa");
}

} // namespace
} // namespace pelvaro::test
