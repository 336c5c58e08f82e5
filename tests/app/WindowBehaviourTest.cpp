// How the window behaves around its handlers: Qt's own texts, the keyboard, the
// smallest window, loads that must refuse or run out of memory, the error box,
// and files dropped on the window.
#include "app/AppFixtures.h"
#include "app/BackgroundBatch.h"
#include "app/WindowDialogs.h"
#include "picture/Load.h"
#include "picture/PictureError.h"
#include "support/TestData.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileDialog>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>
#include <QTimer>
#include <QTreeView>
#include <QUrl>
#include <atomic>
#include <cerrno>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <thread>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace pelvaro::test {
namespace {

// ---- Qt's own texts ------------------------------------------------------------------

TEST(QtTexts, QtsOwnDialogsAndMenusSpeakJapanese) {
    // `context` and `source` together form the catalogue's key. Qt hands the source text back when
    // it finds no entry, so a missing catalogue fails here with the English words in the output.
    struct Row {
        const char* context;
        const char* source;
        const char* japanese;
    };
    // Needs Debian's qt6-translations-l10n.
    const Row rows[] = {
        {"QFileDialog", "&Open", "開く(&O)"},
        {"QFileDialog", "Look in:", "アドレス:"},
        {"QFileDialog", "File &name:", "ファイル名(&N):"},
        {"QLineEdit", "&Undo", "元に戻す(&U)"},
        {"QLineEdit", "Select All", "すべてを選択"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.source);
        EXPECT_EQ(QCoreApplication::translate(row.context, row.source),
                  QString::fromUtf8(row.japanese));
    }
    QLineEdit edit;
    // The caller owns this menu, though its parent is the line edit. Declared after `edit`, it is
    // destroyed first and leaves its parent; the other order would delete it twice.
    std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
    QStringList texts;
    // Separators are actions too and add an empty string, which does no harm because the list is
    // searched for one exact text.
    for (const QAction* action : menu->actions())
        texts << action->text().section(QLatin1Char('\t'), 0, 0); // without the shortcut
    EXPECT_TRUE(texts.contains(QStringLiteral("元に戻す(&U)"))) << texts.join('|').toStdString();
}

// ---- keyboard ------------------------------------------------------------------------

void pressEnter(QWidget* widget, Qt::Key key = Qt::Key_Return) {
    // The events are delivered before `sendEvent` returns, so a caller can check the dialogs' log
    // straight after this helper. Both press and release are sent, so a handler that acts on
    // either one is exercised.
    widget->setFocus();
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
}

// What a click did is read from the fake dialogs' log, since each of these buttons asks for a
// dialog or shows a message. Making images in an untouched window has to give exactly one message.
TEST(Keyboard, EnterClicksTheFocusedButton) {
    struct Row {
        const char* button;
        Qt::Key key;
        // Picks the count that the button should raise. It is compared with exactly 1, so a button
        // that acted on both the press and the release would fail with 2.
        std::function<std::size_t(const FakeDialogs::Log&)> asked;
    };
    const Row rows[] = {
        {"btnImageRead", Qt::Key_Return, [](auto& log) { return log.openRequests.size(); }},
        {"btnFont", Qt::Key_Enter, [](auto& log) { return log.fontRequests.size(); }},
        {"btnOutFolderSelect", Qt::Key_Return, [](auto& log) { return log.folderRequests.size(); }},
        {"btnImageMake", Qt::Key_Enter, [](auto& log) { return log.messages.size(); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.button);
        // A fresh window for each row starts the log at zero, so no count carries over from the
        // button before.
        WindowUnderTest t;
        pressEnter(t.child<QPushButton>(row.button), row.key);
        EXPECT_EQ(row.asked(t.log), 1u);
    }
}

TEST(Keyboard, EnterInTheNamesListStartsANewLineAndClicksNothing) {
    WindowUnderTest t;
    auto* names = t.child<QPlainTextEdit>("memNames");
    names->setPlainText("Alice");
    // Setting the text leaves the cursor at the start, where Enter would give "\nAlice" instead of
    // "Alice\n".
    names->moveCursor(QTextCursor::End);
    pressEnter(names);
    EXPECT_EQ(t.window.namesText(), "Alice\n");
    EXPECT_TRUE(t.log.openRequests.empty() && t.log.fontRequests.empty() &&
                t.log.folderRequests.empty() && t.log.messages.empty());
}

// ---- the smallest window -------------------------------------------------------------

TEST(MinimumSize, EveryControlStaysWholeAndUncoveredAtTheSmallestWindow) {
    WindowUnderTest t;
    // Qt raises a size below the minimum to the minimum, so asking for 1 x 1 gives the smallest
    // window that the layout permits.
    t.window.resize(1, 1);
    const QSize smallest = t.window.size();
    EXPECT_EQ(smallest, t.window.minimumSize());
    EXPECT_GT(smallest.width(), 1);
    // The bounds grow with the layout scale: at a scale of 2 the smallest window must stay below
    // 1322 by 986. Both comparisons are strict, so a minimum equal to the bound fails.
    EXPECT_LT(smallest.width(), t.window.layoutScale() * 661);
    EXPECT_LT(smallest.height(), t.window.layoutScale() * 493);

    // Siblings that must not overlap, and must lie whole on the window.
    const std::vector<std::vector<const char*>> groups = {
        {"pnlLeft", "pnlMain", "pnlMenu"},
        {"pngLoadImage", "ScrollBox1", "pnlSettings"},
        {"btnImageRead", "btnFont"},
        {"Label1", "edtOutFolder", "btnOutFolderSelect", "grpImageFormat"},
        {"rdbImageFormatBmp", "rdbImageFormatJpeg", "rdbImageFormatPng"},
        {"Label2", "btnImageMake"},
    };
    const QRect windowRect = t.window.rect();
    for (const auto& group : groups) {
        for (std::size_t i = 0; i < group.size(); ++i) {
            SCOPED_TRACE(group[i]);
            QWidget* w = t.child<QWidget>(group[i]);
            // `geometry()` is relative to the parent, which for nested controls is a panel. The
            // corner is therefore mapped to the window before it is compared with the window's
            // rectangle.
            const QRect onWindow(w->mapTo(&t.window, QPoint(0, 0)), w->size());
            EXPECT_TRUE(windowRect.contains(onWindow));
            // Lying inside the window is not enough, because a parent clips its children: a
            // control that sticks out of its panel would be cut off even where the window has
            // room.
            EXPECT_TRUE(w->parentWidget()->rect().contains(w->geometry()));
            EXPECT_GT(w->width(), 0);
            EXPECT_GT(w->height(), 0);
            // Starting at i + 1 compares each pair once. The geometries can be compared directly
            // because the members of a group share a parent; controls that merely touch, such as x
            // 0 to 9 and x 10 to 19, do not intersect.
            for (std::size_t j = i + 1; j < group.size(); ++j)
                EXPECT_FALSE(w->geometry().intersects(t.child<QWidget>(group[j])->geometry()))
                    << group[j];
        }
    }
    // The captions fit their buttons; the folder field keeps room to type.
    for (const char* name : {"btnImageRead", "btnFont", "btnOutFolderSelect", "btnImageMake"}) {
        auto* b = t.child<QPushButton>(name);
        // The advance measures the text alone, without the button's frame, so a caption exactly as
        // wide as its button counts as not fitting.
        EXPECT_LT(b->fontMetrics().horizontalAdvance(b->text()), b->width()) << name;
    }
    EXPECT_GE(t.child<QWidget>("edtOutFolder")->width(), t.window.layoutScale() * 100);
    EXPECT_GE(t.child<QWidget>("ScrollBox1")->height(), t.window.layoutScale() * 40);
}

// ---- loads ---------------------------------------------------------------------------

TEST(Load, ANewPictureIsShownFromItsTopLeftCorner) {
    TempDir dir;
    writeBytes(dir / "first.bmp", patternBmp(1500, 1200, 24));
    // The second picture is nearly as large as the first, so it still needs scrolling. A small one
    // would pull both bars to 0 by shrinking their range, and the test would pass without the
    // window resetting them.
    writeBytes(dir / "second.bmp", patternBmp(1400, 1100, 8));
    WindowUnderTest t;
    t.load((dir / "first.bmp").string());
    auto* box = t.child<QScrollArea>("ScrollBox1");
    box->horizontalScrollBar()->setValue(300);
    box->verticalScrollBar()->setValue(200);
    // A scroll bar clamps a value to its range. This makes sure that the view really was scrolled
    // before the second load.
    ASSERT_EQ(box->horizontalScrollBar()->value(), 300);
    t.load((dir / "second.bmp").string());
    ASSERT_TRUE(t.log.errors.empty());
    EXPECT_EQ(box->horizontalScrollBar()->value(), 0);
    EXPECT_EQ(box->verticalScrollBar()->value(), 0);
}

TEST(Load, TheWaitCursorGoesOnEveryWayOut) {
    TempDir dir;
    writeBytes(dir / "good.bmp", patternBmp(20, 10, 24));
    // Three bytes begin like a bitmap but end within its header, so this load fails after the file
    // has been opened, unlike the one for the missing file.
    writeBytes(dir / "bad.bmp", {'B', 'M', 1});
    WindowUnderTest t;
    for (const char* file : {"good.bmp", "bad.bmp", "missing.bmp"}) {
        SCOPED_TRACE(file);
        t.load((dir / file).string());
        // Null means that Qt's stack of override cursors is empty. One window serves the three
        // loads, so a cursor left behind by one would still be found after the next.
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    }
    // One error for the bad file and one for the missing file; the good load adds none.
    EXPECT_EQ(t.log.errors.size(), 2u);
}

// FIFOs, devices and a capped address space are POSIX fixtures.
#ifndef _WIN32

// Caps the address space while alive, so that a reader that never stops fails
// with bad_alloc instead of taking the machine's memory. (Not under
// AddressSanitizer, whose shadow memory is already far above any cap.)
class AddressSpaceCap {
public:
    // The cap is what the process maps now plus `extraBytes`. With 100,000 pages of 4096 bytes and
    // 256 MiB extra, that is 409,600,000 + 268,435,456 = 678,035,456 bytes. Where the current size
    // or limit can't be read, no cap is set.
    explicit AddressSpaceCap(rlim_t extraBytes) {
#ifndef __SANITIZE_ADDRESS__
        // The first number in `statm` is the whole mapped size in pages, which is the quantity
        // that `RLIMIT_AS` limits.
        std::ifstream statm("/proc/self/statm");
        rlim_t pages = 0;
        if (statm >> pages && ::getrlimit(RLIMIT_AS, &old_) == 0) {
            rlimit capped = old_;
            // Just the soft limit is lowered, because an unprivileged process could not raise the
            // hard one again. The soft limit may not exceed the hard one, hence the minimum.
            capped.rlim_cur = std::min<rlim_t>(old_.rlim_max, pages * ::getpagesize() + extraBytes);
            active_ = ::setrlimit(RLIMIT_AS, &capped) == 0;
        }
#else
        (void)extraBytes;
#endif
    }
    ~AddressSpaceCap() {
        // Restores the old limit if the constructor changed it; otherwise `old_` may still be all
        // zeros, and setting that would forbid further memory.
        if (active_)
            ::setrlimit(RLIMIT_AS, &old_);
    }

private:
    rlimit old_{};
    // True once the lowered limit is in force, which is also when `old_` holds a limit worth
    // restoring.
    bool active_ = false;
};

// Opens the FIFO for writing whenever a reader opens it, and closes it at once,
// so that a reader that blocks on it gets an end of file rather than hanging
// the test. The writer's open waits for a reader; our own reader lets it go.
class FifoWriter {
public:
    explicit FifoWriter(std::string path)
        : path_(std::move(path)), thread_([this] {
              while (!stop_) {
                  // This blocks until someone opens the FIFO for reading. Closing the descriptor
                  // at once leaves the reader without a writer, so its read returns end of file.
                  // An interrupted open is tried again; another error, such as a missing path,
                  // ends the thread.
                  const int fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
                  if (fd >= 0)
                      ::close(fd);
                  else if (errno != EINTR)
                      break;
              }
          }) {}
    ~FifoWriter() {
        // Set before the FIFO is opened below: the thread released by that open closes its end,
        // finds the flag and leaves the loop. The non-blocking read end opens at once, even with
        // no writer waiting.
        stop_ = true;
        // Held open until the thread ends, so its next open does not wait.
        const int reader = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        // The join has to come before the members go: the thread uses `path_` and `stop_`, and
        // destroying a thread that is still joinable ends the program.
        thread_.join();
        if (reader >= 0)
            ::close(reader);
    }

private:
    std::string path_;
    // Atomic because the destructor writes it on the test's thread while the writer's thread reads
    // it.
    std::atomic<bool> stop_{false};
    // Keep this member last. Members are initialised in the order of declaration and the thread
    // starts running at once, so the path and the flag it reads must already exist.
    std::thread thread_;
};

TEST(Load, RefusesThingsThatAreNotFilesWithTheOpenError) {
    TempDir dir;
    writeBytes(dir / "good.bmp", patternBmp(30, 20, 24));
    const std::string fifo = (dir / "pipe.bmp").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::vector<std::string> paths = {fifo};
#ifndef __SANITIZE_ADDRESS__
    // Only where the address space can be capped: a reader that never stops would
    // otherwise take the machine's memory before failing.
    paths.push_back("/dev/zero");
#endif
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        WindowUnderTest t;
        t.load((dir / "good.bmp").string());
        // A copy from before the refused load, so that the comparison below covers the pixels and
        // not just the size of the preview.
        const picture::Bitmap before = t.window.originalImage();
        {
            // The writer starts before the cap is measured, so its thread's stack counts as
            // already mapped. At the end of the block the cap is lifted first and then the writer
            // is joined, before any of the checks run.
            FifoWriter writer(fifo);
            // 256 shifted left by 20 bits is 268,435,456 bytes, or 256 MiB, on top of what the
            // process maps already.
            AddressSpaceCap cap(rlim_t(256) << 20);
            t.load(path);
        }
        EXPECT_EQ(t.log.errors.size(), 1u);
        // The count above is an EXPECT, so the test goes on when there is no error, and `front()`
        // on an empty vector would be undefined.
        const QString shown = t.log.errors.empty() ? QString() : t.log.errors.front();
        EXPECT_TRUE(
            shown.startsWith(QString::fromStdString("ファイル " + path + " は開けません。")))
            << shown.toStdString();
        EXPECT_EQ(t.window.originalImage(), before);
        EXPECT_EQ(t.child<QWidget>("pbxTestImage")->size(), QSize(30, 20));
    }
}

#endif

TEST(Load, RunningOutOfMemorySaysSoAndChangesNothing) {
    TempDir dir;
    writeBytes(dir / "good.bmp", patternBmp(30, 20, 24));
    WindowUnderTest t;
    t.load((dir / "good.bmp").string());
    const picture::Bitmap before = t.window.originalImage();
    // Set after the good load, so that there is a picture for the failed attempt to leave in
    // place.
    t.log.openRunsOutOfMemory = true;
    t.child<QPushButton>("btnImageRead")->click();
    EXPECT_EQ(t.log.errors, std::vector<QString>{"メモリが足りません。"});
    EXPECT_TRUE(t.window.isImageLoaded());
    EXPECT_EQ(t.window.originalImage(), before);
    EXPECT_EQ(t.child<QWidget>("pbxTestImage")->size(), QSize(30, 20));
}

// The test's dialogs, with the real wait dialog shown at once; each error box
// notes how many progress dialogs are still visible when it is asked for.
class RealWaitDialogs final : public app::WindowDialogs {
public:
    // The log and the vector are held by reference and must outlive the window that owns this
    // object. The test declares them before the window for that reason.
    RealWaitDialogs(FakeDialogs::Log& log, std::vector<int>& visibleAtError)
        : fake_(log), log_(log), visibleAtError_(visibleAtError) {}
    std::optional<QString> openPictureFile(QWidget* p, const app::OpenPictureRequest& r) override {
        return fake_.openPictureFile(p, r);
    }
    std::optional<QString> chooseOutputFolder(QWidget* p, const app::FolderRequest& r) override {
        return fake_.chooseOutputFolder(p, r);
    }
    std::optional<app::FontDialogState> chooseFont(QWidget* p,
                                                   const app::FontDialogState& s) override {
        return fake_.chooseFont(p, s);
    }
    void showMessage(QWidget* p, const QString& text) override { fake_.showMessage(p, text); }
    bool confirm(QWidget* p, const QString& text) override { return fake_.confirm(p, text); }
    // The count is taken before the call is passed on, so it shows the state at the moment the
    // window asked for the box. Widgets of other classes give a null cast and add 0.
    void showError(QWidget* p, const QString& text) override {
        int visible = 0;
        for (QWidget* widget : QApplication::allWidgets())
            visible += qobject_cast<QProgressDialog*>(widget) && widget->isVisible();
        visibleAtError_.push_back(visible);
        fake_.showError(p, text);
    }
    std::unique_ptr<app::BatchProgress> beginProgress(QWidget* p, qsizetype total) override {
        return fake_.beginProgress(p, total);
    }
    std::unique_ptr<app::WaitDisplay> beginWait(QWidget* parent, const QString& text) override {
        // This call does not go through `fake_`, so the wait's text has to be noted here for the
        // test to find it in the log.
        log_.waits.push_back(text);
        return app::makeWaitDialog(parent, text, 0);
    }

private:
    // Answers everything but the wait dialog, and records into the same log as this class does.
    FakeDialogs fake_;
    FakeDialogs::Log& log_;
    std::vector<int>& visibleAtError_;
};

// A picture read that waits for the test to let it go: the window's own timer
// lets it go once the wait dialog is up, which it can only do while the window
// handles events during the load.
TEST(Load, ASlowLoadShowsItIsLoadingWhileTheWindowStaysResponsive) {
    TempDir dir;
    writeBytes(dir / "first.bmp", patternBmp(30, 20, 24));
    writeBytes(dir / "second.bmp", patternBmp(50, 40, 24));
    struct Row {
        const char* what;
        const char* file;
        bool fails;
    };
    const Row rows[] = {{"a load that succeeds", "second.bmp", false},
                        {"a load that fails", "second.bmp", true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        FakeDialogs::Log log;
        std::vector<int> visibleAtError;
        // A new window, log and set of answers for each row. The window is declared after what its
        // dialogs refer to, so it is destroyed first.
        TfrmMain window(std::make_unique<RealWaitDialogs>(log, visibleAtError));
        window.show();
        log.pictureAnswers.push_back(QString::fromStdString((dir / "first.bmp").string()));
        window.findChild<QPushButton*>("btnImageRead")->click();
        const picture::Bitmap before = window.originalImage();

        // Fulfilled by the timer below to release the reader. The reader refers to these locals,
        // so it may run only during this pass of the loop.
        std::promise<void> letGo;
        std::shared_future<void> released = letGo.get_future().share();
        // Atomic because the reader must run off the window's thread: while it blocks, the
        // window's timer still has to fire.
        std::atomic<bool> timedOut = false;
        // If the window never shows the dialog, the wait ends after two minutes and the load goes
        // on, so the test fails through `timedOut` instead of hanging.
        window.setPictureReader([&](const std::string& path) {
            if (released.wait_for(std::chrono::seconds(120)) != std::future_status::ready)
                timedOut = true;
            // The failing row names a valid file, so the error comes from this throw and arrives
            // just as late as the picture in the other row.
            if (row.fails)
                throw picture::PictureError("ビットマップイメージが不正です");
            return picture::loadPicture(path);
        });
        QString shownText;
        bool unchangedMeanwhile = false;
        QTimer poll;
        // Everything is noted before the reader is released. Once it is, the load may finish at
        // any moment, and the old picture could no longer be told apart from an early change.
        QObject::connect(&poll, &QTimer::timeout, [&] {
            for (QWidget* widget : QApplication::allWidgets())
                if (auto* dialog = qobject_cast<QProgressDialog*>(widget);
                    dialog && dialog->isVisible()) {
                    shownText = dialog->labelText();
                    unchangedMeanwhile =
                        window.originalImage() == before &&
                        window.findChild<QWidget*>("pbxTestImage")->size() == QSize(30, 20);
                    // Stopped before the promise is fulfilled, because a later tick that found the
                    // dialog still visible would fulfil it a second time, which throws.
                    poll.stop();
                    letGo.set_value();
                }
        });
        // Started before the click, which does not return until the load is over. The timer is
        // therefore served by the events that the window handles inside that click.
        poll.start(10);
        log.pictureAnswers.push_back(QString::fromStdString((dir / row.file).string()));
        window.findChild<QPushButton*>("btnImageRead")->click();
        poll.stop();

        EXPECT_FALSE(timedOut);
        EXPECT_EQ(shownText, "画像を読み込んでいます...");
        // Two waits: one for the first picture, loaded before the slow reader was put in, and one
        // for this load.
        EXPECT_EQ(log.waits, std::vector<QString>(2, "画像を読み込んでいます..."));
        EXPECT_TRUE(unchangedMeanwhile);
        // The wait dialog has to be destroyed, not just hidden: a hidden one would still be found
        // among the window's children.
        EXPECT_EQ(window.findChild<QProgressDialog*>(), nullptr);
        if (row.fails) {
            ASSERT_EQ(log.errors.size(), 1u);
            EXPECT_TRUE(log.errors[0].startsWith("ビットマップイメージが不正です"));
            // One error box, asked for with no progress dialog visible. The window must take the
            // wait dialog down before it reports the failure, or the list would hold a 1.
            EXPECT_EQ(visibleAtError, std::vector<int>{0});
            EXPECT_EQ(window.originalImage(), before);
            EXPECT_EQ(window.findChild<QWidget*>("pbxTestImage")->size(), QSize(30, 20));
        } else {
            EXPECT_TRUE(log.errors.empty());
            EXPECT_EQ(window.originalImage().width(), 50u);
            EXPECT_EQ(window.findChild<QWidget*>("pbxTestImage")->size(), QSize(50, 40));
        }
    }
}

// ---- the real error box --------------------------------------------------------------

TEST(ErrorBox, WrapsALongPathAndStaysNarrowerThanTheScreen) {
    // The path has no spaces, so ordinary word wrapping finds no place to break within the long
    // name.
    const QString path = "/tmp/" + QString(254, QLatin1Char('n')) + ".bmp"; // a 259-character name
    const QString text = QString::fromStdString(picture::openErrorText(
        path.toStdString(), "No such file or directory")); // as the error box gets it
    std::unique_ptr<app::WindowDialogs> dialogs = app::makeQtDialogs();
    QWidget parent;
    parent.show();
    inspectModal([&] { dialogs->showError(&parent, text); },
                 [&](QWidget* modal) {
                     auto* box = qobject_cast<QMessageBox*>(modal);
                     ASSERT_NE(box, nullptr);
                     const int screenWidth = box->screen()->availableGeometry().width();
                     // Integer arithmetic rounds the bound down: an available width of 1366 gives
                     // 819.
                     EXPECT_LE(box->width(), screenWidth * 60 / 100);
                     auto* label = box->findChild<QLabel*>("qt_msgbox_label");
                     ASSERT_NE(label, nullptr);
                     // More than three line heights, so the long name really was broken and not
                     // cut off at the edge.
                     EXPECT_GT(label->height(), 3 * label->fontMetrics().height()); // wrapped
                     QString shown = label->text();
                     // The label may hold zero-width spaces and word joiners that steer its line
                     // breaks. They can't be seen, so they are taken out before the wording is
                     // compared.
                     shown.remove(QChar(0x200B));
                     shown.remove(QChar(0x2060));
                     EXPECT_EQ(shown, text);
                     EXPECT_EQ(box->windowTitle(), "Pelvaro");
                     QKeyEvent copy(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier);
                     QApplication::sendEvent(box, &copy);
                     // The marks are not removed here, unlike above: a copied path must be usable
                     // as it is, so the clipboard has to hold the text without them.
                     EXPECT_EQ(QGuiApplication::clipboard()->text(), text);
                     EXPECT_EQ(box->icon(), QMessageBox::Critical);
                 });
}

// ---- dropped files -------------------------------------------------------------------

void drop(QWidget* target, const QPoint& at, const QList<QUrl>& urls) {
    // Qt's drag events keep a pointer to the data, which may live on the stack because both are
    // handled before this function returns. `at` is in the target's own coordinates. The drop
    // follows even when the enter was not accepted, so the drop handler has to turn away unwanted
    // files itself.
    QMimeData data;
    data.setUrls(urls);
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QDropEvent dropped(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &dropped);
}

// A list of one, which is what `drop` takes; two of them joined with + make a drop of two files.
QList<QUrl> fileUrl(const std::filesystem::path& path) {
    return {QUrl::fromLocalFile(QString::fromStdString(path.string()))};
}

TEST(Drop, APictureDroppedOnTheWindowLoadsAsIfPicked) {
    TempDir dir;
    writeBytes(dir / "first.bmp", patternBmp(30, 20, 24));
    writeBytes(dir / "picture", patternBmp(12, 8, 8)); // no extension: a bitmap, as picked
    writeBytes(dir / "broken.bmp", {'G', 'I', 'F'});
    WindowUnderTest t;
    QWidget* preview = t.child<QWidget>("ScrollBox1");
    // The drop is sent to the window itself, so the point over the preview is expressed in the
    // window's coordinates.
    const QPoint onPreview = preview->mapTo(&t.window, preview->rect().center());

    drop(&t.window, onPreview, fileUrl(dir / "first.bmp"));
    ASSERT_TRUE(t.log.errors.empty());
    EXPECT_TRUE(t.window.isImageLoaded());
    EXPECT_EQ(t.child<QWidget>("pbxTestImage")->size(), QSize(30, 20));
    EXPECT_TRUE(t.log.openRequests.empty()); // no dialog

    // The rows share one window and build on each other: the first three must keep the 30 x 20
    // picture dropped above, and the last replaces it with a 12 x 8 one, so it has to stay last.
    struct Row {
        const char* what;
        QList<QUrl> urls;
        std::vector<QString> errors;
        QSize size;
    };
    const Row rows[] = {
        {"two files are not taken",
         fileUrl(dir / "first.bmp") + fileUrl(dir / "picture"),
         {},
         QSize(30, 20)},
        {"a web address is not taken", {QUrl("https://example.org/a.bmp")}, {}, QSize(30, 20)},
        {"the same error as through the dialog",
         fileUrl(dir / "broken.bmp"),
         {QString::fromUtf8(picture::kInvalidBitmap) + "."},
         QSize(30, 20)},
        {"the same decoder choice", fileUrl(dir / "picture"), {}, QSize(12, 8)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The log lives as long as the window, so the error of the broken file would otherwise be
        // counted again in the next row.
        t.log.errors.clear();
        drop(&t.window, onPreview, row.urls);
        EXPECT_EQ(t.log.errors, row.errors);
        EXPECT_EQ(t.child<QWidget>("pbxTestImage")->size(), row.size);
    }
}

TEST(Drop, ATextFileDroppedOnTheNamesInsertsItsLines) {
    TempDir dir;
    const std::string bom = "\xEF\xBB\xBF";
    // Writes the file and gives its URL, so that a row can create its own file while the table is
    // being built.
    const auto textFile = [&](const std::string& name, const std::string& bytes) {
        writeBytes(dir / name, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
        return fileUrl(dir / name);
    };
    struct Row {
        const char* what;
        QList<QUrl> urls;
        int onLine; // -1: below the last line
        // The whole list after the drop. A lone CR also ends a line, and a final break is added
        // where the file has none: "Bob\rCarol" below the last line ends in "Carol\n".
        QString after;
    };
    const Row rows[] = {
        {"before the line dropped on", textFile("a.txt", "Bob\nCarol\n"), 1,
         "Alice\nBob\nCarol\nDave"},
        {"without a final line break, CRLF and a BOM", textFile("b.txt", bom + "Bob\r\n名前"), 0,
         "Bob\n名前\nAlice\nDave"},
        {"below the last line", textFile("c.txt", "Bob\rCarol"), -1, "Alice\nDave\nBob\nCarol\n"},
        {"an empty file", textFile("d.txt", ""), 0, "Alice\nDave"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        WindowUnderTest t;
        auto* names = t.child<QPlainTextEdit>("memNames");
        names->setPlainText("Alice\nDave");
        // Two pixels above the bottom edge, well below the two lines of text, which is where a row
        // with `onLine` -1 drops.
        QPoint at(5, names->viewport()->height() - 2);
        if (row.onLine >= 0) {
            QTextCursor line(names->document()->findBlockByNumber(row.onLine));
            // `cursorRect` answers in the viewport's coordinates, as a drop on the viewport needs.
            // Block 1 is "Dave", so a file dropped there goes in between "Alice" and "Dave".
            at = names->cursorRect(line).center();
        }
        drop(names->viewport(), at, row.urls);
        EXPECT_TRUE(t.log.messages.empty() && t.log.errors.empty());
        EXPECT_EQ(t.window.namesText(), row.after);
        // A text file must not be tried as a picture as well.
        EXPECT_FALSE(t.window.isImageLoaded());
    }
}

// A names file dropped anywhere on the window goes to the names list, after its
// last line; any other file is a picture.
TEST(Drop, ANamesFileDroppedOffTheListGoesToTheList) {
    TempDir dir;
    writeBytes(dir / "base.bmp", patternBmp(12, 8, 24));
    // These files hold the same four bytes, so the differences between the rows come from their
    // names: the last extension decides, in upper or lower case.
    for (const char* name : {"a.txt", "b.CSV", "c.Tsv", "d.txt.bmp", "e.text", "txt"})
        writeBytes(dir / name, {'B', 'o', 'b', '\n'});
    struct Row {
        const char* what;
        const char* file;
        const char* onto;
        QString names;
        bool loaded;
        // The three files not taken as names expect one error each, which shows that they were
        // tried as pictures and refused rather than ignored.
        int errors;
    };
    const Row rows[] = {
        {"a text file beside the list", "a.txt", "pnlMain", "Alice\nBob\n", false, 0},
        {"a CSV file on the format group", "b.CSV", "grpImageFormat", "Alice\nBob\n", false, 0},
        {"a TSV file on the bottom panel", "c.Tsv", "pnlMenu", "Alice\nBob\n", false, 0},
        {"a picture beside the list", "base.bmp", "pnlMain", "Alice", true, 0},
        {"a text extension before the last", "d.txt.bmp", "pnlMain", "Alice", false, 1},
        {"another text extension", "e.text", "pnlMain", "Alice", false, 1},
        {"a file named as the extension", "txt", "pnlMain", "Alice", false, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        WindowUnderTest t;
        t.typeNames("Alice");
        QWidget* onto = t.child<QWidget>(row.onto);
        // A point just inside the widget's corner, mapped to the window because the window is the
        // one that receives the drop.
        drop(&t.window, onto->mapTo(&t.window, QPoint(2, 2)), fileUrl(dir / row.file));
        EXPECT_EQ(t.window.namesText(), row.names);
        EXPECT_EQ(t.window.isImageLoaded(), row.loaded);
        EXPECT_EQ(int(t.log.errors.size()), row.errors);
    }
}

// 山田 and 表 in CP932, as Excel and Notepad save them on Japanese Windows.
TEST(Drop, ACp932NamesFileIsInsertedWithANote) {
    TempDir dir;
    // 0x8E can continue a UTF-8 character but not begin one, so reading the file as UTF-8 fails on
    // its first byte and the other encoding gets its turn.
    writeBytes(dir / "sjis.txt", {0x8E, 0x52, 0x93, 0x63, '\r', '\n', 0x95, 0x5C, '\r', '\n'});
    WindowUnderTest t;
    auto* names = t.child<QPlainTextEdit>("memNames");
    names->setPlainText("Alice");
    // This point lies on the first line, so the file's lines are expected before "Alice".
    drop(names->viewport(), QPoint(5, 5), fileUrl(dir / "sjis.txt"));
    const QString path = QString::fromStdString((dir / "sjis.txt").string());
    EXPECT_EQ(t.window.namesText(), QStringLiteral("山田\n表\nAlice"));
    // The note arrives as a plain message, because the names were inserted. Comparing the whole
    // vector also makes sure that it is shown once.
    EXPECT_EQ(t.log.messages,
              std::vector<QString>{"名前リスト " + path +
                                   " は UTF-8 ではないので、CP932 (Shift_JIS) として読みました。"});
    EXPECT_TRUE(t.log.errors.empty());
}

TEST(Drop, ANamesFileThatIsNotUtf8IsRefusedNamingTheLine) {
    TempDir dir;
    writeBytes(dir / "latin1.txt", {'A', 'n', 'n', '\n', 'J', 'o', 's', 0xE9, '\n'});
    WindowUnderTest t;
    auto* names = t.child<QPlainTextEdit>("memNames");
    names->setPlainText("Alice");
    drop(names->viewport(), QPoint(5, 5), fileUrl(dir / "latin1.txt"));
    const QString path = QString::fromStdString((dir / "latin1.txt").string());
    EXPECT_EQ(
        t.log.messages,
        std::vector<QString>{"名前リスト " + path +
                             " は UTF-8 でも CP932 (Shift_JIS) でもありません"
                             "（UTF-8 としては 2 行目、CP932 としては 2 行目が読めません）。"});
    // Nothing is inserted, not even the first line, which could be read: a file goes in whole or
    // not at all.
    EXPECT_EQ(t.window.namesText(), "Alice");
}

// Excel's 「Unicode テキスト」: UTF-16 LE after its byte-order mark, CRLF; an
// empty line stays, as in the file.
TEST(Drop, AUtf16NamesFileIsInsertedAsItsLines) {
    TempDir dir;
    // Each unit is two bytes, the low one first, so 0x71, 0x5C is U+5C71, 山. The second CR and LF
    // directly after the first pair make the empty line.
    writeBytes(dir / "unicode.txt", {0xFF, 0xFE, 0x71, 0x5C, 0x30, 0x75, '\r', 0, '\n', 0,
                                     '\r', 0,    '\n', 0,    0x68, 0x88, '\r', 0, '\n', 0});
    WindowUnderTest t;
    auto* names = t.child<QPlainTextEdit>("memNames");
    names->setPlainText("Alice");
    drop(names->viewport(), QPoint(5, 5), fileUrl(dir / "unicode.txt"));
    EXPECT_EQ(t.window.namesText(), QStringLiteral("山田\n\n表\nAlice"));
    // A file in UTF-16 is inserted without the note that the CP932 file brings.
    EXPECT_TRUE(t.log.messages.empty());
    EXPECT_TRUE(t.log.errors.empty());
}

} // namespace
} // namespace pelvaro::test

namespace pelvaro::test {
namespace {

// Processes events until `done` holds, as they come: the folder's model is
// filled by Qt's own thread. The bound is for a program that never gets there.
bool waitFor(const std::function<bool()>& done) {
    QElapsedTimer clock;
    clock.start();
    // The condition is tested before the first wait, so one that already holds costs nothing. The
    // bound is in milliseconds: two minutes.
    while (!done() && clock.elapsed() < 120'000) {
        QEventLoop loop;
        // Ends the nested loop after 10 ms, so that the condition is looked at again even when no
        // other event arrives.
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    // Asked once more, so a condition that came true during the last slice still counts.
    return done();
}

TEST(OpenDialog, ThePreviewFollowsTheSelectionAndTheFileType) {
    TempDir dir;
    writeBytes(dir / "a.bmp", patternBmp(40, 30, 24));
    // The two pictures differ in size, so the size of the preview tells which file it shows.
    QImage png(20, 20, QImage::Format_RGB32);
    png.fill(Qt::blue);
    ASSERT_TRUE(png.save(QString::fromStdString((dir / "b.png").string())));
    inspectOpenDialog([&](QFileDialog* dialog) {
        auto* pane = dialog->findChild<QLabel*>("picturePreview");
        auto* list = dialog->findChild<QListView*>("listView");
        // An ASSERT inside this lambda leaves the lambda alone, so the code that opened the dialog
        // still gets to finish.
        ASSERT_TRUE(pane && list);
        const auto showing = [pane] { return !pane->pixmap().isNull(); };

        // The list marks its first file on entering the folder, before any click.
        dialog->setDirectory(QString::fromStdString(dir.path().string()));
        // One row means that the folder has been read and that the first file type hides b.png.
        // Without the wait, the index taken below could be invalid.
        ASSERT_TRUE(waitFor([&] { return list->model()->rowCount(list->rootIndex()) == 1; }));
        list->setCurrentIndex(list->model()->index(0, 0, list->rootIndex()));
        EXPECT_TRUE(waitFor(showing));
        EXPECT_EQ(pane->pixmap().size(), QSize(40, 30));

        // Another file type hides the bitmap: the pane no longer shows it.
        auto* types = dialog->findChild<QComboBox*>("fileTypeCombo");
        ASSERT_NE(types, nullptr);
        types->setCurrentIndex(1);
        // `setCurrentIndex` does not emit `activated`, which Qt keeps for a choice made by the
        // user. The dialog changes its filter on that signal, so the test emits it itself.
        emit types->activated(1);
        // An empty pane also satisfies this, as its size is not 40 x 30. The check below therefore
        // applies only if a picture is showing, which must then be the 20 x 20 one.
        EXPECT_TRUE(waitFor([&] { return pane->pixmap().size() != QSize(40, 30); }));
        if (showing()) {
            EXPECT_EQ(pane->pixmap().size(), QSize(20, 20));
        }

        // The size column is wide enough for "727.36 KiB".
        auto* details = dialog->findChild<QTreeView*>("treeView");
        ASSERT_NE(details, nullptr);
        // Section 1 is the size column of Qt's file model. The comparison is strict, because the
        // cell needs room around its text.
        EXPECT_GT(details->header()->sectionSize(1),
                  details->fontMetrics().horizontalAdvance("727.36 KiB"));
    });
}

// The picture's own file as an output is refused as in the tool, with its path
// and why; a copy of it under that name is written as any file.
TEST(MakeImages, AnOutputThatIsThePictureFileIsRefused) {
    // The output has the same name in both passes; what differs is whether it is the picture's own
    // file or just has equal contents.
    for (const bool hardLink : {true, false}) {
        SCOPED_TRACE(hardLink ? "a hard link of the picture" : "a copy of the picture");
        TempDir dir;
        // Kept so that the picture on disk can be compared byte for byte after the run.
        const std::vector<std::uint8_t> bytes = patternBmp(30, 20, 24);
        writeBytes(dir / "A.bmp", bytes);
        std::filesystem::create_directory(dir / "out");
        if (hardLink)
            std::filesystem::create_hard_link(dir / "A.bmp", dir / "out" / "A.bmp");
        else
            writeBytes(dir / "out" / "A.bmp", bytes);
        WindowUnderTest t;
        t.load((dir / "A.bmp").string());
        // The name gives the output its file name, so "A" leads to out/A.bmp, which exists already
        // in both passes.
        t.typeNames("A");
        t.makeImages(QString::fromStdString((dir / "out").string()));
        // Checked in both passes. With the hard link, writing to out/A.bmp would overwrite the
        // picture itself, although the two paths differ.
        EXPECT_EQ(readBytes(dir / "A.bmp"), bytes);
        if (hardLink) {
            // The folder as it was typed, then '/' and the file's name.
            EXPECT_EQ(t.log.errors, std::vector<QString>{QString::fromStdString(
                                        "ファイル " + (dir / "out").string() + "/A.bmp" +
                                        " を作成できません。 画像 " + (dir / "A.bmp").string() +
                                        " と同じファイルです。 ")});
        } else {
            EXPECT_TRUE(t.log.errors.empty());
            // The copy has been replaced by the stamped picture, so its bytes no longer match the
            // original.
            EXPECT_NE(readBytes(dir / "out" / "A.bmp"), bytes);
        }
    }
}

} // namespace
} // namespace pelvaro::test
