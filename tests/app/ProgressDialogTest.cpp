// The real progress dialog: its texts, and which keys stop a run.
#include "app/AppFixtures.h"
#include "app/ProgressRun.h"
#include "batch/Messages.h"
#include "support/TestData.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QWidget>
#include <gtest/gtest.h>
#include <memory>

namespace pelvaro::test {
namespace {

using batch::BatchStage;

// A window, and the real progress dialog over it, shown at once.
struct ProgressUnderTest {
    QWidget window;
    std::unique_ptr<app::BatchProgress> progress;

    explicit ProgressUnderTest(qsizetype total) {
        window.show();
        progress = app::makeProgressDialog(&window, total, 0);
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
    EXPECT_TRUE(t.progress->poll());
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
    cancel->setFocus();
    QKeyEvent press(QEvent::KeyPress, GetParam().key, Qt::NoModifier);
    QApplication::sendEvent(cancel, &press);
    QKeyEvent release(QEvent::KeyRelease, GetParam().key, Qt::NoModifier);
    QApplication::sendEvent(cancel, &release);
    EXPECT_EQ(t.progress->poll(), GetParam().goesOn);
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
    EXPECT_FALSE(t.progress->poll());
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
                return real_->poll();
            }
            return goOn;
        }
        bool poll() override { return real_->poll(); }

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
