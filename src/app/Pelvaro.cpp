// The program's entry: the application, the main window and the event loop.
#include "app/Application.h"
#include "app/Main.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    pelvaro::app::choosePlatform();
    QApplication application(argc, argv);
    pelvaro::app::setUpApplication();
    TfrmMain frmMain(pelvaro::app::makeQtDialogs());
    frmMain.show();
    return application.exec();
}
