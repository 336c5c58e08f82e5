// What the paint box shows: the base picture with line 0 stamped at (10, 10),
// the same pixels as the file written for that name.
#include "app/AppFixtures.h"
#include "app/FontDialog.h"
#include "app/PreviewImage.h"
#include "picture/Load.h"
#include "stamp/Stamp.h"
#include "support/TestData.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontComboBox>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QScrollArea>
#include <QScrollBar>
#include <gtest/gtest.h>

namespace pelvaro::test {
namespace {

// The copy into Qt's image takes the rows and columns asked for, each pixel's
// own colour (a swapped red and blue, or a column off by one, shows here).
TEST(CopyRowsToImage, TakesTheRowsAndColumnsAskedFor) {
    // Red tells the column and green the row, so each pixel of the source has its own colour and
    // names its place: (3, 2) holds {31, 102, 7}. The largest values, 31 and 102, fit in a byte.
    picture::Bitmap from(4, 3, 24);
    for (std::uint32_t y = 0; y < 3; ++y)
        for (std::uint32_t x = 0; x < 4; ++x)
            from.setPlainColor(x, y, {std::uint8_t(10 * x + 1), std::uint8_t(100 + y), 7});
    QImage image(2, 2, QImage::Format_RGB32);
    // Blue is 7 in every source pixel, so a pixel the copy left out stays black and cannot match.
    image.fill(Qt::black);
    app::copyRowsToImage(from, 1, 2, image, 0, 2);
    // The image's corner comes from column 2, row 1 of the source: (0, 0) must be {21, 101, 7} and
    // (1, 1) must be {31, 102, 7}.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
            EXPECT_EQ(image.pixel(x, y), qRgb(10 * (x + 2) + 1, 100 + y + 1, 7)) << x << "," << y;
}

// How many pixels of `shown`, from (offsetX, offsetY) of the picture on, differ from `picture`.
int differingPixels(const QImage& shown, const picture::Bitmap& picture, int offsetX = 0,
                    int offsetY = 0) {
    int differing = 0;
    // Only the part both pictures cover is compared, and pixels outside it count as no difference.
    // A result of 0 therefore says nothing about the sizes, which a test has to check by itself.
    for (int y = 0; y < shown.height() && y + offsetY < int(picture.height()); ++y)
        for (int x = 0; x < shown.width() && x + offsetX < int(picture.width()); ++x) {
            const picture::Rgb c =
                picture.pixelColor(std::uint32_t(x + offsetX), std::uint32_t(y + offsetY));
            // The comparison adds 0 or 1. qRgb gives an opaque value, so a pixel of the shown
            // image must be opaque too to count as equal.
            differing += shown.pixel(x, y) != qRgb(c.r, c.g, c.b);
        }
    return differing;
}

// The expected picture for a name: the stamp goes on a copy, so the same base can serve for the
// next name.
picture::Bitmap stamped(const picture::Bitmap& base, const QString& text,
                        const stamp::TextFont& font) {
    picture::Bitmap copy = base;
    stamp::stampName(copy, text, font);
    return copy;
}

// A font big and dark enough to cover many pixels on any picture.
app::FontDialogState visibleFont(bool bold = true) {
    app::FontDialogState font;
    font.family = "DejaVu Sans";
    font.points = 16;
    font.bold = bold;
    font.color = {250, 10, 10};
    font.colorChanged = true;
    return font;
}

// The blank image is grabbed from the same window before the names are typed, so the only thing
// that could make the two differ is the text.
TEST(Preview, PaintsNothingBeforeALoad) {
    WindowUnderTest t;
    const QImage blank = t.preview();
    t.typeNames("Alice\nBob");
    EXPECT_EQ(t.preview(), blank);
}

// One window goes through all the rows without a new load, and each expected picture is built
// afresh from the unstamped base and the window's own font.
TEST(Preview, ShowsLineZeroAtTheStampOriginAndFollowsEdits) {
    TempDir dir;
    writeBytes(dir / "base.bmp", patternBmp(90, 50, 24));
    WindowUnderTest t;
    t.load((dir / "base.bmp").string());
    const picture::Bitmap& base = t.window.originalImage();
    const QImage plain = t.preview();
    // The size is settled first, because the pixel count below looks only at the area the two
    // pictures share.
    ASSERT_EQ(plain.size(), QSize(90, 50));
    EXPECT_EQ(differingPixels(plain, base), 0);

    struct Row {
        const char* what;
        QString names;
        QString stampedLine; // null: the picture alone
    };
    // Each row follows the previous one, so a stale stamp from before would show.
    const Row rows[] = {
        {"first name of two", "Alice\nBob", "Alice"},
        {"a shorter first name", "Bo\nAlice", "Bo"},
        {"empty line 0 draws nothing, line 1 is not looked at", "\nBob", ""},
        {"wide letters", "WWWWWWWWWW", "WWWWWWWWWW"},
        {"empty list", "", QString()},
        {"spaces are kept", "  Al ice", "  Al ice"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        t.typeNames(row.names);
        // A null line and an empty one take different paths here: QString() expects the bare base,
        // while "" still goes through stampName, which must then draw nothing for the row to pass.
        const picture::Bitmap expected =
            row.stampedLine.isNull() ? base : stamped(base, row.stampedLine, t.window.textFont());
        EXPECT_EQ(differingPixels(t.preview(), expected), 0);
    }
    // The rows above would also pass if the stamp drew nothing in either picture, so here a name
    // has to change more than 10 pixels.
    t.typeNames("Alice");
    EXPECT_GT(differingPixels(t.preview(), base), 10);
}

// Names and font are set once and must outlast the second load, which brings another size and
// another depth.
TEST(Preview, FollowsTheFontAndANewPicture) {
    TempDir dir;
    writeBytes(dir / "first.bmp", patternBmp(120, 60, 24));
    writeBytes(dir / "second.bmp", patternBmp(100, 70, 8));
    WindowUnderTest t;
    t.load((dir / "first.bmp").string());
    t.typeNames("Fonts");
    // Painting once with the old font gives a stamp kept from it the chance to show up after the
    // change.
    t.preview();
    t.chooseFont(visibleFont());
    EXPECT_EQ(differingPixels(t.preview(),
                              stamped(t.window.originalImage(), "Fonts", t.window.textFont())),
              0);
    t.load((dir / "second.bmp").string());
    EXPECT_EQ(t.preview().size(), QSize(100, 70));
    // The original image is asked for again after the load, so the expected stamp lies on the
    // second picture.
    EXPECT_EQ(differingPixels(t.preview(),
                              stamped(t.window.originalImage(), "Fonts", t.window.textFont())),
              0);
}

// The preview and the file written for line 0 hold the same pixels, at every depth.
TEST(Preview, ShowsTheSamePixelsAsTheWrittenFile) {
    const int depths[] = {1, 4, 8, 16, 24, 32};
    TempDir dir;
    for (int depth : depths) {
        SCOPED_TRACE("depth " + std::to_string(depth));
        const std::string file = "base" + std::to_string(depth) + ".bmp";
        writeBytes(dir / file, patternBmp(130, 45, depth));
        // Each depth writes a file of the same name, so each gets an output folder of its own.
        TempDir out;
        WindowUnderTest t;
        t.load((dir / file).string());
        ASSERT_TRUE(t.log.errors.empty())
            << (t.log.errors.empty() ? "" : t.log.errors[0].toStdString());
        t.chooseFont(visibleFont());
        t.typeNames("Namé 名前\nOther");
        // The preview is taken before the files are made and compared afterwards with the picture
        // read back from the disk.
        const QImage shown = t.preview();
        t.makeImages(QString::fromStdString(out.path().string()));
        ASSERT_TRUE(t.log.errors.empty())
            << (t.log.errors.empty() ? "" : t.log.errors[0].toStdString());
        const picture::Bitmap written = picture::loadPicture(test::utf8Path(out / "Namé 名前.bmp"));
        EXPECT_EQ(written.depth(), depth);
        EXPECT_EQ(differingPixels(shown, written), 0);
        EXPECT_GT(differingPixels(shown, t.window.originalImage()), 20); // the name shows
    }
}

// 太字 reaches a Japanese name in the default Tahoma at sizes Qt draws as
// outlines, in the preview and the file alike.
TEST(Preview, ALargeBoldJapaneseNameIsBoldAsInTheFile) {
    TempDir dir, out;
    // A row of 300 pixels at 3 bytes each is 900 bytes, already a multiple of 4, so it needs no
    // padding. All bytes 0xFF make the picture white, and what differs from white later is the
    // name.
    writeBytes(dir / "white.bmp",
               std::vector<std::uint8_t>(bmpFile(300, 120, 24, {},
                                                 std::vector<std::vector<std::uint8_t>>(
                                                     120, std::vector<std::uint8_t>(900, 0xFF)))));
    // Gives the amount of ink the name leaves on the white picture. Each call has its own window,
    // so the bold and the plain measurement do not affect each other; with `write` set, the file
    // is made as well and must match the preview.
    const auto inkAt = [&](bool bold, bool write) {
        WindowUnderTest t;
        t.load((dir / "white.bmp").string());
        app::FontDialogState font;
        font.family = "Tahoma";
        // Points are 1/72 inch, so the size is worked back from the screen: at 96 dpi it is 72
        // points, at 144 dpi 48. The check after chooseFont confirms that 96 pixels came out.
        font.points = 72 * 96 / t.window.screenDpi(); // 96 pixels
        font.bold = bold;
        t.chooseFont(font);
        EXPECT_EQ(t.window.textFont().pixelHeight, 96);
        t.typeNames("山田");
        const QImage shown = t.preview();
        if (write) {
            t.makeImages(QString::fromStdString(out.path().string()));
            EXPECT_EQ(differingPixels(shown, picture::loadPicture((out / "山田.bmp").string())), 0);
        }
        return inkOf(shown, Qt::white).amount;
    };
    // Only the bold call writes its file. Bold must leave more than 1.3 times the ink of the plain
    // name, so a weight that is dropped, with a ratio near 1, fails.
    const double ratio = double(inkAt(true, true)) / double(inkAt(false, false));
    EXPECT_GT(ratio, 1.3);
}

TEST(Preview, ScrollingKeepsTheTextAtTheStampOriginOfThePicture) {
    TempDir dir;
    writeBytes(dir / "big.bmp", patternBmp(1500, 1200, 24));
    WindowUnderTest t;
    t.load((dir / "big.bmp").string());
    t.chooseFont(visibleFont());
    t.typeNames("Scrolled");
    auto* box = t.child<QScrollArea>("ScrollBox1");
    // A scroll bar clamps its value to its range, so without room to scroll both would stay at 0
    // and the offsets below would not apply.
    ASSERT_TRUE(box->horizontalScrollBar()->maximum() > 0 &&
                box->verticalScrollBar()->maximum() > 0);
    // Two different distances show a mix-up of the axes. Both are below 10, so the stamp's origin
    // at (10, 10) stays in view, at (3, 6) of the viewport.
    box->horizontalScrollBar()->setValue(7);
    box->verticalScrollBar()->setValue(4);
    const QImage visible = box->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const picture::Bitmap expected =
        stamped(t.window.originalImage(), "Scrolled", t.window.textFont());
    // Pixel (0, 0) of the viewport is held against (7, 4) of the picture. Text that stayed fixed
    // to the viewport while the picture moved would differ here.
    EXPECT_EQ(differingPixels(visible, expected, 7, 4), 0);
    EXPECT_GT(differingPixels(visible, t.window.originalImage(), 7, 4), 20);
}

TEST(Preview, ShowsAlphaPicturesWithTheirStoredColours) {
    TempDir dir;
    QImage alpha(20, 20, QImage::Format_ARGB32);
    alpha.fill(qRgba(0, 0, 0, 0));
    // Only row 0 becomes opaque white; the other 19 rows stay fully transparent. The two pixels
    // checked below take one from each part.
    for (int x = 0; x < 20; ++x)
        alpha.setPixel(x, 0, qRgba(255, 255, 255, 255));
    ASSERT_TRUE(alpha.save(QString::fromStdString((dir / "alpha.png").string()), "PNG"));
    WindowUnderTest t;
    t.load((dir / "alpha.png").string());
    ASSERT_TRUE(t.log.errors.empty());
    const QImage shown = t.preview();
    EXPECT_EQ(shown.pixel(5, 0), qRgb(255, 255, 255));
    EXPECT_EQ(shown.pixel(5, 10), qRgb(0, 0, 0)); // transparent, composed over black
}

// ---- the font dialog's own answer --------------------------------------------------

TEST(FontDialog, ReportsTheChoiceAndWhetherTheColourChanged) {
    app::FontDialogState initial;
    initial.family = "DejaVu Sans";
    initial.points = 10;
    initial.color = {1, 2, 3}; // not a standard colour: offered as its own entry
    struct Row {
        const char* what;
        const char* pick; // colour entry to pick, nullptr to leave it
        int styleRow;
        bool strikeOut, underline;
        bool wantChanged;
        picture::Rgb wantColor;
    };
    const Row rows[] = {
        {"untouched", nullptr, 0, false, false, false, {1, 2, 3}},
        {"red, bold italic", "赤", 3, true, false, true, {255, 0, 0}},
        {"white, italic, underline", "白", 1, false, true, true, {255, 255, 255}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        FakeDialogs::Log log;
        FakeDialogs messages(log);
        app::FontDialog dialog(initial, messages);
        auto* color = dialog.findChild<QComboBox*>("cmbColor");
        // The 16 standard colours and one more entry for {1, 2, 3}.
        ASSERT_EQ(color->count(), 17);
        if (row.pick)
            color->setCurrentIndex(color->findText(QString::fromUtf8(row.pick)));
        dialog.findChild<QListWidget*>("lstStyle")->setCurrentRow(row.styleRow);
        dialog.findChild<QCheckBox*>("chkStrikeOut")->setChecked(row.strikeOut);
        dialog.findChild<QCheckBox*>("chkUnderline")->setChecked(row.underline);
        // The size is typed into the box instead of picked from its list, and differs from the
        // initial 10, so the answer must come from the edited text.
        dialog.findChild<QComboBox*>("cmbSize")->setEditText("18");
        const app::FontDialogState choice = dialog.choice();
        EXPECT_EQ(choice.colorChanged, row.wantChanged);
        EXPECT_EQ(choice.color, row.wantColor);
        // The style rows run plain, italic, bold, bold italic: rows 2 and 3 are bold, the odd rows
        // italic. Row 3 gives both.
        EXPECT_EQ(choice.bold, row.styleRow >= 2);
        EXPECT_EQ(choice.italic, row.styleRow % 2 == 1);
        EXPECT_EQ(choice.strikeOut, row.strikeOut);
        EXPECT_EQ(choice.underline, row.underline);
        EXPECT_EQ(choice.points, 18);
        EXPECT_EQ(choice.family, "DejaVu Sans");
    }
}

TEST(FontDialog, OffersTheSixteenStandardColoursWithoutAnExtraForAStandardOne) {
    struct Row {
        const char* shown;
        picture::Rgb color;
    };
    // The first of the list (black, the usual text colour), one within, and the last.
    for (const Row& row :
         {Row{"黒", {0, 0, 0}}, Row{"栗色", {128, 0, 0}}, Row{"白", {255, 255, 255}}}) {
        SCOPED_TRACE(row.shown);
        app::FontDialogState initial;
        initial.family = "DejaVu Sans";
        initial.points = 10;
        initial.color = row.color;
        FakeDialogs::Log log;
        FakeDialogs messages(log);
        app::FontDialog dialog(initial, messages);
        auto* color = dialog.findChild<QComboBox*>("cmbColor");
        EXPECT_EQ(color->count(), 16);
        EXPECT_EQ(color->currentText(), QString::fromUtf8(row.shown));
        // Selecting the initial colour while the dialog is built must not count as a change by the
        // user.
        EXPECT_FALSE(dialog.choice().colorChanged);
    }
}

TEST(FontDialog, RefusesAFaceThatIsNotInstalledWithAMessage) {
    app::FontDialogState initial;
    initial.family = "Tahoma"; // not installed here: the face it opens with is kept
    initial.points = 10;
    struct Row {
        const char* what;
        const char* typed;
        bool accepted;
    };
    const Row rows[] = {
        {"a typed face that does not exist", "No Such Face Anywhere", false},
        {"an installed face", "DejaVu Sans", true},
        {"an installed face typed in another case", "dejavu sans", true},
        {"the face it was opened with", "Tahoma", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        FakeDialogs::Log log;
        FakeDialogs messages(log);
        app::FontDialog dialog(initial, messages);
        dialog.findChild<QFontComboBox*>("cmbFace")->setEditText(QString::fromUtf8(row.typed));
        // accept() is called directly, without running the dialog. A refusal leaves the result at
        // its starting value, which is Rejected.
        dialog.accept();
        EXPECT_EQ(dialog.result() == QDialog::Accepted, row.accepted);
        if (row.accepted) {
            EXPECT_TRUE(log.messages.empty());
            // The family comes back as it was typed, so "dejavu sans" keeps its small letters.
            EXPECT_EQ(dialog.choice().family, QString::fromUtf8(row.typed));
        } else {
            EXPECT_EQ(log.messages, std::vector<QString>{"このフォント名のフォントはありません。\n"
                                                         "一覧からフォントを選んでください。"});
        }
    }
}

// A huge point size is clipped in the sample; the dialog and its lists keep their size.
TEST(FontDialog, KeepsItsSizeAtAnyPointSize) {
    FakeDialogs::Log log;
    FakeDialogs messages(log);
    app::FontDialogState initial;
    initial.family = "DejaVu Sans";
    initial.points = 10;
    app::FontDialog small(initial, messages);
    small.show();
    // Sizes are read once the dialog is shown, when its layout has been applied; they are what
    // both later checks compare with.
    const QSize dialogSize = small.size();
    const QSize styleSize = small.findChild<QWidget*>("lstStyle")->size();
    const QSize sampleSize = small.findChild<QLabel*>("lblSample")->size();
    EXPECT_LT(dialogSize.width(), 900);
    EXPECT_LT(dialogSize.height(), 600);

    small.findChild<QComboBox*>("cmbSize")->setEditText("200");
    // A layout change is carried out through posted events. Without handling them the sizes would
    // still be the old ones and the checks would prove nothing.
    QApplication::processEvents();
    EXPECT_EQ(small.size(), dialogSize);
    EXPECT_EQ(small.findChild<QWidget*>("lstStyle")->size(), styleSize);
    EXPECT_EQ(small.findChild<QLabel*>("lblSample")->size(), sampleSize);

    initial.points = 1638; // reopened on a huge size
    app::FontDialog huge(initial, messages);
    huge.show();
    QApplication::processEvents();
    // The second dialog opens at 1638 points and must be as large as the one opened at 10, so the
    // initial size must not stretch it either.
    EXPECT_EQ(huge.size(), dialogSize);
    EXPECT_EQ(huge.findChild<QWidget*>("lstStyle")->size(), styleSize);
}

TEST(FontDialog, ShowsAJapaneseSampleBesideAJapaneseFace) {
    FakeDialogs::Log log;
    FakeDialogs messages(log);
    app::FontDialogState initial;
    initial.family = "DejaVu Sans";
    initial.points = 10;
    app::FontDialog dialog(initial, messages);
    auto* face = dialog.findChild<QFontComboBox*>("cmbFace");
    // The face must be installed for this test; the text after the check names the font package to
    // look for.
    ASSERT_TRUE(QFontDatabase::families().contains("Noto Sans CJK JP")) << "fonts-noto-cjk";
    EXPECT_EQ(face->sampleTextForFont("Noto Sans CJK JP"), "あア亜Aa");
    // The Korean face of the same family must not get the Japanese sample, so the sample has to
    // depend on more than the shared "Noto Sans CJK" name.
    EXPECT_NE(face->sampleTextForFont("Noto Sans CJK KR"), "あア亜Aa");
}

} // namespace
} // namespace pelvaro::test
