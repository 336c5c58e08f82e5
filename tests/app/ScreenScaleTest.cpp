// What depends on the screen's scale: the preview draws one picture pixel to one
// device pixel, and points become pixels at the screen's real resolution. Run
// once as it comes (scale 1) and again under QT_SCALE_FACTOR 1.25, 1.5, 1.75 and 2.
#include "app/AppFixtures.h"
#include "app/FontDialog.h"
#include "stamp/Stamp.h"
#include "support/TestData.h"

#include <QAbstractButton>
#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFontInfo>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTextBlock>
#include <QTextLayout>
#include <gtest/gtest.h>

namespace pelvaro::test {
namespace {

struct AtScale {
    double ratio;         // device pixels per logical pixel
    double pointsFor13px; // 13 pixels shown in the font dialog: the nearest half point
    int pixelsFor10pt;    // 10 points chosen in the font dialog
    QSize paintBox;       // logical size of the box for a 101 x 61 picture
};

// The screen is 96 logical dots per inch at every scale: 96 to 192 real ones.
const AtScale kScales[] = {
    {1.0, 10, 13, {101, 61}},  // 9.75 points; 13.3 px
    {1.25, 8, 17, {81, 49}},   // 7.8 points; 16.7 px
    {1.5, 6.5, 20, {68, 41}},  // 6.5 points; 20 px
    {1.75, 5.5, 23, {58, 35}}, // 5.57 points; 23.3 px
    {2.0, 5, 27, {51, 31}},    // 4.875 points; 26.7 px
};

const AtScale& currentScale() {
    const qreal ratio = QGuiApplication::primaryScreen()->devicePixelRatio();
    for (const AtScale& scale : kScales)
        if (std::abs(scale.ratio - ratio) < 1e-6)
            return scale;
    ADD_FAILURE() << "no expectations for a device pixel ratio of " << ratio;
    return kScales[0];
}

TEST(AtScreenScale, FontSizesConvertAtTheScreensRealResolution) {
    const AtScale& scale = currentScale();
    const double dpi = 96 * scale.ratio;
    WindowUnderTest t;
    ASSERT_EQ(t.window.textFont().pixelHeight, 13);
    t.child<QPushButton>("btnFont")->click(); // cancelled
    ASSERT_EQ(t.log.fontRequests.size(), 1u);
    EXPECT_DOUBLE_EQ(t.log.fontRequests[0].points, scale.pointsFor13px);
    EXPECT_DOUBLE_EQ(t.log.fontRequests[0].screenDpi, dpi);

    app::FontDialogState ten = t.log.fontRequests[0];
    ten.points = 10;
    t.chooseFont(ten);
    EXPECT_EQ(t.window.textFont().pixelHeight, scale.pixelsFor10pt);
    // And back: the dialog opens on the size chosen.
    t.child<QPushButton>("btnFont")->click();
    ASSERT_EQ(t.log.fontRequests.size(), 3u);
    EXPECT_EQ(t.log.fontRequests[2].points, 10);
    EXPECT_EQ(t.log.fontRequests[2].pixelHeight, scale.pixelsFor10pt);
}

// A size typed in the real dialog comes back as typed when it is opened again,
// and confirming it then untouched keeps the pixel height.
TEST(AtScreenScale, TheFontDialogReopensOnTheSizeTyped) {
    for (const char* typed : {"11", "14", "20", "10.5", "100"}) {
        SCOPED_TRACE(typed);
        WindowUnderTest t;
        t.child<QPushButton>("btnFont")->click(); // cancelled, to see the request
        FakeDialogs::Log log;
        FakeDialogs messages(log);
        {
            app::FontDialog dialog(t.log.fontRequests.back(), messages);
            dialog.findChild<QComboBox*>("cmbSize")->setEditText(typed);
            dialog.accept();
            ASSERT_EQ(dialog.result(), QDialog::Accepted);
            t.chooseFont(dialog.choice());
        }
        const int pixels = t.window.textFont().pixelHeight;
        EXPECT_EQ(pixels, std::lround(QString(typed).toDouble() * 96 * currentScale().ratio / 72));
        t.child<QPushButton>("btnFont")->click();
        app::FontDialog reopened(t.log.fontRequests.back(), messages);
        EXPECT_EQ(reopened.findChild<QComboBox*>("cmbSize")->currentText(), typed);
        reopened.accept();
        t.chooseFont(reopened.choice());
        EXPECT_EQ(t.window.textFont().pixelHeight, pixels);
    }
}

// The font dialog's sample is the stamp's drawing at the chosen pixel height:
// as wide and as heavy as in the files, bold included.
TEST(AtScreenScale, TheFontSampleIsDrawnAsTheFilesAre) {
    stamp::registerStampFonts();
    WindowUnderTest t;
    t.child<QPushButton>("btnFont")->click(); // cancelled, to see the request
    FakeDialogs::Log log;
    FakeDialogs messages(log);
    app::FontDialog dialog(t.log.fontRequests.back(), messages);
    dialog.show();
    dialog.findChild<QListWidget*>("lstStyle")->setCurrentRow(2); // 太字
    auto* size = dialog.findChild<QComboBox*>("cmbSize");
    size->setCurrentIndex(size->findText("24"));
    const app::FontDialogState chosen = dialog.choice();
    ASSERT_EQ(chosen.family, "Tahoma");
    ASSERT_TRUE(chosen.bold);
    ASSERT_EQ(chosen.pixelHeight, std::lround(24 * 96 * currentScale().ratio / 72));

    auto* sample = dialog.findChild<QLabel*>("lblSample");
    const QColor background = sample->palette().color(QPalette::Window);
    const Ink shown = inkOf(sample->grab().toImage(), background);

    stamp::TextFont font;
    font.family = chosen.family;
    font.pixelHeight = chosen.pixelHeight;
    font.bold = true;
    font.color = chosen.color;
    picture::Bitmap file(1200, 400, 24);
    for (std::uint32_t y = 0; y < file.height(); ++y)
        for (std::uint32_t x = 0; x < file.width(); ++x) {
            file.row(y)[3 * x] = std::uint8_t(background.blue());
            file.row(y)[3 * x + 1] = std::uint8_t(background.green());
            file.row(y)[3 * x + 2] = std::uint8_t(background.red());
        }
    stamp::stampName(file, app::FontDialog::kSampleText, font);
    QImage fileImage(int(file.width()), int(file.height()), QImage::Format_RGB32);
    for (std::uint32_t y = 0; y < file.height(); ++y)
        for (std::uint32_t x = 0; x < file.width(); ++x) {
            const picture::Rgb c = file.pixelColor(x, y);
            fileImage.setPixel(int(x), int(y), qRgb(c.r, c.g, c.b));
        }
    const Ink stamped = inkOf(fileImage, background);
    ASSERT_GT(stamped.amount, 0);
    EXPECT_EQ(shown.box.size(), stamped.box.size());
    EXPECT_EQ(shown.amount, stamped.amount);
}

// The real dialog, opened on what the window asks and confirmed untouched, gives
// the window back the same pixel height.
TEST(AtScreenScale, TheFontDialogConfirmedUntouchedKeepsThePixelHeight) {
    for (const int pixels : {13, 14}) {
        SCOPED_TRACE(pixels);
        WindowUnderTest t;
        app::FontDialogState start;
        start.family = "DejaVu Sans";
        start.screenDpi = 96 * currentScale().ratio;
        start.points = pixels * 72.0 / start.screenDpi;
        t.chooseFont(start);
        ASSERT_EQ(t.window.textFont().pixelHeight, pixels);
        t.child<QPushButton>("btnFont")->click(); // cancelled, to see the request
        const app::FontDialogState asked = t.log.fontRequests.back();
        FakeDialogs::Log log;
        FakeDialogs messages(log);
        app::FontDialog dialog(asked, messages);
        dialog.accept();
        ASSERT_EQ(dialog.result(), QDialog::Accepted);
        t.chooseFont(dialog.choice());
        EXPECT_EQ(t.window.textFont().pixelHeight, pixels);
    }
}

TEST(AtScreenScale, ThePreviewDrawsOnePicturePixelToOneDevicePixel) {
    const AtScale& scale = currentScale();
    TempDir dir;
    writeBytes(dir / "base.bmp", patternBmp(101, 61, 24));
    WindowUnderTest t;
    t.load((dir / "base.bmp").string());
    ASSERT_TRUE(t.log.errors.empty());
    app::FontDialogState font;
    font.family = "DejaVu Sans";
    font.points = 12;
    font.color = {250, 10, 10};
    font.colorChanged = true;
    t.chooseFont(font);
    t.typeNames("Name");
    EXPECT_EQ(t.child<QWidget>("pbxTestImage")->size(), scale.paintBox);

    const QImage shown = t.preview(); // in device pixels
    ASSERT_GE(shown.width(), 101);
    ASSERT_GE(shown.height(), 61);
    picture::Bitmap expected = t.window.originalImage();
    stamp::stampName(expected, "Name", t.window.textFont());
    int differing = 0;
    for (int y = 0; y < 61; ++y)
        for (int x = 0; x < 101; ++x) {
            const picture::Rgb c = expected.pixelColor(std::uint32_t(x), std::uint32_t(y));
            differing += shown.pixel(x, y) != qRgb(c.r, c.g, c.b);
        }
    EXPECT_EQ(differing, 0);
}

std::string shown(const QRect& r) {
    return std::to_string(r.width()) + "x" + std::to_string(r.height()) + " at " +
           std::to_string(r.x()) + "," + std::to_string(r.y());
}

// The names list: lines of Latin and of Japanese are equally tall (one face
// draws both), and its right edge shows a border beside the scroll bar at
// every scale.
TEST(AtScreenScale, TheNamesListHasEvenLinesAndARightBorder) {
    WindowUnderTest t;
    t.typeNames(
        QStringLiteral("Alice\n山田太郎\nｶﾀｶﾅ\nЖанна\n田中 一郎\nÜnïcode\nカタカナ ひらがな\nBob"));
    auto* list = t.child<QPlainTextEdit>("memNames");
    // Each block is one line; the last block's box also holds the bottom margin.
    const auto heightOf = [list](const QTextBlock& line) {
        list->document()->documentLayout()->blockBoundingRect(line); // lays it out
        return line.layout()->lineAt(0).height();
    };
    const qreal latin = heightOf(list->document()->firstBlock());
    for (QTextBlock line = list->document()->firstBlock(); line.isValid(); line = line.next()) {
        EXPECT_EQ(heightOf(line), latin) << line.text().toStdString();
    }
    EXPECT_GE(latin, QFontMetricsF(list->font()).height());

    // The last device pixels of the list, halfway down: the border is darker
    // than the window and than the scroll bar's track.
    const QImage shown = list->grab().toImage();
    const int y = shown.height() / 2;
    int darkest = 255;
    for (int x = shown.width() - 3; x < shown.width(); ++x)
        darkest = std::min(darkest, qGray(shown.pixel(x, y)));
    EXPECT_LT(darkest, qGray(list->palette().color(QPalette::Window).darker(120).rgb()));
}

// A Japanese default font has a full-width average character, twice a Latin
// one; the open dialog and its buttons must stay on the screen with it too.
TEST(AtScreenScale, TheOpenDialogFitsTheScreensAvailableArea) {
    struct Row {
        const char* what;
        QString family; // empty: the default font
        int points;
    };
    const Row rows[] = {
        {"the default font", QString(), 0},
        {"Noto Sans CJK JP at 9 points", QStringLiteral("Noto Sans CJK JP"), 9},
        {"Noto Sans CJK JP at 11 points", QStringLiteral("Noto Sans CJK JP"), 11},
    };
    const QFont saved = QApplication::font();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        if (!row.family.isEmpty()) {
            QFont font(row.family);
            font.setPointSize(row.points);
            ASSERT_EQ(QFontInfo(font).family(), row.family);
            QApplication::setFont(font);
        }
        inspectOpenDialog([&](QFileDialog* dialog) {
            // The frame's own position is the window manager's; its size must fit.
            const QRect room = dialog->screen()->availableGeometry();
            EXPECT_TRUE(room.contains(dialog->geometry()))
                << "dialog " << shown(dialog->geometry()) << ", room " << shown(room);
            EXPECT_LE(dialog->frameGeometry().width(), room.width());
            EXPECT_LE(dialog->frameGeometry().height(), room.height());
            auto* box = dialog->findChild<QDialogButtonBox*>("buttonBox");
            ASSERT_NE(box, nullptr);
            ASSERT_EQ(box->buttons().size(), 2); // 開く and キャンセル
            for (const QAbstractButton* button : box->buttons()) {
                const QRect on(button->mapToGlobal(QPoint(0, 0)), button->size());
                EXPECT_TRUE(button->isVisible());
                EXPECT_TRUE(room.contains(on)) << button->text().toStdString() << " " << shown(on);
            }
        });
        QApplication::setFont(saved);
    }
}

} // namespace
} // namespace pelvaro::test
