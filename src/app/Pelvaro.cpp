// The program's entry: the application, the main window and the event loop.
#include "app/Main.h"
#include "app/QtTranslations.h"
#include "generate/Process.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    // Message boxes and the error box take this as their title.
    QApplication::setApplicationDisplayName(QStringLiteral("Pelvaro"));
    pelvaro::generate::applyProcessSettings();
    // The program speaks Japanese whatever the locale, Qt's own dialogs included.
    pelvaro::app::installJapaneseQtTexts();

    TfrmMain frmMain(pelvaro::app::makeQtDialogs());
    frmMain.show();
    return application.exec();
}
