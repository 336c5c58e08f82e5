/*
 * Loads Qt's Japanese catalogue from the Qt library's translations folder and hands it to the
 * application, which owns it from then on.
 */
#include "app/QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <cstdio>

namespace pelvaro::app {

bool installJapaneseQtTexts() {
    // Runs on the first call only, so a failure is not retried; the application object must exist
    // by then.
    static const bool installed = [] {
        const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
        auto* texts = new QTranslator(QCoreApplication::instance());
        if (texts->load(QStringLiteral("qtbase_ja"), folder) &&
            QCoreApplication::installTranslator(texts))
            return true;
        // Its parent would otherwise keep the unused translator until exit.
        delete texts;
        std::fprintf(stderr,
                     "pelvaro: Qt's Japanese texts (qtbase_ja.qm) are missing from %s; Qt's own "
                     "dialogs will be in English.\n",
                     qPrintable(folder));
        return false;
    }();
    return installed;
}

} // namespace pelvaro::app
