// The open dialog's preview pane on a screen too narrow for the dialog: it gives
// up width first, down to the narrowest pane worth showing, and is hidden below.
#include "app/AppFixtures.h"

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <gtest/gtest.h>

namespace pelvaro::test {
namespace {

struct Pane {
    bool shown = false;
    int width = 0;
};

// The pane when the dialog's file name field must be `wide` pixels wide: each
// pixel more takes a pixel from the pane once the dialog is as wide as the screen.
Pane paneWithFieldOf(int wide) {
    qApp->setStyleSheet(
        QStringLiteral("QFileDialog QLineEdit#fileNameEdit { min-width: %1px; }").arg(wide));
    Pane pane;
    inspectOpenDialog([&](QFileDialog* dialog) {
        const auto* label = dialog->findChild<QLabel*>("picturePreview");
        ASSERT_NE(label, nullptr);
        pane = {label->isVisible(), label->width()};
    });
    qApp->setStyleSheet(QString());
    return pane;
}

TEST(OpenDialogPreview, NarrowsTo80PixelsAndIsHiddenBelow) {
    // The widest field with the pane still shown: between one that leaves it
    // whole and one far wider than the screen.
    int shown = 0, hidden = 4000;
    ASSERT_TRUE(paneWithFieldOf(shown).shown);
    ASSERT_FALSE(paneWithFieldOf(hidden).shown);
    while (hidden - shown > 1) {
        const int middle = (shown + hidden) / 2;
        (paneWithFieldOf(middle).shown ? shown : hidden) = middle;
    }
    const Pane last = paneWithFieldOf(shown);
    const Pane before = paneWithFieldOf(shown - 1);
    ASSERT_TRUE(before.shown);
    ASSERT_EQ(before.width, last.width + 1) << "the field no longer takes the pane's width 1:1";
    EXPECT_EQ(last.width, 80);
    EXPECT_FALSE(paneWithFieldOf(shown + 1).shown);
}

} // namespace
} // namespace pelvaro::test
