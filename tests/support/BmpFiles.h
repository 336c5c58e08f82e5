// Bitmap files made byte by byte, for the tests that read them.
#pragma once

#include "picture/Bitmap.h"
#include "support/Pictures.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace pelvaro::test {

// Little-endian bytes appended piece by piece.
struct ByteBuilder {
    std::vector<std::uint8_t> b;
    ByteBuilder& u8(std::initializer_list<int> values) {
        for (int v : values)
            b.push_back(static_cast<std::uint8_t>(v));
        return *this;
    }
    ByteBuilder& u16(std::uint32_t v) { return u8({int(v & 0xFF), int((v >> 8) & 0xFF)}); }
    ByteBuilder& u32(std::uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
    ByteBuilder& i32(std::int32_t v) { return u32(static_cast<std::uint32_t>(v)); }
    ByteBuilder& zeros(std::size_t n) {
        b.insert(b.end(), n, 0);
        return *this;
    }
    // "1011 0010": bytes written bit by bit, most significant first; spaces are for the eye.
    ByteBuilder& bits(std::string_view text) {
        EXPECT_EQ(bitCount(text) % 8, 0u) << "bit string not a whole number of bytes: " << text;
        const std::vector<std::uint8_t> packed = packBits(text);
        b.insert(b.end(), packed.begin(), packed.end());
        return *this;
    }
    ByteBuilder& add(const std::vector<std::uint8_t>& more) {
        b.insert(b.end(), more.begin(), more.end());
        return *this;
    }
    operator std::vector<std::uint8_t>() const { return b; }
};

// The fields of an information header (40 bytes, or `size` with the rest zero).
struct BmpInfoFields {
    std::int32_t width, height;
    int depth;
    std::uint32_t compression = 0;
    std::uint32_t colorsUsed = 0;
    std::uint32_t size = 40;
    // Written at offset 40 when the header is 52 bytes or more.
    std::uint32_t red = 0, green = 0, blue = 0;
    int planes = 1;
};

inline std::vector<std::uint8_t> bmpInfoHeader(const BmpInfoFields& f) {
    ByteBuilder h;
    h.u32(f.size).i32(f.width).i32(f.height).u16(f.planes).u16(f.depth).u32(f.compression);
    h.u32(0).u32(2835).u32(2835).u32(f.colorsUsed).u32(0);
    if (f.size >= 52)
        h.u32(f.red).u32(f.green).u32(f.blue);
    if (f.size > h.b.size())
        h.zeros(f.size - h.b.size());
    return h;
}

// The 12-byte header of the oldest bitmap files.
inline std::vector<std::uint8_t> bmpCoreHeader(int width, int height, int depth) {
    return ByteBuilder().u32(12).u16(width).u16(height).u16(1).u16(depth);
}

// A colour table of 4-byte entries (blue, green, red, zero).
inline std::vector<std::uint8_t> bmpColorTable(const std::vector<picture::Rgb>& colors) {
    ByteBuilder t;
    for (const picture::Rgb& c : colors)
        t.u8({c.b, c.g, c.r, 0});
    return t;
}

// "BM" file header, then the parts; bfOffBits defaults to just after the table.
inline std::vector<std::uint8_t> bmpFile(const std::vector<std::uint8_t>& header,
                                         const std::vector<std::uint8_t>& table,
                                         const std::vector<std::uint8_t>& pixels,
                                         std::int64_t offBits = -1) {
    const std::size_t start = 14 + header.size() + table.size();
    ByteBuilder f;
    f.u8({'B', 'M'}).u32(std::uint32_t(start + pixels.size())).u32(0);
    f.u32(offBits < 0 ? std::uint32_t(start) : std::uint32_t(offBits));
    return f.add(header).add(table).add(pixels);
}

// A plain bitmap file: info header, colour table, and `rowsTopDown` (each packed,
// without padding) written bottom-up and padded to 4 bytes.
inline std::vector<std::uint8_t>
bmpFile(int width, int height, int depth, const std::vector<picture::Rgb>& palette,
        const std::vector<std::vector<std::uint8_t>>& rowsTopDown) {
    const std::size_t stride = (std::size_t(width) * std::size_t(depth) + 31) / 32 * 4;
    std::vector<std::uint8_t> pixels;
    for (int y = height - 1; y >= 0; --y) {
        std::vector<std::uint8_t> row = rowsTopDown.at(std::size_t(y));
        row.resize(stride, 0);
        pixels.insert(pixels.end(), row.begin(), row.end());
    }
    return bmpFile(bmpInfoHeader({.width = width,
                                  .height = height,
                                  .depth = depth,
                                  .colorsUsed = std::uint32_t(palette.size())}),
                   bmpColorTable(palette), pixels);
}

} // namespace pelvaro::test
