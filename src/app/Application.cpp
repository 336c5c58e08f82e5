#include "app/Application.h"
#include "app/QtTranslations.h"
#include "batch/ProcessSettings.h"
#include "stamp/TextFont.h"

#include <QApplication>
#include <QIcon>
#include <QPixmap>

namespace pelvaro::app {

void choosePlatform() {
#ifdef Q_OS_WIN
    const QByteArray chosen = qgetenv("QT_QPA_PLATFORM");
    if (chosen.isEmpty() || chosen == "windows")
        qputenv("QT_QPA_PLATFORM", "windows:fontengine=freetype");
#endif
}

void setUpApplication() {
    // Message boxes and the error box take this as their title.
    QApplication::setApplicationDisplayName(QStringLiteral("Pelvaro"));
    // The installed icon as the desktop's icon theme finds it, or the same
    // picture built in where none can be drawn (a run from the build folder).
    // One 48-pixel picture: X drops a window icon that holds the 256-pixel one
    // too, as it is longer than one request may be.
    QPixmap icon = QIcon::fromTheme(QStringLiteral("pelvaro")).pixmap(QSize(48, 48), 1.0);
    if (icon.isNull())
        icon.load(QStringLiteral(":/icons/pelvaro-48.png"));
    QApplication::setWindowIcon(QIcon(icon));
    batch::applyProcessSettings();
    // Before any widget lays out text: the names list asks for a fallback face,
    // which on Windows is the program's own.
    stamp::registerStampFonts();
    // The program speaks Japanese whatever the locale, Qt's own dialogs included.
    installJapaneseQtTexts();
}

} // namespace pelvaro::app
