// main() for the test programs that draw text: fonts need a GUI application,
// and tests need no display.
#include "stamp/TextFont.h"

#include <QGuiApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // As the tool does: on Windows, the system's fonts.
    pelvaro::stamp::chooseOffscreenFontFolder();
    QGuiApplication application(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
