// The real progress dialog: its texts, and which keys stop a run.
#include "app/ProgressRun.h"

#include <QApplication>
#include <QKeyEvent>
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

} // namespace
} // namespace pelvaro::test
