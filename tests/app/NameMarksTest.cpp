// The names check shown in the names list: which lines are tinted, what their
// tooltips say, when the marks follow edits, the format and the font, and that
// they leave the undo history and the generated files alone.
#include "app/NameMarks.h"
#include "app/AppFixtures.h"
#include "batch/Batch.h"
#include "batch/Messages.h"
#include "names/Names.h"
#include "support/TestData.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QToolTip>
#include <gtest/gtest.h>
#include <map>

namespace pelvaro::test {
namespace {

using Marks = std::map<int, QString>; // 1-based line -> its tooltip

const QString kDuplicateOfLine1 = QStringLiteral("重複: 1 行目と同じファイルに上書きします");
const QString kReservedCon = QStringLiteral("Windows では使えない名前です: CON");

// Where Windows' rules hold, CON stops the run: the rows that take it as a
// warning are for the other systems.
#ifdef _WIN32
#define SKIP_WHERE_CON_STOPS() GTEST_SKIP() << "CON stops the run here"
#else
#define SKIP_WHERE_CON_STOPS() static_cast<void>(0)
#endif

// Links in a folder, or a skip where this system makes none (Wine, or Windows
// without the right to).
#define MAKE_FOLDER_LINK(target, link)                                                             \
    do {                                                                                           \
        std::error_code linkError;                                                                 \
        std::filesystem::create_directory_symlink(target, link, linkError);                        \
        if (linkError)                                                                             \
            GTEST_SKIP() << "no symbolic link can be made here: " << linkError.message();          \
    } while (false)
const QString kTooLong = QStringLiteral("ファイル名が長すぎます");
const QString kStops =
    QStringLiteral("画像生成はこの行で止まります（これより後の名前は書き込まれません）");

// A window and its names list, seen as the user sees the marks.
struct MarkedWindow {
    WindowUnderTest t;
    QPlainTextEdit* list = t.child<QPlainTextEdit>("memNames");
    app::NameMarks* marks = t.window.findChild<app::NameMarks*>("nameMarks");

    // The document position where `line` (1-based, as splitNames counts) starts.
    int lineStart(int line) const {
        const QString text = t.window.namesText();
        int start = 0;
        for (int l = 1; l < line; ++l)
            start = int(text.indexOf(QLatin1Char('\n'), start)) + 1;
        return start;
    }
    // Where on a line the mouse rests: the tint is as wide as the list.
    enum class Spot { NearTheStart, PastTheLastCharacter, AtTheRightEdge };
    static const char* spotName(Spot spot) {
        return spot == Spot::NearTheStart           ? "near its start"
               : spot == Spot::PastTheLastCharacter ? "past its last character"
                                                    : "at the right edge";
    }
    // A point inside `line` of the viewport, 3 px right of its start or of its
    // last character (within the viewport), or 3 px left of the viewport's edge.
    QPoint pointOn(int line, Spot spot = Spot::NearTheStart) const {
        const QString text = t.window.namesText();
        const int start = lineStart(line);
        const qsizetype newline = text.indexOf(QLatin1Char('\n'), start);
        QTextCursor cursor(list->document());
        cursor.setPosition(
            spot == Spot::PastTheLastCharacter ? int(newline < 0 ? text.size() : newline) : start);
        const QRect rect = list->cursorRect(cursor);
        const int right = list->viewport()->width() - 3;
        return {spot == Spot::AtTheRightEdge ? right : std::min(rect.left() + 3, right),
                rect.center().y()};
    }
    // The tooltip at each spot of `line`, which must be the same everywhere.
    QString toolTipOn(int line) {
        const QString tip = marks->toolTipAt(pointOn(line));
        for (const Spot spot : {Spot::PastTheLastCharacter, Spot::AtTheRightEdge})
            EXPECT_EQ(marks->toolTipAt(pointOn(line, spot)), tip)
                << "line " << line << " " << spotName(spot);
        return tip;
    }
    // The tinted lines with their tooltips, as they are now: no check is run
    // unless a mark is there to ask for its tooltip.
    Marks tintedNow() {
        Marks shown;
        const QString text = t.window.namesText();
        for (const QTextEdit::ExtraSelection& mark : list->extraSelections()) {
            EXPECT_TRUE(mark.format.boolProperty(QTextFormat::FullWidthSelection));
            EXPECT_FALSE(mark.cursor.hasSelection());
            const int line = int(text.left(mark.cursor.position()).count(QLatin1Char('\n'))) + 1;
            shown[line] = QString();
        }
        for (auto& [line, tip] : shown)
            tip = toolTipOn(line);
        return shown;
    }
    // Checks what is waiting, then the marks.
    Marks tinted() {
        marks->checkNow();
        return tintedNow();
    }
    // Types `text` at the cursor, key by key, as the user would.
    void type(const QString& text) {
        for (const QChar c : text) {
            const int key = c == QLatin1Char('\n') ? Qt::Key_Return : 0;
            const QString typed = c == QLatin1Char('\n') ? QString() : QString(c);
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, typed);
            QApplication::sendEvent(list, &press);
        }
    }
    void moveToEnd() { list->moveCursor(QTextCursor::End); }
};

TEST(NameMarks, TintsTheLinesWithFindingsAndListsThemInTheTooltip) {
    struct Row {
        const char* what;
        QString names;
        Marks marks;
    };
    const Row rows[] = {
        {"a plain name", "Alice\nBob", {}},
        {"the later of two equal names, naming the earlier",
         "Alice\nBob\nAlice",
         {{3, kDuplicateOfLine1}}},
        {"a reserved Windows name", "CON\n", {{1, kReservedCon}}},
        {"a character no face of the font draws",
         QStringLiteral(u"x\uE000"),
         {{1, QStringLiteral(u"描けない文字があります: U+E000")}}},
        {"names differing only in case",
         "alice\nALICE",
         {{2, QStringLiteral("大文字小文字だけが 1 行目と違います"
                             "（区別しないドライブでは同じファイルになります）")}}},
        {"empty lines are never marked but are counted",
         "Alice\n\n\nAlice\n\n",
         {{4, kDuplicateOfLine1}}},
        {"several findings, one per tooltip line",
         "CON\nCON",
         {{1, kReservedCon}, {2, kDuplicateOfLine1 + "\n" + kReservedCon}}},
        {"a line separator inside a paragraph starts a line",
         QStringLiteral(u"Alice\u2028Alice"),
         {{2, kDuplicateOfLine1}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
#ifdef _WIN32
        if (row.names.contains(QLatin1String("CON")))
            continue; // CON stops the run here
#endif
        MarkedWindow w;
        w.t.typeNames(row.names);
        EXPECT_EQ(w.tinted(), row.marks);
        // Lines without a mark show no tooltip, nor does the space below the list.
        const int lines = int(w.t.window.namesText().count(QLatin1Char('\n'))) + 1;
        for (int line = 1; line <= lines; ++line) {
            if (!row.marks.contains(line)) {
                EXPECT_EQ(w.toolTipOn(line), QString()) << "line " << line;
            }
        }
        EXPECT_EQ(w.marks->toolTipAt({5, w.list->viewport()->height() - 2}), QString());
    }
}

TEST(NameMarks, TheTooltipAppearsWhereTheMouseRests) {
    using Spot = MarkedWindow::Spot;
    for (const Spot spot : {Spot::NearTheStart, Spot::PastTheLastCharacter, Spot::AtTheRightEdge}) {
        SCOPED_TRACE(MarkedWindow::spotName(spot));
        MarkedWindow w;
        w.t.typeNames("Alice\nAlice");
        const QPoint at = w.pointOn(2, spot);
        QHelpEvent help(QEvent::ToolTip, at, w.list->viewport()->mapToGlobal(at));
        QApplication::sendEvent(w.list->viewport(), &help);
        EXPECT_TRUE(QToolTip::isVisible());
        EXPECT_EQ(QToolTip::text(), kDuplicateOfLine1);
        QToolTip::hideText();
    }
}

// On a line without findings, or below the last line, the marks take no
// tooltip for themselves: the event goes on to the list, whose own tooltip (here
// one set for the test) shows as it would without the marks.
TEST(NameMarks, AnUnmarkedLineLeavesTheTooltipToTheList) {
    MarkedWindow w;
    w.t.typeNames("Alice\nBob\nAlice");
    w.marks->checkNow();
    w.list->setToolTip(QStringLiteral("名前の一覧"));
    for (const QPoint at : {w.pointOn(2), QPoint(5, w.list->viewport()->height() - 2)}) {
        SCOPED_TRACE(at.y());
        QHelpEvent help(QEvent::ToolTip, at, w.list->viewport()->mapToGlobal(at));
        QApplication::sendEvent(w.list->viewport(), &help);
        EXPECT_TRUE(help.isAccepted()) << "no widget took the tooltip";
        EXPECT_TRUE(QToolTip::isVisible());
        EXPECT_EQ(QToolTip::text(), QStringLiteral("名前の一覧"));
        QToolTip::hideText();
    }
    // A marked line still shows its findings, not the list's tooltip.
    const QPoint at = w.pointOn(3);
    QHelpEvent help(QEvent::ToolTip, at, w.list->viewport()->mapToGlobal(at));
    QApplication::sendEvent(w.list->viewport(), &help);
    EXPECT_EQ(QToolTip::text(), kDuplicateOfLine1);
    QToolTip::hideText();
    w.list->setToolTip(QString());
}

TEST(NameMarks, TheTintIsALightLineWideBackground) {
    MarkedWindow w;
    w.t.typeNames("CON");
    w.marks->checkNow();
    const QList<QTextEdit::ExtraSelection> shown = w.list->extraSelections();
    ASSERT_EQ(shown.size(), 1);
    const QColor tint = shown[0].format.background().color();
    const QColor base = w.list->palette().color(QPalette::Base);
    EXPECT_NE(tint, base);
    // On the light default palette: light enough for dark text, warmer than the base.
    EXPECT_GE(tint.lightness(), 200);
    EXPECT_GT(tint.red(), tint.blue());
}

// Whether a character Windows refuses stops the run here: on Windows every
// folder refuses them; the POSIX tests' folder is on a file system that takes
// every character but '/' and NUL.
#ifdef _WIN32
constexpr bool kWindowsCharactersStop = true;
#else
constexpr bool kWindowsCharactersStop = false;
#endif

// Lines at which the run will stop on this machine say so and are tinted
// apart; the others only inform.
TEST(NameMarks, ALineWhereTheRunWillStopSaysSoAndIsTintedApart) {
    TempDir out, elsewhere;
    std::filesystem::create_directory(out / "sub");
    writeBytes(out / "plain", {'x'});
    MAKE_FOLDER_LINK(out / "sub", out / "lnk");
    MAKE_FOLDER_LINK(elsewhere.path(), out / "sub" / "deeper");
    const QString folder = QString::fromStdString(out.path().string());
    const QString name251(251, QLatin1Char('a')); // 255 bytes with ".bmp"
    const auto isALink = [&folder](const QString& link) {
        return folder + "/" + link + QStringLiteral(" はシンボリックリンクです\n");
    };
    const QString subfolder = QStringLiteral("サブフォルダに書き込みます");
    struct Row {
        const char* what;
        QString folder;
        QString name;
        bool stops;
        QString finding;
    };
    const Row rows[] = {
        {"the longest name that fits", folder, name251, false, {}},
        {"one byte more", folder, name251 + "b", true, kTooLong},
        {"a NUL", folder, QString("a") + QChar(0) + "b", true,
         QStringLiteral("ファイル名に使えない NUL 文字があります")},
        {"a subfolder that is missing", folder, "missing/a", true,
         QStringLiteral("サブフォルダに書き込みます")},
        {"a subfolder that exists", folder, "sub/a", false,
         QStringLiteral("サブフォルダに書き込みます")},
        {"a file where the subfolder would be", folder, "plain/a", true, subfolder},
        {"a subfolder with no folder chosen yet", QString(), "sub/a", true,
         QStringLiteral("サブフォルダに書き込みます")},
        {"a subfolder that is a link", folder, "lnk/a", true, isALink("lnk") + subfolder},
        {"a link deeper down", folder, "sub/deeper/a", true, isALink("sub/deeper") + subfolder},
        {"a link after ..", folder, "sub/../lnk/a", true, isALink("sub/../lnk") + subfolder},
        {"a link's name with a character after it", folder, "lnkx/a", true, subfolder},
        {"the folder above", folder, "../a", false,
         QStringLiteral("出力先フォルダの外に書き込みます")},
        {"the folder above and into a subfolder", folder, "sub/../../a", false,
         QStringLiteral("出力先フォルダの外に書き込みます")},
        {"characters Windows refuses", folder, "a:b", kWindowsCharactersStop,
         QStringLiteral("Windows では使えない文字があります: 「:」")},
        {"a name Windows refuses", folder, "CON", false, kReservedCon},
        {"an undrawable character", folder, QStringLiteral(u"x\uE000"), false,
         QStringLiteral("描けない文字があります: U+E000")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        MarkedWindow w;
        w.t.child<QLineEdit>("edtOutFolder")->setText(row.folder);
        w.t.typeNames(row.name);
        if (row.finding.isEmpty()) {
            EXPECT_EQ(w.tinted(), Marks{});
            continue;
        }
        EXPECT_EQ(w.tinted(), (Marks{{1, row.stops ? kStops + "\n" + row.finding : row.finding}}));
    }
}

// The output folder says which lines write one file: a ".." that climbs out
// and back in is the same file, and a link's way is no other line's file.
TEST(NameMarks, TheFolderSaysWhichLinesWriteOneFile) {
    TempDir parent, elsewhere;
    const std::filesystem::path out = parent / "out";
    std::filesystem::create_directory(out);
    MAKE_FOLDER_LINK(elsewhere.path(), out / "lnk");
    const QString folder = QString::fromStdString(out.string());
    MarkedWindow w;
    w.t.child<QLineEdit>("edtOutFolder")->setText(folder);
    w.t.typeNames("A\n../out/A\nlnk/../A");
    EXPECT_EQ(
        w.tinted(),
        (Marks{{2, kDuplicateOfLine1 + "\n" + QStringLiteral("出力先フォルダの外に書き込みます")},
               {3, kStops + "\n" + folder + QStringLiteral("/lnk はシンボリックリンクです")}}));
}

TEST(NameMarks, TheStopTintIsStrongerThanTheInformingOne) {
    SKIP_WHERE_CON_STOPS();
    MarkedWindow w;
    w.t.typeNames("missing/a\nCON");
    w.marks->checkNow();
    const QList<QTextEdit::ExtraSelection> shown = w.list->extraSelections();
    ASSERT_EQ(shown.size(), 2);
    const QColor stops = shown[0].format.background().color();
    const QColor informs = shown[1].format.background().color();
    const QColor base = w.list->palette().color(QPalette::Base);
    const auto distance = [&base](const QColor& c) {
        return std::abs(c.red() - base.red()) + std::abs(c.green() - base.green()) +
               std::abs(c.blue() - base.blue());
    };
    EXPECT_NE(stops, informs);
    EXPECT_GT(distance(stops), 2 * distance(informs));
    // Still light enough for dark text, and red rather than amber.
    EXPECT_GE(stops.lightness(), 160);
    EXPECT_GT(stops.red() - stops.green(), informs.red() - informs.green());
}

// Choosing a folder judges the lines again: a subfolder that exists there writes.
TEST(NameMarks, FollowTheOutputFolder) {
    TempDir withSub, without;
    std::filesystem::create_directory(withSub / "sub");
    MarkedWindow w;
    w.t.typeNames("sub/a");
    const QString subfolder = QStringLiteral("サブフォルダに書き込みます");
    auto* field = w.t.child<QLineEdit>("edtOutFolder");
    field->setText(QString::fromStdString(without.path().string()));
    EXPECT_EQ(w.tinted(), (Marks{{1, kStops + "\n" + subfolder}}));
    field->setText(QString::fromStdString(withSub.path().string()));
    EXPECT_EQ(w.tintedNow(), (Marks{{1, subfolder}}));
}

// A subfolder made or removed outside the program changes the red mark of a
// line once the window is active again, the folder field untouched.
TEST(NameMarks, LookAgainWhenTheWindowBecomesActive) {
    SKIP_WHERE_CON_STOPS();
    TempDir out;
    MarkedWindow w;
    w.t.typeNames("sub/a\nCON");
    w.t.child<QLineEdit>("edtOutFolder")->setText(QString::fromStdString(out.path().string()));
    w.marks->checkNow();
    // The tint of line 1, against that of line 2, which only informs.
    const auto stopTinted = [&] {
        const QList<QTextEdit::ExtraSelection> shown = w.list->extraSelections();
        EXPECT_EQ(shown.size(), 2);
        return shown.size() == 2 && shown[0].format.background() != shown[1].format.background();
    };
    // The window active again, and the check that asks for done at once.
    const auto activate = [&] {
        QEvent away(QEvent::WindowDeactivate), back(QEvent::WindowActivate);
        QApplication::sendEvent(&w.t.window, &away);
        QApplication::sendEvent(&w.t.window, &back);
        w.marks->checkNow();
    };
    ASSERT_TRUE(stopTinted());
    std::filesystem::create_directory(out / "sub");
    w.marks->checkNow();
    EXPECT_TRUE(stopTinted()); // not looked at yet
    activate();
    EXPECT_FALSE(stopTinted());
    std::filesystem::remove(out / "sub");
    activate();
    EXPECT_TRUE(stopTinted());
}

TEST(NameMarks, FollowTypingOnceItPausesAndLeaveTheUndoHistoryAlone) {
    MarkedWindow w;
    w.t.typeNames("Alice\n");
    w.moveToEnd();
    EXPECT_EQ(w.tinted(), Marks{});
    w.type("Alice");
    // Nothing is checked while the keys come: the mark waits for the pause.
    EXPECT_EQ(w.tintedNow(), Marks{});
    const int undoSteps = w.list->document()->availableUndoSteps();
    EXPECT_EQ(w.tinted(), (Marks{{2, kDuplicateOfLine1}}));
    EXPECT_EQ(w.list->document()->availableUndoSteps(), undoSteps);
    EXPECT_EQ(w.t.window.namesText(), "Alice\nAlice");

    // Undo takes back what was typed, not a mark; the mark then goes.
    w.list->undo();
    EXPECT_EQ(w.t.window.namesText(), "Alice\n");
    EXPECT_EQ(w.tinted(), Marks{});
}

TEST(NameMarks, TheCheckRunsByItselfAfterAPause) {
    SKIP_WHERE_CON_STOPS();
    MarkedWindow w;
    w.t.typeNames("CON");
    QElapsedTimer waited;
    waited.start();
    // The bound is for a program that never checks, not for a slow machine.
    while (w.list->extraSelections().isEmpty() && waited.elapsed() < 120'000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(w.tintedNow(), (Marks{{1, kReservedCon}}));
}

TEST(NameMarks, FixingALineTakesItsMarkAway) {
    SKIP_WHERE_CON_STOPS();
    MarkedWindow w;
    w.t.typeNames("Alice\nCON\nAlice");
    EXPECT_EQ(w.tinted(), (Marks{{2, kReservedCon}, {3, kDuplicateOfLine1}}));

    QTextCursor third(w.list->document()->findBlockByNumber(2));
    third.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    w.list->setTextCursor(third);
    w.type("Bob");
    EXPECT_EQ(w.tinted(), (Marks{{2, kReservedCon}}));

    QTextCursor second(w.list->document()->findBlockByNumber(1));
    second.movePosition(QTextCursor::EndOfBlock);
    w.list->setTextCursor(second);
    w.type("SOLE");
    EXPECT_EQ(w.tinted(), Marks{});
}

TEST(NameMarks, ALongListIsMarkedWhereverItIsScrolledTo) {
    SKIP_WHERE_CON_STOPS();
    MarkedWindow w;
    QStringList names;
    for (int i = 1; i <= 3000; ++i)
        names.append(i % 10 == 0 ? QStringLiteral("CON.%1").arg(i) : QStringLiteral("CON"));
    // Every line is a reserved name; each tenth is unique, the others repeat line 1.
    w.t.typeNames(names.join(QLatin1Char('\n')));
    const auto check = [&](int line) {
        SCOPED_TRACE(line);
        const Marks shown = w.tinted();
        ASSERT_FALSE(shown.empty());
        EXPECT_LE(shown.begin()->first, line);
        EXPECT_GE(shown.rbegin()->first, line);
        // Every line in view is marked, and only those carry a mark.
        EXPECT_EQ(int(shown.size()), shown.rbegin()->first - shown.begin()->first + 1);
        EXPECT_LT(shown.size(), 200u);
        EXPECT_EQ(shown.at(line), line % 10 == 0 || line == 1
                                      ? kReservedCon
                                      : kDuplicateOfLine1 + "\n" + kReservedCon);
    };
    check(1); // the top
    QScrollBar* bar = w.list->verticalScrollBar();
    bar->setValue(bar->maximum() / 2);
    check(int(w.list->cursorForPosition({3, 3}).blockNumber()) + 1);
    bar->setValue(bar->maximum());
    check(3000);
}

// The keys scroll the list without telling its scroll bar's signal; the lines
// that come into view must be tinted all the same, with no check run again.
TEST(NameMarks, FollowTheKeysThatScrollTheList) {
    struct Press {
        int key;
        Qt::KeyboardModifiers modifiers = Qt::NoModifier;
    };
    struct Row {
        const char* what;
        std::vector<Press> presses;
        bool atEnd; // the last line is then in view
    };
    const Row rows[] = {
        {"Ctrl+End", {{Qt::Key_End, Qt::ControlModifier}}, true},
        {"PageDown", {{Qt::Key_PageDown}}, false},
        {"PageDown three times",
         {{Qt::Key_PageDown}, {Qt::Key_PageDown}, {Qt::Key_PageDown}},
         false},
        {"Ctrl+End, then PageUp", {{Qt::Key_End, Qt::ControlModifier}, {Qt::Key_PageUp}}, false},
        {"Ctrl+End, then Ctrl+Home",
         {{Qt::Key_End, Qt::ControlModifier}, {Qt::Key_Home, Qt::ControlModifier}},
         false},
    };
    // Every line after the first repeats it.
    const QStringList names(10000, QStringLiteral("Alice"));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        MarkedWindow w;
        w.t.typeNames(names.join(QLatin1Char('\n')));
        w.list->setFocus();
        w.list->moveCursor(QTextCursor::Start);
        w.marks->checkNow();
        ASSERT_EQ(w.tintedNow().begin()->first, 2); // the first repeat, at the top

        for (const Press& press : row.presses) {
            QKeyEvent event(QEvent::KeyPress, press.key, press.modifiers);
            QApplication::sendEvent(w.list, &event);
        }
        const QRect view = w.list->viewport()->rect();
        const int first = w.list->cursorForPosition(view.topLeft()).blockNumber() + 1;
        const int last = w.list->cursorForPosition(view.bottomLeft()).blockNumber() + 1;
        ASSERT_LT(first, last);
        EXPECT_EQ(last == 10000, row.atEnd);
        const Marks shown = w.tintedNow();
        ASSERT_FALSE(shown.empty());
        // Every line in view is marked, and only those.
        EXPECT_EQ(shown.begin()->first, std::max(first, 2));
        EXPECT_EQ(shown.rbegin()->first, last);
        EXPECT_EQ(int(shown.size()), last - std::max(first, 2) + 1);
        EXPECT_EQ(shown.contains(last) ? shown.at(last) : QString(), kDuplicateOfLine1);
    }
}

// A name is too long when it and the extension are over 255 of the units the
// file system counts: bytes of UTF-8 on POSIX, UTF-16 units on Windows.
TEST(NameMarks, TheLengthLimitCountsTheExtensionOfTheChosenFormat) {
    const QString ascii251(251, QLatin1Char('a'));
#ifdef _WIN32
    const QString kanaFits(251, QChar(u'あ')); // one unit each
    const QString kanaOver(252, QChar(u'あ'));
    // The names check counts UTF-8 bytes on every platform: a name Windows
    // takes but Linux would not is marked, and the run writes it.
    const Marks fitting{{3, kTooLong}};
#else
    const QString kanaFits = QString(83, QChar(u'あ')) + "aa"; // 3 bytes each: 249 + 2
    const QString kanaOver(84, QChar(u'あ'));
    const Marks fitting;
#endif
    MarkedWindow w;
    w.t.typeNames(ascii251 + "\n" + ascii251 + "b\n" + kanaFits + "\n" + kanaOver);
    for (const char* format : {"rdbImageFormatPng", "rdbImageFormatJpeg", "rdbImageFormatBmp"}) {
        SCOPED_TRACE(format);
        w.t.child<QRadioButton>(format)->setChecked(true);
        Marks expected = fitting;
        expected.insert({{2, kStops + "\n" + kTooLong}, {4, kStops + "\n" + kTooLong}});
        EXPECT_EQ(w.tinted(), expected);
    }
}

TEST(NameMarks, FollowTheConfirmedFont) {
    // U+2313 is in DejaVu Sans Mono, and in none of Tahoma, DejaVu Sans and Noto Sans CJK JP.
    const Marks undrawable{{1, QStringLiteral(u"描けない文字があります: U+2313")}};
    MarkedWindow w;
    w.t.typeNames(QStringLiteral(u"x\u2313"));
    EXPECT_EQ(w.tinted(), undrawable);

    app::FontDialogState mono;
    mono.family = QStringLiteral("DejaVu Sans Mono");
    mono.points = 10;
    w.t.chooseFont(mono);
    EXPECT_EQ(w.tinted(), Marks{});

    w.t.log.fontAnswers.push_back(std::nullopt); // cancelled: nothing changes
    w.t.child<QPushButton>("btnFont")->click();
    EXPECT_EQ(w.tinted(), Marks{});

    app::FontDialogState tahoma = mono;
    tahoma.family = QStringLiteral("Tahoma");
    w.t.chooseFont(tahoma);
    EXPECT_EQ(w.tinted(), undrawable);
}

TEST(NameMarks, MarkedNamesAreGeneratedAsIfUnmarked) {
    TempDir pictures;
    writeBytes(pictures / "base.bmp", patternBmp(40, 30, 24));
#ifdef _WIN32
    // CON is a device there, which no run can write.
    const QString names = QStringLiteral(u"Alice\nAlice\nx\uE000\n");
    const std::vector<std::string> expected = {"Alice.bmp", "x\uE000.bmp"};
    constexpr std::size_t kMarked = 2;
#else
    const QString names = QStringLiteral(u"Alice\nCON\nAlice\nx\uE000\n");
    const std::vector<std::string> expected = {"Alice.bmp", "CON.bmp", "x\uE000.bmp"};
    constexpr std::size_t kMarked = 3;
#endif

    TempDir marked;
    MarkedWindow w;
    w.t.load((pictures / "base.bmp").string());
    w.t.typeNames(names);
    ASSERT_EQ(w.tinted().size(), kMarked);
    w.t.makeImages(QString::fromStdString(marked.path().string()));
    EXPECT_EQ(w.t.log.messages, std::vector<QString>{batch::kDone});
    EXPECT_TRUE(w.t.log.errors.empty());

    // The same run without the window, so without marks.
    TempDir plain;
    batch::BatchRequest request;
    request.outFolder = plain.path().string();
    request.base = &w.t.window.originalImage();
    request.names = names::splitNames(names);
    request.font = w.t.window.textFont();
    ASSERT_EQ(batch::runBatch(request), batch::BatchOutcome::Done);

    EXPECT_EQ(marked.entries(), expected);
    EXPECT_EQ(plain.entries(), expected);
    for (const std::string& name : expected)
        EXPECT_EQ(readBytes(marked / name), readBytes(plain / name)) << name;
}

} // namespace
} // namespace pelvaro::test
