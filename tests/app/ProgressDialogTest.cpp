// The real progress dialog: its texts, which keys stop a run, the count a run
// stopped through it reports, and that it is gone before any message box.
#include "app/AppFixtures.h"
#include "app/BackgroundBatch.h"
#include "batch/Messages.h"
#include "support/QtPrinters.h"
#include "support/TestData.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>

namespace pelvaro::test {
namespace {

using batch::BatchStage;

// A window, and the real progress dialog over it, shown at once.
struct ProgressUnderTest {
    QWidget window;
    std::unique_ptr<app::BatchProgress> progress;

    int stopsAsked = 0;

    explicit ProgressUnderTest(qsizetype total) {
        window.show();
        progress = app::makeProgressDialog(&window, total, 0);
        QObject::connect(progress.get(), &app::BatchProgress::stopAsked, [this] { ++stopsAsked; });
    }
    QProgressDialog* dialog() { return window.findChild<QProgressDialog*>(); }
};

TEST(ProgressDialog, TellsThePreparationThenTheCount) {
    ProgressUnderTest t(3);
    EXPECT_TRUE(t.progress->update(BatchStage::Preparing, 0));
    ASSERT_NE(t.dialog(), nullptr);
    EXPECT_TRUE(t.dialog()->isVisible());
    EXPECT_EQ(t.dialog()->labelText(), QStringLiteral("画像を準備しています..."));
    EXPECT_EQ(t.dialog()->findChild<QPushButton*>()->text(), QStringLiteral("キャンセル"));

    EXPECT_TRUE(t.progress->update(BatchStage::Writing, 1));
    EXPECT_EQ(t.dialog()->labelText(), QStringLiteral("画像を作成しています... 1 / 3"));
    EXPECT_EQ(t.dialog()->value(), 1);
}

struct KeyRow {
    const char* name;
    Qt::Key key;
    bool goesOn;
};

class ProgressKeys : public testing::TestWithParam<KeyRow> {};

// The cancel button is the dialog's only button and has the focus, so the key
// goes to it first, as it does on screen.
TEST_P(ProgressKeys, OnlyEscapeStopsTheRun) {
    ProgressUnderTest t(300);
    ASSERT_TRUE(t.progress->update(BatchStage::Writing, 23));
    auto* cancel = t.dialog()->findChild<QPushButton*>();
    ASSERT_NE(cancel, nullptr);
    // It asked to be the active window when shown; the platform says so now.
    QCoreApplication::processEvents();
    ASSERT_EQ(QApplication::activeWindow(), t.dialog());
    cancel->setFocus();
    QKeyEvent press(QEvent::KeyPress, GetParam().key, Qt::NoModifier);
    QApplication::sendEvent(cancel, &press);
    QKeyEvent release(QEvent::KeyRelease, GetParam().key, Qt::NoModifier);
    QApplication::sendEvent(cancel, &release);
    EXPECT_EQ(t.stopsAsked, GetParam().goesOn ? 0 : 1);
    EXPECT_EQ(t.progress->update(BatchStage::Writing, 24), GetParam().goesOn);
    EXPECT_EQ(t.dialog()->wasCanceled(), !GetParam().goesOn);
}

INSTANTIATE_TEST_SUITE_P(Keys, ProgressKeys,
                         testing::Values(KeyRow{"Return", Qt::Key_Return, true},
                                         KeyRow{"KeypadEnter", Qt::Key_Enter, true},
                                         KeyRow{"Space", Qt::Key_Space, false},
                                         KeyRow{"Escape", Qt::Key_Escape, false}),
                         [](const testing::TestParamInfo<KeyRow>& row) {
                             return std::string(row.param.name);
                         });

TEST(ProgressDialog, AClickOnCancelStopsTheRun) {
    ProgressUnderTest t(3);
    ASSERT_TRUE(t.progress->update(BatchStage::Preparing, 0));
    t.dialog()->findChild<QPushButton*>()->click();
    EXPECT_EQ(t.stopsAsked, 1);
    EXPECT_FALSE(t.progress->update(BatchStage::Preparing, 0));
}

// Shown at once, or once the run has taken its time; never modal, so that a
// close of the window reaches the window.
TEST(ProgressDialog, ShowsAfterItsDelayAndIsNotModal) {
    QWidget window;
    window.show();
    const auto later = app::makeProgressDialog(&window, 3, 60'000);
    auto* dialog = window.findChild<QProgressDialog*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(dialog->isVisible());
    const auto now = app::makeProgressDialog(&window, 3, 0);
    int visible = 0;
    for (auto* shown : window.findChildren<QProgressDialog*>())
        visible += shown->isVisible();
    EXPECT_EQ(visible, 1);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// A click on Cancel while a file is being finished stops the run after that
// file, and the count told equals the files on disk; during the last file the
// run is complete.
TEST(BackgroundBatch, ACancelClickedWhileAFileIsFinishedCountsThatFile) {
    struct Row {
        const char* what;
        int clickedDuring; // the 1-based file
        batch::BatchOutcome outcome;
        std::vector<std::string> files;
    };
    const Row rows[] = {
        {"the first file", 1, batch::BatchOutcome::Cancelled, {"a.bmp"}},
        {"a middle file", 2, batch::BatchOutcome::Cancelled, {"a.bmp", "b.bmp"}},
        {"the last file", 3, batch::BatchOutcome::Done, {"a.bmp", "b.bmp", "c.bmp"}},
    };
    const picture::Bitmap base(20, 12, 24);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir out;
        QWidget window;
        window.show();
        const auto progress = app::makeProgressDialog(&window, 3, 0);
        bool clicked = false;
        batch::BatchRequest request;
        request.outFolder = out.path().string();
        request.base = &base;
        request.names = {"a", "b", "c"};
        request.jobs = 1;
        // The file is in place and not yet reported: the worker waits here while
        // the window's thread clicks Cancel.
        request.written = [&](int line, const QString&, const std::string&, save::FilePieces) {
            if (line != row.clickedDuring)
                return;
            QMetaObject::invokeMethod(
                &window,
                [&] {
                    window.findChild<QProgressDialog*>()->findChild<QPushButton*>()->click();
                    clicked = true;
                },
                Qt::BlockingQueuedConnection);
        };
        auto prepared = batch::prepareBatch(request);
        ASSERT_TRUE(std::holds_alternative<batch::PreparedBatch>(prepared));
        app::BackgroundBatch background(std::get<batch::PreparedBatch>(prepared), *progress);
        const app::BackgroundBatchResult result = background.run();
        EXPECT_TRUE(clicked);
        EXPECT_EQ(result.outcome, row.outcome);
        EXPECT_EQ(out.entries(), row.files);
        EXPECT_EQ(result.written, qsizetype(row.files.size()));
        if (row.outcome == batch::BatchOutcome::Cancelled) {
            EXPECT_EQ(
                app::cancelledMessage(3, result.written),
                QStringLiteral("3 枚中 %1 枚を作成して中止しました。").arg(row.clickedDuring));
        }
    }
}

// A run held after a file writes no further file until it is released, then
// goes on to the end.
TEST(BackgroundBatch, AHeldRunWritesNothingUntilReleased) {
    const picture::Bitmap base(20, 12, 24);
    TempDir out;
    QWidget window;
    window.show();
    const auto progress = app::makeProgressDialog(&window, 3, 0);
    std::atomic<bool> released = false;
    std::vector<bool> releasedAt; // worker only
    app::BackgroundBatch* background = nullptr;
    batch::BatchRequest request;
    request.outFolder = out.path().string();
    request.base = &base;
    request.names = {"a", "b", "c"};
    request.jobs = 1;
    // Held while the first file is in place; the window's thread lets it go
    // once it is back in its loop.
    request.written = [&](qsizetype line, const QString&, const std::string&, save::FilePieces) {
        releasedAt.push_back(released);
        if (line != 1)
            return;
        QMetaObject::invokeMethod(
            &window,
            [&] {
                background->hold();
                QTimer::singleShot(0, &window, [&] {
                    released = true;
                    background->release();
                });
            },
            Qt::BlockingQueuedConnection);
    };
    auto prepared = batch::prepareBatch(request);
    ASSERT_TRUE(std::holds_alternative<batch::PreparedBatch>(prepared));
    app::BackgroundBatch held(std::get<batch::PreparedBatch>(prepared), *progress);
    background = &held;
    const app::BackgroundBatchResult result = held.run();
    EXPECT_EQ(result.outcome, batch::BatchOutcome::Done);
    EXPECT_EQ(result.written, 3);
    EXPECT_EQ(releasedAt, (std::vector<bool>{false, true, true}));
}

// The window's dialogs with the real progress dialog, shown at once: each
// message box notes how many progress dialogs are still on the screen when it
// is asked for.
class RealProgressDialogs final : public app::WindowDialogs {
public:
    struct Seen {
        int progressShown = 0;         // progress dialogs seen during the run
        std::vector<int> visibleAtBox; // progress dialogs visible at each box
        std::vector<QString> boxes;    // messages and errors, in order
        qsizetype cancelAfter = -1;    // clicks キャンセル once this many are written
    };
    RealProgressDialogs(Seen& seen, FakeDialogs::Log& log) : seen_(seen), fake_(log) {}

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
    void showMessage(QWidget*, const QString& text) override { box(text); }
    void showError(QWidget*, const QString& text) override { box(text); }
    bool confirm(QWidget* p, const QString& text) override { return fake_.confirm(p, text); }

    class Progress final : public app::BatchProgress {
    public:
        Progress(Seen& seen, QWidget* parent, qsizetype total)
            : seen_(seen), parent_(parent), real_(app::makeProgressDialog(parent, total, 0)) {}
        bool update(BatchStage stage, qsizetype done) override {
            const bool goOn = real_->update(stage, done);
            auto* dialog = parent_->findChild<QProgressDialog*>();
            if (dialog && dialog->isVisible())
                seen_.progressShown = 1;
            if (dialog && stage == BatchStage::Writing && seen_.cancelAfter >= 0 &&
                done >= seen_.cancelAfter) {
                dialog->findChild<QPushButton*>()->click();
                return real_->update(stage, done);
            }
            return goOn;
        }

    private:
        Seen& seen_;
        QWidget* parent_;
        std::unique_ptr<app::BatchProgress> real_;
    };
    std::unique_ptr<app::BatchProgress> beginProgress(QWidget* parent, qsizetype total) override {
        return std::make_unique<Progress>(seen_, parent, total);
    }
    std::unique_ptr<app::WaitDisplay> beginWait(QWidget* p, const QString& text) override {
        return fake_.beginWait(p, text);
    }

private:
    void box(const QString& text) {
        int visible = 0;
        for (QWidget* widget : QApplication::allWidgets())
            if (qobject_cast<QProgressDialog*>(widget) && widget->isVisible())
                ++visible;
        seen_.visibleAtBox.push_back(visible);
        seen_.boxes.push_back(text);
    }
    Seen& seen_;
    FakeDialogs fake_;
};

TEST(ProgressDialog, IsGoneBeforeTheMessageBoxAfterACancelAnErrorOrTheEnd) {
    TempDir pictures;
    writeBytes(pictures / "base.bmp", patternBmp(10, 10, 24));
    struct Row {
        const char* what;
        QString names;
        qsizetype cancelAfter;
        QString box;
    };
    const Row rows[] = {
        {"a cancel", "a\nb\nc\nd", 2, "4 枚中 2 枚を作成して中止しました。"},
        {"an error", "a\nmissing/b\nc", -1, {}},
        {"the end", "a\nb", -1, batch::kDone},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir out;
        FakeDialogs::Log log;
        RealProgressDialogs::Seen seen;
        seen.cancelAfter = row.cancelAfter;
        TfrmMain window(std::make_unique<RealProgressDialogs>(seen, log));
        window.show();
        log.pictureAnswers.push_back(QString::fromStdString((pictures / "base.bmp").string()));
        window.findChild<QPushButton*>("btnImageRead")->click();
        window.findChild<QPlainTextEdit*>("memNames")->setPlainText(row.names);
        window.findChild<QLineEdit*>("edtOutFolder")
            ->setText(QString::fromStdString(out.path().string()));
        window.findChild<QPushButton*>("btnImageMake")->click();
        EXPECT_EQ(seen.progressShown, 1);
        ASSERT_EQ(seen.boxes.size(), 1u);
        if (!row.box.isEmpty())
            EXPECT_EQ(seen.boxes[0], row.box);
        else
            EXPECT_TRUE(seen.boxes[0].contains("missing/b.bmp")) << seen.boxes[0].toStdString();
        EXPECT_EQ(seen.visibleAtBox, std::vector<int>{0});
        EXPECT_EQ(window.findChild<QProgressDialog*>(), nullptr);
    }
}

} // namespace
} // namespace pelvaro::test
