/*
 * Decodes a picture file, then settles its transparency mark and alpha format by the decoder that
 * the path selects. The previous picture is only read, and a decoding error leaves before anything
 * is returned.
 */
#include "app/BasePicture.h"

#include "picture/Load.h"

#include <QFile>

namespace pelvaro::app {

using picture::AlphaFormat;
using picture::Bitmap;

namespace {

// Colours times the fourth byte, as a 32-bit bitmap is read into a picture
// whose alpha format is defined.
void premultiply(Bitmap& picture) {
    if (picture.depth() != 32 || picture.masks)
        return;
    for (std::uint32_t y = 0; y < picture.height(); ++y) {
        std::uint8_t* p = picture.row(y);
        // Adding 127 rounds to the nearest value: colour 200 with fourth byte 128 gives 25727 /
        // 255 = 100. The fourth byte itself stays unchanged.
        for (std::uint32_t x = 0; x < picture.width(); ++x, p += 4)
            for (int c = 0; c < 3; ++c)
                p[c] = std::uint8_t((p[c] * p[3] + 127) / 255);
    }
}

} // namespace

Bitmap loadBasePicture(const QString& path, const Bitmap& previous) {
    const QByteArray native = QFile::encodeName(path);
    const std::string file(native.constData(), std::size_t(native.size()));
    Bitmap loaded = picture::loadPicture(file);
    switch (picture::decoderFor(file)) {
    case picture::Decoder::Jpeg:
        loaded.transparent = false;
        loaded.alphaFormat = AlphaFormat::None;
        break;
    case picture::Decoder::Png:
        // The alpha format stays as the decoder set it.
        if (!loaded.transparent) {
            loaded.transparent = previous.transparent;
            loaded.transparentColor = previous.transparentColor;
        }
        break;
    case picture::Decoder::Bmp:
        loaded.transparent = previous.transparent;
        loaded.transparentColor = previous.transparentColor;
        // Must be copied before the test below, which decides by the kept format whether the fresh
        // pixels are multiplied.
        loaded.alphaFormat = previous.alphaFormat;
        if (loaded.alphaFormat == AlphaFormat::Defined)
            premultiply(loaded);
        break;
    }
    return loaded;
}

} // namespace pelvaro::app
