// Qt's image readers as a second decoder for the picture tests. The picture
// tests do not include Qt: without the app (PELVARO_BUILD_APP=OFF) they are
// built with NoQtDecoder.cpp, and the checks against Qt are skipped.
#pragma once

#include "picture/Bitmap.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace pelvaro::test {

struct QtDecoded {
    int width = 0, height = 0;
    bool grayscale = false;          // Qt chose a grayscale format for it
    std::vector<std::uint32_t> argb; // row by row, 0xAARRGGBB

    picture::Rgb color(std::uint32_t x, std::uint32_t y) const {
        const std::uint32_t p = argb[std::size_t(y) * std::size_t(width) + x];
        return {std::uint8_t(p >> 16), std::uint8_t(p >> 8), std::uint8_t(p)};
    }
    int alpha(std::uint32_t x, std::uint32_t y) const {
        return int(argb[std::size_t(y) * std::size_t(width) + x] >> 24);
    }
};

// Whether this test program has Qt to compare with.
bool haveQtDecoder();
// The file as Qt decodes it ("BMP", "PNG", "JPG"); nullopt when Qt cannot
// read it or the program is built without Qt.
std::optional<QtDecoded> decodeWithQt(std::span<const std::uint8_t> file, const char* format);

} // namespace pelvaro::test
