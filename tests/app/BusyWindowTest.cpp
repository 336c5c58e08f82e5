// The window while work runs beside it: what it lets through, and a close.
// Each test holds the worker at a known point and acts on the window's thread
// meanwhile.
#include "app/AppFixtures.h"
#include "batch/Messages.h"
#include "picture/Load.h"
#include "support/QtPrinters.h"
#include "support/TestData.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <gtest/gtest.h>

namespace pelvaro::test {
namespace {

// Runs `act` on the window's thread while the calling worker waits.
void onWindowThread(QObject* window, const std::function<void()>& act) {
    QMetaObject::invokeMethod(window, act, Qt::BlockingQueuedConnection);
}

void clickWithMouse(QWidget* widget) {
    const QPointF at = QRectF(widget->rect()).center();
    const QPointF global = widget->mapToGlobal(at);
    QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
}

void typeInto(QWidget* widget, const QString& text) {
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &release);
    }
}

struct LoadSeen {
    QWidget* modal = nullptr;
    bool waitShown = false;
    int makeClicks = 0;
    bool stillVisible = false;
};

// While a picture loads, what is typed into the names list reaches it, the
// wait box holds nothing modal, and the buttons take no click. (That the box
// takes no focus shows on a real screen only: the offscreen screen activates
// every window shown.)
TEST(WhileLoading, TypingReachesTheNamesAndButtonsTakeNoClick) {
    TempDir dir;
    writeBytes(dir / "base.bmp", patternBmp(30, 20, 24));
    WindowUnderTest t;
    t.log.realWait = true;
    auto* names = t.child<QPlainTextEdit>("memNames");
    t.typeNames("Alice\n");
    names->moveCursor(QTextCursor::End);
    LoadSeen seen;
    QObject::connect(t.child<QPushButton>("btnImageMake"), &QPushButton::clicked,
                     [&] { ++seen.makeClicks; });
    t.window.setPictureReader([&](const std::string& path) {
        onWindowThread(&t.window, [&] {
            clickWithMouse(names->viewport());
            names->moveCursor(QTextCursor::End);
            typeInto(names, "Bob");
            clickWithMouse(t.child<QPushButton>("btnImageMake"));
            seen.modal = QApplication::activeModalWidget();
            for (QWidget* widget : QApplication::allWidgets())
                if (auto* wait = qobject_cast<QProgressDialog*>(widget); wait && wait->isVisible())
                    seen.waitShown = true;
        });
        return picture::loadPicture(path);
    });
    t.load((dir / "base.bmp").string());
    EXPECT_EQ(t.window.namesText(), "Alice\nBob");
    EXPECT_TRUE(seen.waitShown);
    EXPECT_EQ(seen.modal, nullptr);
    EXPECT_EQ(seen.makeClicks, 0);
    EXPECT_TRUE(t.window.isImageLoaded());
    EXPECT_TRUE(t.log.messages.empty());
}

TEST(WhileLoading, AClosedWindowClosesOnceThePictureIsIn) {
    TempDir dir;
    writeBytes(dir / "base.bmp", patternBmp(30, 20, 24));
    WindowUnderTest t;
    bool openMeanwhile = false;
    t.window.setPictureReader([&](const std::string& path) {
        onWindowThread(&t.window, [&] {
            t.window.close();
            openMeanwhile = t.window.isVisible();
        });
        return picture::loadPicture(path);
    });
    t.load((dir / "base.bmp").string());
    EXPECT_TRUE(openMeanwhile);
    EXPECT_FALSE(t.window.isVisible());
    EXPECT_TRUE(t.window.isImageLoaded());
    EXPECT_TRUE(t.log.questions.empty()); // a load cannot be stopped: nothing to ask
}

// Closing the window during a run asks; はい stops it after the file being
// written, as キャンセル does, and the window goes once nothing is written any more.
TEST(WhileMaking, ClosingTheWindowAsksAndはいStopsAfterTheCurrentFile) {
    struct Row {
        const char* what;
        int closedDuring; // the 1-based file being written
        bool yes;
        std::vector<std::string> files;
        bool closed;
        std::vector<QString> messages;
    };
    const Row rows[] = {
        {"はい during the first file", 1, true, {"a.bmp"}, true, {}},
        {"はい during a middle file", 2, true, {"a.bmp", "b.bmp"}, true, {}},
        {"はい during the last file", 3, true, {"a.bmp", "b.bmp", "c.bmp"}, true, {}},
        {"いいえ", 2, false, {"a.bmp", "b.bmp", "c.bmp"}, false, {batch::kDone}},
    };
    TempDir pictures;
    writeBytes(pictures / "base.bmp", patternBmp(20, 12, 24));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir out;
        WindowUnderTest t;
        t.load((pictures / "base.bmp").string());
        t.typeNames("a\nb\nc");
        t.log.confirmAnswers.push_back(row.yes);
        std::vector<std::string> onDiskAtClose;
        t.window.setFileWritten(
            [&](qsizetype line, const QString&, const std::string&, save::FilePieces) {
                if (line == row.closedDuring)
                    onWindowThread(&t.window, [&] {
                        t.window.close();
                        onDiskAtClose = out.entries();
                    });
            });
        t.makeImages(QString::fromStdString(out.path().string()));
        EXPECT_EQ(t.log.questions, std::vector<QString>{TfrmMain::kStopAndClose});
        EXPECT_EQ(onDiskAtClose.size(), std::size_t(row.closedDuring));
        EXPECT_EQ(out.entries(), row.files);
        EXPECT_EQ(!t.window.isVisible(), row.closed);
        EXPECT_EQ(t.log.messages, row.messages);
        EXPECT_TRUE(t.log.errors.empty());
    }
}

// During a run the window takes no click and no key; the run's own dialog does.
TEST(WhileMaking, TheWindowTakesNoInput) {
    TempDir pictures, out;
    writeBytes(pictures / "base.bmp", patternBmp(20, 12, 24));
    WindowUnderTest t;
    t.load((pictures / "base.bmp").string());
    t.typeNames("a\nb");
    int fontClicks = 0;
    QObject::connect(t.child<QPushButton>("btnFont"), &QPushButton::clicked, [&] { ++fontClicks; });
    t.window.setFileWritten(
        [&](qsizetype line, const QString&, const std::string&, save::FilePieces) {
            if (line == 1)
                onWindowThread(&t.window, [&] {
                    clickWithMouse(t.child<QPushButton>("btnFont"));
                    typeInto(t.child<QPlainTextEdit>("memNames"), "x");
                });
        });
    t.makeImages(QString::fromStdString(out.path().string()));
    EXPECT_EQ(fontClicks, 0);
    EXPECT_EQ(t.window.namesText(), "a\nb");
    EXPECT_EQ(out.entries(), (std::vector<std::string>{"a.bmp", "b.bmp"}));
    // Once the run is over the window takes them again.
    clickWithMouse(t.child<QPushButton>("btnFont"));
    EXPECT_EQ(fontClicks, 1);
}

} // namespace
} // namespace pelvaro::test
