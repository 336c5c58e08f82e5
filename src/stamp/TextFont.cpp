#include "stamp/TextFont.h"

#include <QFile>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHash>
#include <QMetaObject>
#include <QSet>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace pelvaro::stamp {

namespace {

std::once_flag registered;
QSet<QString> installedFamilies; // lower case; written once under `registered`

void registerOnce() {
    if (!QFontDatabase::families().contains(QStringLiteral("Tahoma"), Qt::CaseInsensitive))
        for (const char* file : kBundledTahomaFiles)
            if (QFile::exists(QString::fromLatin1(file)))
                QFontDatabase::addApplicationFont(QString::fromLatin1(file));
    for (const QString& family : QFontDatabase::families())
        installedFamilies.insert(family.toLower());
}

// The font of one face alone: no merging, so Qt asks fontconfig for nothing.
QFont singleFace(const QString& family, const TextFont& font) {
    QFont face(family);
    face.setPixelSize(font.pixelHeight > 0 ? font.pixelHeight : 1);
    face.setBold(font.bold);
    face.setItalic(font.italic);
    face.setStyleStrategy(QFont::NoFontMerging);
    return face;
}

// Which characters a chain of faces draws, learnt one character at a time.
struct Coverage {
    std::vector<QFont> faces;
    QHash<char32_t, bool> drawn;

    bool draws(char32_t c) {
        const auto known = drawn.constFind(c);
        if (known != drawn.constEnd())
            return *known;
        bool any = false;
        for (const QFont& face : faces)
            any = any || QFontMetrics(face).inFontUcs4(uint(c));
        drawn.insert(c, any);
        return any;
    }
};

std::mutex coverageMutex;
// By chain and style. Never freed: fonts must not outlive the application at exit.
auto* const coverages = new std::map<QString, std::unique_ptr<Coverage>>;

// Characters that take no glyph of their own: nothing is missing when a face lacks them.
bool needsNoGlyph(char32_t c) {
    if (QChar::isSpace(c))
        return true;
    const QChar::Category category = QChar::category(c);
    if (category == QChar::Other_Control || category == QChar::Other_Format)
        return true;
    return (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0100 && c <= 0xE01EF); // variation selectors
}

} // namespace

void registerStampFonts() {
    // The font database needs the application object; without it, try again later.
    if (!qGuiApp)
        return;
    std::call_once(registered, registerOnce);
}

namespace {

// The window's font dialog lists the faces before anything is stamped: register
// them as soon as the event loop runs, besides on first use.
void registerWhenTheEventLoopRuns() {
    QMetaObject::invokeMethod(QCoreApplication::instance(), &registerStampFonts,
                              Qt::QueuedConnection);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(registerWhenTheEventLoopRuns)

QStringList TextFont::faceChain() const {
    registerStampFonts();
    QStringList chain;
    const auto add = [&chain](const QString& face) {
        if (installedFamilies.contains(face.toLower()) &&
            !chain.contains(face, Qt::CaseInsensitive))
            chain.append(face);
    };
    add(family);
    for (const char* face : kFallbackFaces)
        add(QString::fromLatin1(face));
    return chain;
}

QFont TextFont::toQFont(bool antialiased) const {
    QFont font;
    const QStringList chain = faceChain();
    font.setFamilies(chain.isEmpty() ? QStringList{family} : chain);
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixelHeight > 0 ? pixelHeight : 1);
    font.setBold(bold);
    font.setItalic(italic);
    font.setUnderline(underline);
    font.setStrikeOut(strikeOut);
    font.setHintingPreference(kStampHinting);
    font.setStyleStrategy(antialiased ? kSmoothStrategy : kPlainStrategy);
    return font;
}

QString missingCharacters(const TextFont& font, const QString& text) {
    QString missing;
    if (text.isEmpty())
        return missing;
    const QStringList chain = font.faceChain();
    const QString key = chain.join(QChar(u'\n')) + QChar(u'\n') + QChar(font.bold ? u'b' : u'-') +
                        QChar(font.italic ? u'i' : u'-');

    const std::lock_guard lock(coverageMutex);
    std::unique_ptr<Coverage>& coverage = (*coverages)[key];
    if (!coverage) {
        coverage = std::make_unique<Coverage>();
        for (const QString& face : chain)
            coverage->faces.push_back(singleFace(face, font));
    }
    QSet<char32_t> reported;
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        char32_t c = text[i].unicode();
        qsizetype units = 1;
        if (QChar::isHighSurrogate(c) && i + 1 < size && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
            units = 2;
        }
        // A lone surrogate is no character at all, so no face draws it.
        const bool lone = units == 1 && QChar::isSurrogate(c);
        if (!lone && (needsNoGlyph(c) || coverage->draws(c))) {
            i += units - 1;
            continue;
        }
        if (!reported.contains(c)) {
            reported.insert(c);
            missing.append(QStringView(text).mid(i, units));
        }
        i += units - 1;
    }
    return missing;
}

} // namespace pelvaro::stamp
