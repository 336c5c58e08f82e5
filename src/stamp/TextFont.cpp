#include "stamp/TextFont.h"

#include "system/Host.h"

#include <QFile>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHash>
#include <QLibraryInfo>
#include <QMetaObject>
#include <QPainterPath>
#include <QRawFont>
#include <QSet>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace pelvaro::stamp {

namespace {

std::once_flag registered;
QSet<QString> installedFamilies; // lower case; written once under `registered`

#ifndef Q_OS_WIN
// The area a face's outlines of `text` cover, in font units squared: outer and
// inner contours wind in opposite directions, so holes subtract.
double inkArea(const QRawFont& face, const QString& text) {
    double area = 0;
    for (const quint32 glyph : face.glyphIndexesForString(text))
        for (const QPolygonF& contour : face.pathForGlyph(glyph).toSubpathPolygons()) {
            double twice = 0;
            for (qsizetype i = 0; i < contour.size(); ++i) {
                const QPointF& a = contour[i];
                const QPointF& b = contour[(i + 1) % contour.size()];
                twice += a.x() * b.y() - b.x() * a.y();
            }
            area += twice / 2;
        }
    return std::abs(area);
}

// Whether a bold file draws heavier than the regular one; a bold file with the
// regular outlines would make bold text look regular.
bool isHeavier(const QString& boldFile, const QString& regularFile) {
    const QString sample = QStringLiteral("HOlo");
    const QRawFont bold(boldFile, 100), regular(regularFile, 100);
    if (!bold.isValid() || !regular.isValid())
        return false;
    return inkArea(bold, sample) > 1.1 * inkArea(regular, sample);
}

#endif

#ifdef Q_OS_WIN
void registerBundledFaces() {
    const QStringList known = QFontDatabase::families();
    const QString folder =
        QLibraryInfo::path(QLibraryInfo::LibrariesPath) + QStringLiteral("/fonts/");
    for (const BundledFace& face : kBundledFaces)
        if (!known.contains(QString::fromLatin1(face.family), Qt::CaseInsensitive))
            QFontDatabase::addApplicationFont(folder + QString::fromLatin1(face.file));
}
#endif

void registerOnce() {
#ifdef Q_OS_WIN
    registerBundledFaces();
#else
    if (!QFontDatabase::families().contains(QStringLiteral("Tahoma"), Qt::CaseInsensitive)) {
        const QString regular = QString::fromLatin1(kBundledTahomaFile);
        const QString bold = QString::fromLatin1(kBundledTahomaBoldFile);
        if (QFile::exists(regular)) {
            QFontDatabase::addApplicationFont(regular);
            if (QFile::exists(bold) && isHeavier(bold, regular))
                QFontDatabase::addApplicationFont(bold);
        }
    }
#endif
    // A family that several foundries make is listed once per foundry, as
    // "P052 [urw]"; the name alone picks among them.
    for (const QString& family : QFontDatabase::families()) {
        installedFamilies.insert(family.toLower());
        const qsizetype bracket = family.lastIndexOf(QLatin1String(" ["));
        if (bracket > 0 && family.endsWith(QLatin1Char(']')))
            installedFamilies.insert(family.left(bracket).toLower());
    }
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

void chooseOffscreenFontFolder() {
    const std::string folder = system::systemFontsFolder();
    if (!folder.empty())
        qputenv("QT_QPA_FONTDIR", QString::fromUtf8(folder.c_str()).toLocal8Bit());
}

QFont singleFace(const QString& family, const TextFont& font) {
    QFont face(family);
    face.setPixelSize(font.pixelHeight > 0 ? font.pixelHeight : 1);
    face.setBold(font.bold);
    face.setItalic(font.italic);
    face.setStyleStrategy(QFont::NoFontMerging);
    return face;
}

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
    font.setKerning(kStampKerning);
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
