/*
 * Adds two translators to the running application: a small built-in word table and Qt's own
 * Japanese catalogue. Qt asks the most recently installed translator first, so the catalogue
 * answers before the table, which fills in only what it lacks. The application object must exist
 * before the install function is called.
 */
#include "app/QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <cstdio>
#include <cstring>

namespace pelvaro::app {

namespace {

// The file dialogs' type column: Qt's Japanese catalogue has nothing for the
// icon provider's words, so a folder would read "Folder".
class FileTypeTexts final : public QTranslator {
public:
    using QTranslator::QTranslator;

    QString translate(const char* context, const char* source, const char* disambiguation,
                      int n) const override {
        (void)disambiguation;
        (void)n;
        if (!context || !source || std::strcmp(context, "QAbstractFileIconProvider") != 0)
            return {};
        struct Word {
            const char* english;
            const char* japanese;
        };
        // As the file dialog's own texts write them ("新しいフォルダ").
        static const Word words[] = {{"Folder", "フォルダ"},
                                     {"Drive", "ドライブ"},
                                     {"Shortcut", "ショートカット"},
                                     {"Unknown", "不明"}};
        for (const Word& word : words)
            if (std::strcmp(source, word.english) == 0)
                return QString::fromUtf8(word.japanese);
        // A null string tells Qt to try the next translator and finally show the source text, so
        // an unlisted word such as "File" passes through.
        return {};
    }

    // No catalogue is loaded into this object, so the base class would report it empty and
    // installTranslator() would return false.
    bool isEmpty() const override { return false; }
};

} // namespace

bool installJapaneseQtTexts() {
    // The static initialiser runs once; later calls return the first result, even a failure,
    // without installing or printing again.
    static const bool installed = [] {
        QCoreApplication::installTranslator(new FileTypeTexts(QCoreApplication::instance()));
        const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
        auto* texts = new QTranslator(QCoreApplication::instance());
        if (texts->load(QStringLiteral("qtbase_ja"), folder) &&
            QCoreApplication::installTranslator(texts))
            return true;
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
