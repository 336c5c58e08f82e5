// The window driven through its dialogs: start state, layout, loading,
// generating, the folder browser and the font.
#include "app/AppFixtures.h"
#include "batch/Messages.h"
#include "picture/Load.h"
#include "picture/PictureError.h"
#include "stamp/Stamp.h"
#include "support/TestData.h"
#include "system/Error.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <optional>

namespace pelvaro::test {
namespace {

namespace fs = std::filesystem;

int du(const TfrmMain& window, int designUnits) {
    return int(std::lround(designUnits * window.layoutScale()));
}

// ---- start state -------------------------------------------------------------------

// The test program sets up as the program does: message boxes are titled
// Pelvaro, and the window's icon is the installed 48-pixel picture.
TEST(MainWindowStart, TheProgramIsTitledPelvaroWithItsIcon) {
    EXPECT_EQ(QApplication::applicationDisplayName(), QStringLiteral("Pelvaro"));
    const QImage expected(QString::fromUtf8(PELVARO_TEST_DATA "/../../data/icons/pelvaro-48.png"));
    // Two null images compare equal, so a picture that cannot be read has to stop the test here
    // instead of reaching the comparison below.
    ASSERT_FALSE(expected.isNull());
    const QIcon icon = QApplication::windowIcon();
    EXPECT_EQ(icon.availableSizes(), QList<QSize>{QSize(48, 48)});
    // A device pixel ratio of 1.0 asks for the picture at its own 48 pixels on a scaled screen
    // too. Both sides are converted to one format because QImage counts images of different
    // formats as unequal, even when they show the same pixels.
    EXPECT_EQ(icon.pixmap(QSize(48, 48), 1.0)
                  .toImage()
                  .convertToFormat(QImage::Format_ARGB32_Premultiplied),
              expected.convertToFormat(QImage::Format_ARGB32_Premultiplied));
}

// Looks each control up by its object name, checks its class with inherits, which also accepts
// subclasses, and then compares its caption. An empty string in a row demands an empty text, while
// nullptr skips the text check.
TEST(MainWindowStart, ControlsCarryTheirNamesAndTexts) {
    WindowUnderTest t;
    struct Row {
        const char* name;
        const char* className;
        const char* text; // nullptr: no caption
    };
    const Row rows[] = {
        {"pnlLeft", "QWidget", nullptr},
        {"memNames", "QPlainTextEdit", ""},
        {"pnlMain", "QWidget", nullptr},
        {"pngLoadImage", "QWidget", nullptr},
        {"btnImageRead", "QPushButton", "画像読み込み"},
        {"btnFont", "QPushButton", "フォント"},
        {"ScrollBox1", "QScrollArea", nullptr},
        {"pbxTestImage", "QWidget", nullptr},
        {"pnlSettings", "QWidget", nullptr},
        {"Label1", "QLabel", "出力先フォルダー"},
        {"edtOutFolder", "QLineEdit", ""},
        {"btnOutFolderSelect", "QPushButton", "参照"},
        {"grpImageFormat", "QGroupBox", "出力画像フォーマット"},
        {"rdbImageFormatBmp", "QRadioButton", "ビットマップ"},
        {"rdbImageFormatJpeg", "QRadioButton", "JPEG"},
        {"rdbImageFormatPng", "QRadioButton", "PNG"},
        {"pnlMenu", "QWidget", nullptr},
        {"btnImageMake", "QPushButton", "画像生成"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QWidget* widget = t.child<QWidget>(row.name);
        // The lines below use the pointer, so a control that is not found ends the test here; the
        // trace above tells which name it was.
        ASSERT_NE(widget, nullptr);
        EXPECT_TRUE(widget->inherits(row.className));
        if (!row.text)
            continue;
        const QString expected = QString::fromUtf8(row.text);
        QString actual;
        // The caption has a different getter in each class, so the casts are tried in turn.
        // QAbstractButton covers both the push buttons and the radio buttons. A captioned control
        // of another class needs its own branch, or actual stays empty.
        if (auto* b = qobject_cast<QAbstractButton*>(widget))
            actual = b->text();
        else if (auto* l = qobject_cast<QLabel*>(widget))
            actual = l->text();
        else if (auto* g = qobject_cast<QGroupBox*>(widget))
            actual = g->title();
        else if (auto* e = qobject_cast<QLineEdit*>(widget))
            actual = e->text();
        else if (auto* m = qobject_cast<QPlainTextEdit*>(widget))
            actual = m->toPlainText();
        EXPECT_EQ(actual, expected);
    }
    EXPECT_EQ(t.window.objectName(), "frmMain");
    EXPECT_EQ(t.window.windowTitle(), "Pelvaro");
    EXPECT_EQ(t.child<QLabel>("Label2")->text(), "Version 1.0.0 (Qt 6)");
}

// The window's creation handler makes the empty base picture; its destruction
// handler frees it, while the controls are still there.
TEST(MainWindowStart, CreationMakesAnEmptyBasePictureAndDestructionFreesIt) {
    TempDir pictures;
    writeBytes(pictures / "base.bmp", patternBmp(10, 10, 24));
    // The optional lets the test destroy the window at a chosen moment with reset(), while the
    // temporary folder and the variable set by the handler below are still alive. in_place builds
    // the window inside the optional, so it need not be movable.
    std::optional<WindowUnderTest> t(std::in_place);
    EXPECT_TRUE(t->window.holdsOriginalImage());
    // Holding a picture and having loaded one are separate states: the empty base picture exists
    // from the start, but does not count as loaded.
    EXPECT_FALSE(t->window.isImageLoaded());
    EXPECT_EQ(t->window.originalImage(), picture::Bitmap());
    t->load((pictures / "base.bmp").string());
    EXPECT_EQ(t->window.originalImage().width(), 10u);

    // Three outcomes are told apart: no value if destroying is never emitted, false if the picture
    // is still held or the memo is already gone, and true if both are as they should be. Just the
    // last one passes.
    std::optional<bool> freedWithControlsLeft;
    QObject::connect(&t->window, &TfrmMain::destroying, [&] {
        freedWithControlsLeft =
            !t->window.holdsOriginalImage() && t->child<QPlainTextEdit>("memNames") != nullptr;
    });
    // Runs the destructor, and with it the handler connected above, before the result is read.
    t.reset();
    EXPECT_EQ(freedWithControlsLeft, true);
}

TEST(MainWindowStart, StartsWithNothingLoadedAndTheBitmapFormat) {
    WindowUnderTest t;
    EXPECT_FALSE(t.window.isImageLoaded());
    EXPECT_TRUE(t.window.originalImage().empty());
    EXPECT_TRUE(t.child<QRadioButton>("rdbImageFormatBmp")->isChecked());
    EXPECT_FALSE(t.child<QRadioButton>("rdbImageFormatJpeg")->isChecked());
    EXPECT_FALSE(t.child<QRadioButton>("rdbImageFormatPng")->isChecked());
    // Before a load there is no picture to take a size from, so the paint box has its design size
    // of 145 by 100 units, scaled like the rest of the layout.
    EXPECT_EQ(t.child<QWidget>("pbxTestImage")->size(),
              QSize(du(t.window, 145), du(t.window, 100)));

    auto* memo = t.child<QPlainTextEdit>("memNames");
    EXPECT_EQ(memo->lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_EQ(memo->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(t.child<QScrollArea>("ScrollBox1")->frameShape(), QFrame::NoFrame);

    const stamp::TextFont& font = t.window.textFont();
    EXPECT_EQ(font.family, "Tahoma");
    EXPECT_EQ(font.pixelHeight, 13);
    EXPECT_FALSE(font.bold || font.italic || font.underline || font.strikeOut);
    // The expected colour comes from the palette of the running application and not from fixed
    // numbers, since the window text colour depends on the desktop's theme.
    const QColor windowText = QApplication::palette().color(QPalette::WindowText);
    EXPECT_EQ(font.color,
              (picture::Rgb{std::uint8_t(windowText.red()), std::uint8_t(windowText.green()),
                            std::uint8_t(windowText.blue())}));
    // The window's own font is scaled; the text font is not.
    EXPECT_EQ(t.window.font().pixelSize(), du(t.window, 13));
}

// Each control's place in its parent, in design units, at the designed window size.
TEST(MainWindowLayout, PlacesEveryControlAtItsScaledDesignPosition) {
    WindowUnderTest t;
    struct Row {
        const char* name;
        int x, y, w, h;
    };
    // Positions are relative to the parent, so rows of different parents cannot be compared
    // directly: btnImageRead at 6, 4 lies in pngLoadImage, which itself starts at the left edge of
    // pnlMain, 185 units into the window.
    const Row rows[] = {
        {"pnlLeft", 0, 0, 185, 452},
        {"memNames", 0, 0, 185, 452},
        {"pnlMain", 185, 0, 476, 452},
        {"pngLoadImage", 0, 0, 476, 41},
        {"btnImageRead", 6, 4, 106, 31},
        {"btnFont", 118, 4, 106, 31},
        {"ScrollBox1", 0, 41, 476, 243},
        {"pnlSettings", 0, 284, 476, 168},
        {"Label1", 6, 6, 100, 16},
        {"edtOutFolder", 6, 28, 352, 24},
        {"btnOutFolderSelect", 364, 24, 106, 33},
        {"grpImageFormat", 6, 64, 462, 104},
        {"rdbImageFormatBmp", 16, 28, 113, 17},
        {"rdbImageFormatJpeg", 16, 51, 113, 17},
        {"rdbImageFormatPng", 16, 74, 113, 17},
        {"pnlMenu", 0, 452, 661, 41},
        {"Label2", 8, 12, 214, 16},
        {"btnImageMake", 548, 6, 107, 31},
    };
    // The window's own size is checked without slack, because it is one rounded number on each
    // axis and not a sum: at scale 1.5, 661 units are 991.5 and must give exactly 992 pixels.
    EXPECT_EQ(t.window.size(), QSize(du(t.window, 661), du(t.window, 493)));
    // Sums of rounded units may differ from the rounded sum by a pixel; at the
    // designed scale nothing is rounded.
    const int slack = t.window.layoutScale() == 1.0 ? 0 : 1;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QRect actual = t.child<QWidget>(row.name)->geometry();
        // An example of the one-pixel difference at scale 1.5: heights of 41 and 243 units round
        // to 62 and 365, together 427, while the position 284 rounds to 426.
        EXPECT_NEAR(actual.x(), du(t.window, row.x), slack);
        EXPECT_NEAR(actual.y(), du(t.window, row.y), slack);
        EXPECT_NEAR(actual.width(), du(t.window, row.w), slack);
        EXPECT_NEAR(actual.height(), du(t.window, row.h), slack);
    }
}

TEST(MainWindowLayout, WideningStretchesTheFieldsAndKeepsRightButtonsAtTheEdge) {
    WindowUnderTest t;
    // QRect::right() is x + width - 1, so this gap is one more than the free pixels. At scale 1,
    // btnOutFolderSelect ends at 364 + 106 - 1 = 469 in a panel 476 wide, which gives 7 for 6 free
    // pixels. That does no harm, as gaps are compared with each other and not with a design value.
    auto rightGap = [&](const char* name) {
        QWidget* w = t.child<QWidget>(name);
        return w->parentWidget()->width() - w->geometry().right();
    };
    auto width = [&](const char* name) { return t.child<QWidget>(name)->width(); };
    const char* rightAnchored[] = {"btnOutFolderSelect", "btnImageMake"};
    const char* stretched[] = {"edtOutFolder", "grpImageFormat", "ScrollBox1", "pnlMenu"};
    // btnOutFolderSelect and btnImageMake are also in rightAnchored: together the two checks
    // demand that they move with the edge and do not stretch towards it.
    const char* fixedWidth[] = {"memNames", "btnImageRead", "btnFont", "btnOutFolderSelect",
                                "btnImageMake"};
    // Both width lists share widthBefore, so a name may be in stretched or in fixedWidth but not
    // in both. The expected widths would contradict each other.
    std::map<std::string, int> gapBefore, widthBefore;
    for (const char* n : rightAnchored)
        gapBefore[n] = rightGap(n);
    for (const char* n : stretched)
        widthBefore[n] = width(n);
    for (const char* n : fixedWidth)
        widthBefore[n] = width(n);
    const int heightBefore = t.child<QWidget>("ScrollBox1")->height();

    // All sizes must be recorded before this line. The two amounts differ, so that a control
    // following the wrong axis shows up: 200 must appear in widths and 50 in heights.
    t.window.resize(t.window.width() + 200, t.window.height() + 50);

    for (const char* n : rightAnchored) {
        SCOPED_TRACE(n);
        EXPECT_EQ(rightGap(n), gapBefore[n]);
    }
    for (const char* n : stretched) {
        SCOPED_TRACE(n);
        EXPECT_EQ(width(n), widthBefore[n] + 200);
    }
    for (const char* n : fixedWidth) {
        SCOPED_TRACE(n);
        EXPECT_EQ(width(n), widthBefore[n]);
    }
    // The scroll box takes the height between the top and bottom panels.
    EXPECT_EQ(t.child<QWidget>("ScrollBox1")->height(), heightBefore + 50);
    // QRect::bottom() is y + height - 1, so equality with the window's height - 1 means that the
    // menu panel touches the lower edge with no gap.
    EXPECT_EQ(t.child<QWidget>("pnlMenu")->geometry().bottom(), t.window.height() - 1);
}

TEST(MainWindowLayout, TabVisitsTheControlsInOrderWithOnlyTheCheckedFormat) {
    WindowUnderTest t;
    t.window.activateWindow();
    // QApplication::focusWidget() gives nothing while no window of the program is active, and
    // activateWindow() is just a request to the window system. Without this line the walk below
    // could end at its first step.
    QApplication::setActiveWindow(&t.window);
    // Walks the focus chain from the memo by sending Tab to whichever widget has the focus, and
    // returns the names in the order visited. The memo has to pass Tab on: if it inserted a tab
    // character instead, its name would be listed again at each step.
    auto tabOrder = [&] {
        std::vector<QString> visited;
        t.child<QWidget>("memNames")->setFocus();
        // Seven is the length of the expected lists. The name is noted before the key is sent, so
        // the seventh Tab moves the focus on without adding an entry.
        for (int i = 0; i < 7; ++i) {
            QWidget* focus = QApplication::focusWidget();
            if (!focus)
                break;
            visited.push_back(focus->objectName());
            QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
            QApplication::sendEvent(focus, &tab);
        }
        return visited;
    };
    const std::vector<QString> bmp = {"memNames",     "btnImageRead",       "btnFont",
                                      "edtOutFolder", "btnOutFolderSelect", "rdbImageFormatBmp",
                                      "btnImageMake"};
    EXPECT_EQ(tabOrder(), bmp);
    // The radio buttons exclude one another, so this also unchecks the bitmap button. Tab then
    // stops at the PNG button in the same place, which is entry 5 of the list.
    t.child<QRadioButton>("rdbImageFormatPng")->setChecked(true);
    std::vector<QString> png = bmp;
    png[5] = "rdbImageFormatPng";
    EXPECT_EQ(tabOrder(), png);
}

// ---- loading -----------------------------------------------------------------------

std::vector<std::uint8_t> qtEncoded(const char* format, bool gray = false) {
    QImage image(7, 5, gray ? QImage::Format_Grayscale8 : QImage::Format_RGB32);
    // The colours vary with both coordinates and stay within a byte: red reaches 6 * 30 = 180 and
    // green 4 * 50 = 200.
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x)
            image.setPixel(x, y, gray ? x * 30 : qRgb(x * 30, y * 50, 100));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // Quality 100 keeps the JPEG as close to the source as that format allows; PNG loses nothing
    // at any setting.
    image.save(&buffer, format, 100);
    // The bytes are copied into the vector because the QByteArray ends with this function.
    return {bytes.begin(), bytes.end()};
}

// Writes each file, loads it into a window of its own and checks the depth of the resulting
// picture and the size of the paint box. The rows vary the letter case and spelling of the
// extension as well as the format, and include a file with no extension.
TEST(MainWindowLoad, LoadsEachFormatAndSizesThePaintBox) {
    TempDir dir;
    struct Row {
        const char* what;
        std::string file;
        std::vector<std::uint8_t> bytes;
        int depth;
    };
    // The 1-bit picture is 9 pixels wide, so each of its rows needs more than one byte and the
    // ninth pixel comes from the second one.
    const std::vector<Row> rows = {
        {"BMP: 1 bit", "one.bmp",
         bmpFile(9, 2, 1, {{0, 0, 0}, {255, 255, 255}}, {bits("1010 1010 1"), bits("0101 0101 0")}),
         1},
        {"BMP: 8 bits", "eight.bmp", patternBmp(11, 6, 8), 8},
        {"BMP: 24 bits", "rgb.bmp", patternBmp(7, 5, 24), 24},
        {"no extension reads as a bitmap", "data", patternBmp(7, 5, 24), 24},
        {"PNG", "photo.png", qtEncoded("PNG"), 24},
        {"PNG, upper-case extension", "ICON.PNG", qtEncoded("PNG"), 24},
        {"JPEG", "photo.jpg", qtEncoded("JPEG"), 24},
        {"JPEG, .JPG", "photo.JPG", qtEncoded("JPEG"), 24},
        {"JPEG, .jpeg", "photo.jpeg", qtEncoded("JPEG"), 24},
        {"JPEG, upper-case .JPEG", "photo.JPEG", qtEncoded("JPEG"), 24},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        writeBytes(dir / row.file, row.bytes);
        // A new window for each row, so that a picture left from the row before cannot make a
        // failed load look like a success.
        WindowUnderTest t;
        t.load((dir / row.file).string());
        EXPECT_TRUE(t.log.errors.empty())
            << (t.log.errors.empty() ? "" : t.log.errors[0].toStdString());
        ASSERT_TRUE(t.window.isImageLoaded());
        const picture::Bitmap& base = t.window.originalImage();
        EXPECT_EQ(base.depth(), row.depth);
        EXPECT_EQ(t.child<QWidget>("pbxTestImage")->size(),
                  QSize(int(base.width()), int(base.height())));
        EXPECT_FALSE(base.empty());
    }
}

TEST(MainWindowLoad, AsksForTheThreeFiltersWithBitmapFirst) {
    WindowUnderTest t;
    t.child<QPushButton>("btnImageRead")->click();
    // Stops the test if no request was recorded, since the next line reads the first one.
    ASSERT_EQ(t.log.openRequests.size(), 1u);
    EXPECT_EQ(t.log.openRequests[0].nameFilters,
              QStringList({"ビットマップ (*.bmp)", "JPEG (*.jpg *.jpeg)", "PNG (*.png)"}));
}

TEST(MainWindowLoad, CancelChangesNothingBeforeOrAfterALoad) {
    TempDir dir;
    writeBytes(dir / "a.bmp", patternBmp(30, 20, 24));
    WindowUnderTest t;
    // Taken before the first click, because the paint box has a size of its own even when nothing
    // is loaded.
    const QSize startSize = t.child<QWidget>("pbxTestImage")->size();
    t.child<QPushButton>("btnImageRead")->click(); // the fake cancels
    EXPECT_FALSE(t.window.isImageLoaded());
    EXPECT_EQ(t.child<QWidget>("pbxTestImage")->size(), startSize);

    t.load((dir / "a.bmp").string());
    // A copy and not a reference, so that the comparison after the cancelled click really sets the
    // old picture against the new state.
    const picture::Bitmap before = t.window.originalImage();
    t.child<QPushButton>("btnImageRead")->click();
    EXPECT_TRUE(t.window.isImageLoaded());
    EXPECT_EQ(t.window.originalImage(), before);
    EXPECT_EQ(t.child<QWidget>("pbxTestImage")->size(), QSize(30, 20));
    EXPECT_TRUE(t.log.errors.empty() && t.log.messages.empty());
}

TEST(MainWindowLoad, AFailedLoadKeepsTheEarlierPictureAndShowsTheErrorBox) {
    TempDir dir;
    writeBytes(dir / "good.bmp", patternBmp(30, 20, 24));
    std::vector<std::uint8_t> truncated = patternBmp(30, 20, 24);
    // Twenty rows of 30 pixels at 3 bytes each need at least 1800 bytes, so a file cut to 100
    // bytes ends within its pixel data.
    truncated.resize(100);
    writeBytes(dir / "truncated-pixel-data.bmp", truncated);
    // Fourteen bytes are exactly the length of a BMP file header, but these begin with GIF89a
    // where a bitmap has BM.
    writeBytes(dir / "not-a-bitmap.bmp", {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0, 0, 0, 0});
    const std::string missing = (dir / "missing.bmp").string();

    struct Row {
        const char* what;
        std::string path;
        QString shown; // the error box's text
    };
    // The expected texts are built from the program's own message constants and functions. The
    // last two end without a full stop, and the error box is expected to add one.
    const Row rows[] = {
        // The open error ends in a space, which sorts before ".": nothing is added.
        {"missing file", missing,
         QString::fromStdString(picture::openErrorText(
             missing, system::reasonText(system::errorOfKind(system::ErrorKind::NotFound))))},
        {"not a bitmap", (dir / "not-a-bitmap.bmp").string(),
         QString::fromUtf8(picture::kInvalidBitmap) + "."},
        {"truncated pixel data", (dir / "truncated-pixel-data.bmp").string(),
         QString::fromUtf8(picture::kStreamReadError) + "."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row starts from a window that already holds the good picture. After the failed load
        // the loaded state, the pixels and the paint box must all still be those of the good one,
        // so a load may not change the window before it has succeeded.
        WindowUnderTest t;
        t.load((dir / "good.bmp").string());
        const picture::Bitmap before = t.window.originalImage();
        t.load(row.path);
        ASSERT_EQ(t.log.errors.size(), 1u);
        EXPECT_EQ(t.log.errors[0], row.shown);
        EXPECT_TRUE(t.window.isImageLoaded());
        EXPECT_EQ(t.window.originalImage(), before);
        EXPECT_EQ(t.child<QWidget>("pbxTestImage")->size(), QSize(30, 20));
    }
}

// An empty file is no error, unlike a truncated one: it replaces the earlier picture. The window
// then counts as loaded although its picture is empty, so isImageLoaded() being true does not
// promise that there are pixels.
TEST(MainWindowLoad, AZeroLengthBitmapLoadsAsAnEmptyPicture) {
    TempDir dir;
    writeBytes(dir / "good.bmp", patternBmp(30, 20, 24));
    writeBytes(dir / "empty.bmp", {});
    WindowUnderTest t;
    t.load((dir / "good.bmp").string());
    t.load((dir / "empty.bmp").string());
    EXPECT_TRUE(t.log.errors.empty());
    EXPECT_TRUE(t.window.isImageLoaded());
    EXPECT_TRUE(t.window.originalImage().empty());
    // The paint box follows the picture down to nothing and does not go back to its start size.
    EXPECT_EQ(t.child<QWidget>("pbxTestImage")->size(), QSize(0, 0));
}

// Nothing of an earlier load carries into a later one: a transparent colour
// would otherwise leak into the PNG outputs of a bitmap, and a 32-bit bitmap read
// after an alpha picture would have its colours multiplied by its fourth byte.
TEST(MainWindowLoad, ALoadReplacesTheTransparencyMarkAndAlphaFormat) {
    TempDir dir;
    // A palette picture whose entry 0 is fully transparent. It is filled with entry 1 and then
    // gets one pixel of entry 0, so the file holds both a visible and a transparent colour.
    QImage indexed(4, 4, QImage::Format_Indexed8);
    indexed.setColorTable({qRgba(10, 20, 30, 0), qRgb(200, 100, 50)});
    indexed.fill(1);
    indexed.setPixel(0, 0, 0);
    ASSERT_TRUE(indexed.save(QString::fromStdString((dir / "mark.png").string()), "PNG"));
    QImage alpha(2, 2, QImage::Format_ARGB32_Premultiplied);
    alpha.fill(qRgba(255, 255, 255, 128));
    ASSERT_TRUE(alpha.save(QString::fromStdString((dir / "alpha.png").string()), "PNG"));
    // One pixel: B, G, R, X = 200, 100, 50, 0, as most 32-bit files hold it.
    writeBytes(dir / "xrgb.bmp", bmpFile(1, 1, 32, {}, {{200, 100, 50, 0}}));

    // One window takes all four loads on purpose, as the test is about what stays behind in it.
    // The bitmap follows each of the two PNG files, once after the transparency mark and once
    // after the alpha picture.
    WindowUnderTest t;
    t.load((dir / "mark.png").string());
    // Proves that the mark was there before the bitmap was loaded; otherwise the check after the
    // next load would pass without showing anything.
    ASSERT_TRUE(t.window.originalImage().transparent);
    EXPECT_EQ(t.window.originalImage().transparentColor, (picture::Rgb{10, 20, 30}));
    t.load((dir / "xrgb.bmp").string());
    EXPECT_FALSE(t.window.originalImage().transparent);

    t.load((dir / "alpha.png").string());
    ASSERT_EQ(t.window.originalImage().alphaFormat, picture::AlphaFormat::Defined);
    t.load((dir / "xrgb.bmp").string());
    ASSERT_TRUE(t.log.errors.empty());
    EXPECT_EQ(t.window.originalImage().alphaFormat, picture::AlphaFormat::None);
    // The file holds blue first, so 200, 100, 50 reads as red 50, green 100, blue 200. If the
    // fourth byte, 0, were taken as alpha and multiplied in, the colour would be 0, 0, 0.
    EXPECT_EQ(t.window.originalImage().pixelColor(0, 0), (picture::Rgb{50, 100, 200}));
}

// ---- generating --------------------------------------------------------------------

TEST(MainWindowGenerate, WritesOneFileForEachNonEmptyNameInEachFormat) {
    struct Row {
        const char* button;
        const char* extension;
        std::vector<std::uint8_t> signature;
    };
    // The first bytes identify the format actually written, so a file with the right extension but
    // the wrong contents is caught.
    const Row rows[] = {
        {"rdbImageFormatBmp", ".bmp", {'B', 'M'}},
        {"rdbImageFormatJpeg", ".jpg", {0xFF, 0xD8, 0xFF}},
        {"rdbImageFormatPng", ".png", {0x89, 'P', 'N', 'G'}},
    };
    TempDir pictures;
    writeBytes(pictures / "base.bmp", patternBmp(40, 30, 24));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.extension);
        TempDir out;
        WindowUnderTest t;
        t.load((pictures / "base.bmp").string());
        // Covers four cases at once: the empty lines are skipped, the spaces around Bob stay in
        // the file name, the second Alice writes to the same file as the first, and the final line
        // break adds no name. Three names therefore give two files.
        t.typeNames("Alice\n\n Bob \nAlice\n");
        t.makeImages(QString::fromStdString(out.path().string()), row.button);
        EXPECT_TRUE(t.log.errors.empty())
            << (t.log.errors.empty() ? "" : t.log.errors[0].toStdString());
        EXPECT_EQ(t.log.messages, std::vector<QString>{batch::kDone});
        // Bob comes first because his name starts with a space, which sorts before the letter A.
        const std::vector<std::string> expected = {std::string(" Bob ") + row.extension,
                                                   std::string("Alice") + row.extension};
        EXPECT_EQ(out.entries(), expected);
        for (const std::string& name : out.entries()) {
            const std::vector<std::uint8_t> bytes = readBytes(out / name);
            // std::equal reads as many bytes as the signature has, so a shorter file must stop the
            // test first.
            ASSERT_GE(bytes.size(), row.signature.size());
            EXPECT_TRUE(std::equal(row.signature.begin(), row.signature.end(), bytes.begin()));
        }
    }
}

TEST(MainWindowGenerate, ChecksTheFolderFirstThenThePicture) {
    TempDir out;
    TempDir pictures;
    writeBytes(pictures / "base.bmp", patternBmp(10, 10, 24));
    // This file serves twice: its path is the one that exists without being a folder, and as the
    // sole entry expected in every row it shows that no run wrote anything.
    writeBytes(out / "a-file", {1, 2, 3});
    const QString folder = QString::fromStdString(out.path().string());
    struct Row {
        const char* what;
        bool load;
        QString folder;
        QString message;
    };
    // In the first row both the folder and the picture are missing, and the single message shows
    // which check comes first. In the last row both are there but no names are typed, which still
    // ends with the normal message and not with an error.
    const Row rows[] = {
        {"no folder and no picture: only the folder message", false, "", batch::kFolderNotFound},
        {"missing folder", true, folder + "/missing", batch::kFolderNotFound},
        {"a file, not a folder", true, folder + "/a-file", batch::kFolderNotFound},
        {"folder but no picture", false, folder, batch::kNoPicture},
        {"nothing to write", true, folder, batch::kDone},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        WindowUnderTest t;
        if (row.load)
            t.load((pictures / "base.bmp").string());
        t.makeImages(row.folder);
        EXPECT_EQ(t.log.messages, std::vector<QString>{row.message});
        EXPECT_TRUE(t.log.errors.empty());
        EXPECT_EQ(out.entries(), std::vector<std::string>{"a-file"});
    }
}

TEST(MainWindowGenerate, ANameInAMissingSubfolderStopsTheRunWithTheErrorBox) {
    TempDir pictures, out;
    writeBytes(pictures / "base.bmp", patternBmp(10, 10, 24));
    WindowUnderTest t;
    t.load((pictures / "base.bmp").string());
    // The slash turns the second name into a path in a folder that does not exist. The run stops
    // there, so the first file stays on disk and the third name is not tried.
    t.typeNames("first\nmissing/second\nthird");
    t.makeImages(QString::fromStdString(out.path().string()));
    ASSERT_EQ(t.log.errors.size(), 1u);
    EXPECT_TRUE(t.log.errors[0].contains("missing/second.bmp")) << t.log.errors[0].toStdString();
    EXPECT_TRUE(t.log.messages.empty()); // no "done"
    EXPECT_EQ(out.entries(), std::vector<std::string>{"first.bmp"});
}

TEST(MainWindowGenerate, CancellingTheProgressKeepsTheFilesWrittenAndSaysHowMany) {
    TempDir pictures, out;
    writeBytes(pictures / "base.bmp", patternBmp(10, 10, 24));
    WindowUnderTest t;
    t.load((pictures / "base.bmp").string());
    // Six lines but five names: the progress total counts the names to be written, not the lines
    // of the memo.
    t.typeNames("a\n\nb\nc\nd\ne");
    t.log.cancelAfter = 2;
    t.makeImages(QString::fromStdString(out.path().string()));
    EXPECT_EQ(t.log.progressTotals, std::vector<qsizetype>{5});
    // Progress is reported after each of the two files, and nothing more is reported or written
    // once the cancel takes effect.
    EXPECT_EQ(t.log.progressUpdates, (std::vector<qsizetype>{1, 2}));
    EXPECT_EQ(out.entries(), (std::vector<std::string>{"a.bmp", "b.bmp"}));
    EXPECT_EQ(t.log.messages, std::vector<QString>{"5 枚中 2 枚を作成して中止しました。"});
    EXPECT_TRUE(t.log.errors.empty());

    // The second run uses the same window, to show that a cancelled run leaves nothing behind that
    // would stop the next one. The old message is cleared so that the comparison sees just the new
    // one.
    t.log.messages.clear();
    t.log.cancelAfter = -1;
    t.makeImages(QString::fromStdString(out.path().string()));
    // Five and not seven: a and b are written again under the same names.
    EXPECT_EQ(out.entries().size(), 5u);
    EXPECT_EQ(t.log.messages, std::vector<QString>{batch::kDone});
}

TEST(MainWindowGenerate, CancellingWhileThePictureIsPreparedWritesNothingAndSaysSo) {
    TempDir pictures, out;
    writeBytes(pictures / "base.bmp", patternBmp(10, 10, 24));
    WindowUnderTest t;
    t.load((pictures / "base.bmp").string());
    t.typeNames("a\nb");
    t.log.cancelWhilePreparing = true;
    t.makeImages(QString::fromStdString(out.path().string()), "rdbImageFormatPng");
    // The total of 2 is announced before the preparation ends, so the cancel message can name it
    // although no file was begun and no update followed.
    EXPECT_EQ(t.log.progressTotals, std::vector<qsizetype>{2});
    EXPECT_TRUE(t.log.progressUpdates.empty());
    EXPECT_TRUE(out.entries().empty());
    EXPECT_EQ(t.log.messages, std::vector<QString>{"2 枚中 0 枚を作成して中止しました。"});
    EXPECT_TRUE(t.log.errors.empty());
}

// The worker is joined before the error leaves the handler: a thread still
// running there would end the program.
TEST(MainWindowGenerate, AProgressDialogOutOfMemoryStopsTheRunAndSaysSo) {
    TempDir pictures;
    writeBytes(pictures / "base.bmp", patternBmp(10, 10, 24));
    struct Row {
        const char* what;
        batch::BatchStage stage;
        std::vector<std::string> files;
    };
    // The two rows fail on either side of the first write. Files finished before the failure are
    // kept, just as after a cancel, so the second row expects a.bmp to remain.
    const Row rows[] = {
        {"while preparing", batch::BatchStage::Preparing, {}},
        {"after the first file", batch::BatchStage::Writing, {"a.bmp"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir out;
        WindowUnderTest t;
        t.load((pictures / "base.bmp").string());
        t.typeNames("a\nb\nc");
        t.log.progressRunsOutOfMemory = row.stage;
        t.makeImages(QString::fromStdString(out.path().string()));
        // Running out of memory is told in the error box alone; neither the normal closing message
        // nor the cancel message may follow it.
        EXPECT_EQ(t.log.errors, std::vector<QString>{"メモリが足りません。"});
        EXPECT_TRUE(t.log.messages.empty());
        EXPECT_EQ(out.entries(), row.files);
    }
}

// ---- folder browser ----------------------------------------------------------------

TEST(MainWindowFolder, ConfirmFillsTheFieldAsReturnedAndCancelLeavesIt) {
    WindowUnderTest t;
    auto* field = t.child<QLineEdit>("edtOutFolder");
    auto* button = t.child<QPushButton>("btnOutFolderSelect");
    field->setText("typed");
    // The answers are used in order, one for each click: a cancel, a folder ending in a slash, and
    // the root. The slash must reach the field unchanged, and the root must not be shortened to an
    // empty text.
    t.log.folderAnswers = {std::nullopt, QString("/srv/out/"), QString("/")};
    button->click();
    EXPECT_EQ(field->text(), "typed");
    button->click();
    EXPECT_EQ(field->text(), "/srv/out/");
    button->click();
    EXPECT_EQ(field->text(), "/");

    // Every opening asks the same: the prompt, the desktop, nothing preselected.
    ASSERT_EQ(t.log.folderRequests.size(), 3u);
    for (const app::FolderRequest& request : t.log.folderRequests) {
        EXPECT_EQ(request.prompt, "出力先");
        EXPECT_TRUE(request.preselected.isEmpty());
        // The start folder differs from one machine to the next, so the requests are compared with
        // the first one, and the folder itself just has to exist.
        EXPECT_EQ(request.startFolder, t.log.folderRequests[0].startFolder);
        EXPECT_TRUE(QDir(request.startFolder).exists());
    }
}

// ---- font --------------------------------------------------------------------------

TEST(MainWindowFont, OpensOnTheCurrentFontInPoints) {
    WindowUnderTest t;
    t.child<QPushButton>("btnFont")->click(); // cancelled
    ASSERT_EQ(t.log.fontRequests.size(), 1u);
    const app::FontDialogState& asked = t.log.fontRequests[0];
    EXPECT_EQ(asked.family, "Tahoma");
    EXPECT_EQ(asked.points, 10); // 13 pixels on a 96-dpi screen are 9.75 points
    // The exact height goes along with the rounded size. 9.75 lies midway between 9.5 and 10 and
    // is shown as 10, so the points alone would no longer tell what the height was.
    EXPECT_EQ(asked.pixelHeight, 13);
    EXPECT_EQ(asked.color, t.window.textFont().color);
    EXPECT_FALSE(asked.bold || asked.italic || asked.underline || asked.strikeOut);
}

TEST(MainWindowFont, TakesTheConfirmedFontAndTheColourOnlyWhenChanged) {
    const picture::Rgb red{255, 0, 0};
    struct Row {
        const char* what;
        bool confirm;
        bool colorChanged;
    };
    const Row rows[] = {
        {"cancel keeps everything", false, true},
        {"confirm with a changed colour", true, true},
        {"confirm, colour untouched", true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        WindowUnderTest t;
        const stamp::TextFont before = t.window.textFont();
        // The answer sets the size in points and leaves pixelHeight alone; the 16 pixels expected
        // below are 12 * 96 / 72.
        app::FontDialogState answer;
        answer.family = "DejaVu Serif";
        answer.points = 12;
        answer.bold = true;
        answer.italic = true;
        answer.underline = true;
        answer.strikeOut = true;
        answer.color = red;
        answer.colorChanged = row.colorChanged;
        // With no answer queued the fake dialog acts as cancelled, so the first row never hands
        // its values to the window.
        if (row.confirm)
            t.log.fontAnswers.push_back(answer);
        t.child<QPushButton>("btnFont")->click();

        const stamp::TextFont& font = t.window.textFont();
        if (!row.confirm) {
            EXPECT_EQ(font, before);
            continue;
        }
        EXPECT_EQ(font.family, "DejaVu Serif");
        EXPECT_EQ(font.pixelHeight, 16); // 12 points on a 96-dpi screen
        EXPECT_TRUE(font.bold && font.italic && font.underline && font.strikeOut);
        // The answer carries red in both confirmed rows. Where colorChanged is false the window
        // must ignore it and keep its earlier colour, while taking the rest of the font.
        EXPECT_EQ(font.color, row.colorChanged ? red : before.color);
    }
}

TEST(MainWindowFont, TheChosenFontIsTheOneInTheFiles) {
    TempDir pictures, out;
    writeBytes(pictures / "base.bmp", patternBmp(120, 40, 24));
    WindowUnderTest t;
    t.load((pictures / "base.bmp").string());
    app::FontDialogState answer;
    answer.family = "DejaVu Sans";
    answer.points = 14;
    answer.bold = true;
    answer.color = {200, 0, 0};
    answer.colorChanged = true;
    // The font has to be chosen before the images are made, since the test looks for it in the
    // written file.
    t.chooseFont(answer);
    t.typeNames("Bold");
    t.makeImages(QString::fromStdString(out.path().string()));
    ASSERT_TRUE(t.log.errors.empty());

    // stampName draws into the picture it is given, so both expectations start from their own copy
    // of the base picture. The output is a bitmap, which loses nothing, and so the file can be
    // compared pixel for pixel.
    picture::Bitmap expected = t.window.originalImage();
    stamp::stampName(expected, "Bold", t.window.textFont());
    EXPECT_EQ(picture::loadPicture((out / "Bold.bmp").string()), expected);
    // The counter-check: the same name in the default font must look different. Otherwise the
    // comparison above would also pass if the chosen font were ignored.
    picture::Bitmap plain = t.window.originalImage();
    stamp::stampName(plain, "Bold", stamp::TextFont{});
    EXPECT_NE(expected, plain);
}

} // namespace
} // namespace pelvaro::test
