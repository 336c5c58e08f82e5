// The font names are stamped in, and the fixed way it is rasterised.
#pragma once

#include "picture/Bitmap.h"

#include <QFont>
#include <QString>
#include <QStringList>

namespace pelvaro::stamp {

// Faces tried, in this order, for the characters the chosen face lacks. Ours, not
// fontconfig's: its choice follows the locale.
inline constexpr const char* kFallbackFaces[] = {"DejaVu Sans", "Noto Sans CJK JP"};

#ifdef Q_OS_WIN
// Windows has its own Tahoma; the fallback faces ship with the program, in the
// folder "fonts" of Qt's libraries path (<program folder>/lib/fonts, where Qt's
// offscreen platform looks too), the same files as Debian's: each is registered
// for the program alone when the system has no face of its family.
struct BundledFace {
    const char* family;
    const char* file;
};
inline constexpr BundledFace kBundledFaces[] = {
    {"DejaVu Sans", "DejaVuSans.ttf"},
    {"DejaVu Sans", "DejaVuSans-Bold.ttf"},
    {"DejaVu Sans", "DejaVuSans-Oblique.ttf"},
    {"DejaVu Sans", "DejaVuSans-BoldOblique.ttf"},
    {"Noto Sans CJK JP", "NotoSansCJK-Regular.ttc"},
    {"Noto Sans CJK JP", "NotoSansCJK-Bold.ttc"},
};
#else
// Free, metric-compatible Tahoma faces registered when the system knows no "Tahoma":
// the regular face, and a bold one that is registered only when its outlines are
// heavier than the regular ones (fonts-wine's has regular outlines on bold advances);
// otherwise Qt emboldens the regular outlines. There is no italic file: italic is
// always the regular outlines slanted.
inline constexpr const char* kBundledTahomaFile = "/usr/share/wine/fonts/tahoma.ttf";
inline constexpr const char* kBundledTahomaBoldFile = "/usr/share/wine/fonts/tahomabd.ttf";
#endif

// Before the QGuiApplication of a program on the offscreen platform: on Windows,
// that platform reads font files from one folder, by default the program's own;
// it is pointed at the system's, where Windows keeps its Tahoma. The bundled
// faces are registered beside them.
void chooseOffscreenFontFolder();

// Rasterisation is fixed here, so no screen scale, font DPI, platform plugin or
// fontconfig setting changes a stamped pixel.
inline constexpr QFont::HintingPreference kStampHinting = QFont::PreferFullHinting;
// Single-line text applies no pair kerning.
inline constexpr bool kStampKerning = false;
// Grey-level smoothing only: subpixel (coloured) smoothing follows the screen.
inline constexpr QFont::StyleStrategy kSmoothStrategy =
    QFont::StyleStrategy(QFont::PreferAntialias | QFont::NoSubpixelAntialias);
inline constexpr QFont::StyleStrategy kPlainStrategy = QFont::NoAntialias;
// Stamping renders at 96 pixels per inch with one device pixel per pixel.
inline constexpr int kStampDotsPerMeter = 3780;
inline constexpr qreal kStampDevicePixelRatio = 1.0;

// The tallest character height the window and the tool take, in pixels.
inline constexpr int kLargestPixelHeight = 10000;

struct TextFont {
    QString family = QStringLiteral("Tahoma");
    int pixelHeight = 13; // character height; not scaled with the window
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strikeOut = false;
    picture::Rgb color; // starts as the window-text colour where there is a window

    friend bool operator==(const TextFont&, const TextFont&) = default;

    // The installed faces that draw text, in order: the chosen face, then
    // kFallbackFaces. A face that is not installed is left out, so fontconfig's
    // locale-dependent substitute never stands in for it.
    QStringList faceChain() const;

    // The Qt font for drawing: the face chain and the fixed rasterisation settings.
    QFont toQFont(bool antialiased) const;
};

// The font of one face of the chain alone, in the font's size and style: no
// merging, so Qt asks fontconfig for nothing.
QFont singleFace(const QString& family, const TextFont& font);

// Registers the faces the system lacks: the bundled Tahoma where no "Tahoma" is
// installed (Linux), the fallback faces from the program's folder (Windows);
// once per process, from any thread. Every stamping call does it, so callers
// need not, but a window does it first, before its widgets lay out text.
void registerStampFonts();

// clang-format off
// The characters of text that no face of the font's chain can draw, each once, in order of first appearance.
// clang-format on
QString missingCharacters(const TextFont& font, const QString& text);

} // namespace pelvaro::stamp
