// Pictures and file pieces shared by the tests of the codecs and the encoders.
#pragma once

#include "picture/Bitmap.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace pelvaro::test {

// A picture with a different value in every byte, so a misplaced row or block
// shows. Row padding stays zero, as every reader leaves it.
inline picture::Bitmap noisyPicture(std::uint32_t width, std::uint32_t height, int depth,
                                    std::optional<picture::ColorMasks> masks = std::nullopt) {
    picture::Bitmap picture(width, height, depth);
    picture.masks = masks;
    if (depth <= 8)
        for (int i = 0; i < (1 << depth); ++i)
            picture.palette.push_back(
                {std::uint8_t(i * 37), std::uint8_t(255 - i * 11), std::uint8_t(i * 5 + 9)});
    const std::size_t used = (std::size_t(width) * std::size_t(depth) + 7) / 8;
    std::uint32_t seed = 12345;
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::size_t i = 0; i < used; ++i) {
            seed = seed * 1103515245 + 12345;
            picture.row(y)[i] = std::uint8_t(seed >> 16);
        }
    return picture;
}

// A noisy picture with the given colour table instead of the full one.
inline picture::Bitmap noisyPicture(std::uint32_t width, std::uint32_t height, int depth,
                                    std::vector<picture::Rgb> palette) {
    picture::Bitmap picture = noisyPicture(width, height, depth);
    picture.palette = std::move(palette);
    return picture;
}

// Noise in the padding at the end of every row too: a writer must leave it out
// of its file.
inline void fillRowPadding(picture::Bitmap& picture) {
    const std::size_t used = (std::size_t(picture.width()) * std::size_t(picture.depth()) + 7) / 8;
    for (std::uint32_t y = 0; y < picture.height(); ++y)
        for (std::size_t i = used; i < picture.stride(); ++i)
            picture.row(y)[i] = std::uint8_t(0xA5 ^ (y * 31 + i));
}

// A 24-bit picture from a colour function.
inline picture::Bitmap
paintedPicture(std::uint32_t width, std::uint32_t height,
               const std::function<picture::Rgb(std::uint32_t, std::uint32_t)>& at) {
    picture::Bitmap picture(width, height, 24);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            const picture::Rgb c = at(x, y);
            picture.row(y)[3 * x] = c.b;
            picture.row(y)[3 * x + 1] = c.g;
            picture.row(y)[3 * x + 2] = c.r;
        }
    return picture;
}

// Bits written as a string ("1011 0010"; spaces only group them for the
// reader), packed most significant first; the last byte is padded with zeros.
inline std::vector<std::uint8_t> packBits(std::string_view bits) {
    std::vector<std::uint8_t> bytes;
    std::size_t n = 0;
    for (const char c : bits) {
        if (c == ' ')
            continue;
        if (n % 8 == 0)
            bytes.push_back(0);
        if (c == '1')
            bytes.back() = std::uint8_t(bytes.back() | (0x80 >> (n % 8)));
        ++n;
    }
    return bytes;
}

// How many bits a bit string holds.
inline std::size_t bitCount(std::string_view bits) {
    std::size_t n = 0;
    for (const char c : bits)
        n += c != ' ';
    return n;
}

// Row `y` of a 1- or 4-bit picture from a bit string; the rest of the row is zero.
inline void setRowBits(picture::Bitmap& picture, std::uint32_t y, std::string_view bits) {
    const std::vector<std::uint8_t> packed = packBits(bits);
    std::uint8_t* row = picture.row(y);
    std::fill(row, row + picture.stride(), 0);
    std::copy(packed.begin(),
              packed.begin() + std::ptrdiff_t(std::min(packed.size(), picture.stride())), row);
}

// The whole file from its pieces.
inline std::vector<std::uint8_t> joined(std::span<const std::span<const std::uint8_t>> pieces) {
    std::vector<std::uint8_t> bytes;
    for (auto piece : pieces)
        bytes.insert(bytes.end(), piece.begin(), piece.end());
    return bytes;
}

} // namespace pelvaro::test
