/*
 * Decodes a file held in memory with QImage and copies its pixels out row by row.
 */
#include "support/QtDecoder.h"

#include <QImage>

namespace pelvaro::test {

bool haveQtDecoder() {
    return true;
}

std::optional<QtDecoded> decodeWithQt(std::span<const std::uint8_t> file, const char* format) {
    QImage image;
    if (!image.loadFromData(file.data(), int(file.size()), format))
        return std::nullopt;
    QtDecoded decoded;
    decoded.width = image.width();
    decoded.height = image.height();
    decoded.grayscale = image.format() == QImage::Format_Grayscale8;
    decoded.argb.reserve(std::size_t(image.width()) * std::size_t(image.height()));
    // pixel() converts from whatever format Qt chose, so palette and grayscale pictures also
    // arrive as 0xAARRGGBB values.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            decoded.argb.push_back(image.pixel(x, y));
    return decoded;
}

} // namespace pelvaro::test
