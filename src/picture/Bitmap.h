// The in-memory picture: what a load produces, what the preview shows and what
// every output file is encoded from. Plain C++, no Qt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace pelvaro::picture {

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

// Bit-field masks of a 16- or 32-bit picture, as a bitmap file states them.
struct ColorMasks {
    std::uint32_t red = 0, green = 0, blue = 0;
    friend bool operator==(const ColorMasks&, const ColorMasks&) = default;
};

// The information header a bitmap file was read with; outputs keep the style.
enum class HeaderStyle { Info, Core };

// Defined: a 32-bit picture whose fourth byte is alpha, colours composed over black.
enum class AlphaFormat { None, Defined };

// Pictures above this many pixels are refused before anything is allocated.
inline constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 28;
inline constexpr std::uint32_t kMaxSide = 1u << 20;

// Pixels are kept exactly as a bitmap file holds them, but top-down:
//   - each row padded to a multiple of 4 bytes (stride());
//   - 1- and 4-bit rows packed with the leftmost pixel in the most significant bits;
//   - 8 bits and below: palette indices; an index past the palette reads as black;
//   - 16 bits: little-endian words, 5-5-5 unless masks say otherwise;
//   - 24 bits: B, G, R;
//   - 32 bits: little-endian words, B, G, R, then X or alpha, unless masks say otherwise.
class Bitmap {
public:
    Bitmap() = default;
    // Throws PictureError when the size is over the pixel limit or the depth is invalid.
    Bitmap(std::uint32_t width, std::uint32_t height, int depth);

    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }
    int depth() const { return depth_; }
    bool empty() const { return width_ == 0 || height_ == 0; }
    std::size_t stride() const { return stride_; }
    static std::size_t strideFor(std::uint32_t width, int depth);

    std::uint8_t* row(std::uint32_t y) { return pixels_.data() + y * stride_; }
    const std::uint8_t* row(std::uint32_t y) const { return pixels_.data() + y * stride_; }
    std::span<std::uint8_t> pixels() { return pixels_; }
    std::span<const std::uint8_t> pixels() const { return pixels_; }

    std::vector<Rgb> palette;        // depth <= 8 only; may be shorter than 2^depth
    std::optional<ColorMasks> masks; // 16 and 32 bits, when the file used bit fields
    HeaderStyle headerStyle = HeaderStyle::Info;
    bool transparent = false;
    Rgb transparentColor;
    AlphaFormat alphaFormat = AlphaFormat::None;

    // A blank picture of another size with this one's depth, palette, masks and marks.
    Bitmap sameKind(std::uint32_t width, std::uint32_t height) const;
    // Rows [first, first + count) as a picture of their own, with this one's marks.
    Bitmap copyRows(std::uint32_t first, std::uint32_t count) const;

    // The masks in force: the stated ones, or the depth's defaults.
    ColorMasks effectiveMasks() const;
    // The colour of one pixel, whatever the depth.
    Rgb pixelColor(std::uint32_t x, std::uint32_t y) const;
    // Palette entry `index`, or black past the table's end.
    Rgb paletteColor(std::size_t index) const;
    // Fills `out` with the row's colours as R, G, B bytes (3 * width bytes).
    void rowToRgb(std::uint32_t y, std::uint8_t* out) const;

    // 8 bits and below: the palette index of one pixel, and setting it (at 1
    // bit any index but 0 sets the bit; at 4 bits the index's low 4 bits count).
    std::size_t paletteIndex(std::uint32_t x, std::uint32_t y) const;
    void setPaletteIndex(std::uint32_t x, std::uint32_t y, std::size_t index);

    // Whether a pixel's colour is its bytes B, G, R (24 bits, and 32 bits without
    // masks, whose fourth byte is left alone): plainColor() and setPlainColor()
    // then read and write it.
    // 16 and 32 bits: a pixel as its little-endian word, which the masks in
    // force (effectiveMasks()) cut into colours.
    std::uint32_t pixelWord(std::uint32_t x, std::uint32_t y) const;
    void setPixelWord(std::uint32_t x, std::uint32_t y, std::uint32_t word);

    bool hasPlainColors() const { return depth_ == 24 || (depth_ == 32 && !masks); }
    Rgb plainColor(std::uint32_t x, std::uint32_t y) const {
        const std::uint8_t* p = row(y) + std::size_t(x) * std::size_t(depth_ / 8);
        return {p[2], p[1], p[0]};
    }
    void setPlainColor(std::uint32_t x, std::uint32_t y, Rgb color) {
        std::uint8_t* p = row(y) + std::size_t(x) * std::size_t(depth_ / 8);
        p[0] = color.b;
        p[1] = color.g;
        p[2] = color.r;
    }

    friend bool operator==(const Bitmap&, const Bitmap&) = default;

private:
    std::uint32_t width_ = 0, height_ = 0;
    int depth_ = 24;
    std::size_t stride_ = 0;
    std::vector<std::uint8_t> pixels_;
};

bool isValidDepth(int depth);

} // namespace pelvaro::picture
