/*
 * Stores a picture as rows of packed pixels and turns them into RGB. The constructor checks depth
 * and size before it works out the stride and allocates zeroed pixels, so the accessors can rely
 * on a valid depth. Up to 8 bits, a pixel is a palette index; at 16 and 32 bits it is a word split
 * by colour masks. rowToRgb() reads the plain layouts itself and sends the rest through
 * pixelColor().
 */
#include "picture/Bitmap.h"

#include "picture/PictureError.h"

#include <cstring>

namespace pelvaro::picture {

bool isValidDepth(int depth) {
    switch (depth) {
    case 1:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32:
        return true;
    default:
        return false;
    }
}

std::size_t Bitmap::strideFor(std::uint32_t width, int depth) {
    // Rounds a row up to whole 4-byte units: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4
    // units, so 16 bytes.
    return ((std::uint64_t{width} * static_cast<std::uint64_t>(depth) + 31) / 32) * 4;
}

Bitmap::Bitmap(std::uint32_t width, std::uint32_t height, int depth)
    : width_(width), height_(height), depth_(depth) {
    if (!isValidDepth(depth))
        throw PictureError(kInvalidBitmap);
    // The area is multiplied in 64 bits, so two large sides cannot wrap round to a small count and
    // pass.
    if (width > kMaxSide || height > kMaxSide ||
        std::uint64_t{width} * std::uint64_t{height} > kMaxPixels)
        throw PictureError(tooLargeText(width, height), PictureFault::TooLarge);
    stride_ = strideFor(width, depth);
    pixels_.assign(stride_ * height, 0);
}

Bitmap Bitmap::sameKind(std::uint32_t width, std::uint32_t height) const {
    // Goes through the constructor, so the new size is checked and the pixels start at zero; only
    // format and colours are carried over.
    Bitmap other(width, height, depth_);
    other.palette = palette;
    other.masks = masks;
    other.headerStyle = headerStyle;
    other.transparent = transparent;
    other.transparentColor = transparentColor;
    other.alphaFormat = alphaFormat;
    return other;
}

Bitmap Bitmap::copyRows(std::uint32_t first, std::uint32_t count) const {
    Bitmap other = sameKind(width_, count);
    // A picture 0 pixels wide has rows but no bytes, and memcpy must not see its null data.
    if (!other.pixels_.empty())
        std::memcpy(other.pixels_.data(), row(first), stride_ * count);
    return other;
}

ColorMasks Bitmap::effectiveMasks() const {
    if (masks)
        return *masks;
    // Without masks, 16 bits hold five bits a channel and leave the top bit unused.
    if (depth_ == 16)
        return {0x7C00, 0x03E0, 0x001F};
    return {0x00FF0000, 0x0000FF00, 0x000000FF};
}

Rgb Bitmap::paletteColor(std::size_t index) const {
    // A pixel can hold an index past the end of a short palette; it then gets the default colour.
    return index < palette.size() ? palette[index] : Rgb{};
}

namespace {

// Scales the masked field of `value` to 0..255, whatever the mask's width.
std::uint8_t maskedChannel(std::uint32_t value, std::uint32_t mask) {
    // A zero mask has no set bit to stop the loop below, and would make the divisor 0.
    if (mask == 0)
        return 0;
    int shift = 0;
    while (((mask >> shift) & 1u) == 0)
        ++shift;
    const std::uint32_t field = mask >> shift;
    const std::uint64_t v = (value & mask) >> shift;
    // Half the field is added to round to nearest: 16 in a 5-bit field gives (4080 + 15) / 31 =
    // 132, not 131.
    return static_cast<std::uint8_t>((v * 255 + field / 2) / field);
}

} // namespace

Rgb Bitmap::pixelColor(std::uint32_t x, std::uint32_t y) const {
    switch (depth_) {
    case 1:
    case 4:
    case 8:
        return paletteColor(paletteIndex(x, y));
    case 24:
        return plainColor(x, y);
    case 16:
    case 32: {
        const std::uint32_t v = pixelWord(x, y);
        const ColorMasks m = effectiveMasks();
        return {maskedChannel(v, m.red), maskedChannel(v, m.green), maskedChannel(v, m.blue)};
    }
    default:
        return {};
    }
}

void Bitmap::rowToRgb(std::uint32_t y, std::uint8_t* out) const {
    // The plain layouts a row at a time: every file written goes through here.
    const std::uint8_t* p = row(y);
    if (depth_ == 24) {
        for (std::uint32_t x = 0; x < width_; ++x, p += 3, out += 3) {
            out[0] = p[2];
            out[1] = p[1];
            out[2] = p[0];
        }
        return;
    }
    // Masks can put a channel anywhere in the word, so fixed byte positions hold only without
    // them.
    if (depth_ == 32 && !masks) {
        for (std::uint32_t x = 0; x < width_; ++x, p += 4, out += 3) {
            out[0] = p[2];
            out[1] = p[1];
            out[2] = p[0];
        }
        return;
    }
    for (std::uint32_t x = 0; x < width_; ++x, out += 3) {
        const Rgb c = pixelColor(x, y);
        out[0] = c.r;
        out[1] = c.g;
        out[2] = c.b;
    }
}

std::uint32_t Bitmap::pixelWord(std::uint32_t x, std::uint32_t y) const {
    const int bytes = depth_ / 8;
    const std::uint8_t* p = row(y) + std::size_t(x) * std::size_t(bytes);
    std::uint32_t word = 0;
    // The lowest byte comes first in the row, whatever the host's byte order; setPixelWord()
    // mirrors this.
    for (int i = 0; i < bytes; ++i)
        word |= std::uint32_t(p[i]) << (8 * i);
    return word;
}

void Bitmap::setPixelWord(std::uint32_t x, std::uint32_t y, std::uint32_t word) {
    const int bytes = depth_ / 8;
    std::uint8_t* p = row(y) + std::size_t(x) * std::size_t(bytes);
    for (int i = 0; i < bytes; ++i)
        p[i] = std::uint8_t(word >> (8 * i));
}

std::size_t Bitmap::paletteIndex(std::uint32_t x, std::uint32_t y) const {
    const std::uint8_t* p = row(y);
    switch (depth_) {
    case 1:
        // The leftmost pixel is the highest bit: x = 10 reads byte 1, shifted by 7 - 2 = 5.
        return (p[x >> 3] >> (7 - (x & 7))) & 1;
    case 4:
        return (p[x >> 1] >> ((x & 1) ? 0 : 4)) & 0x0F;
    default:
        return p[x];
    }
}

void Bitmap::setPaletteIndex(std::uint32_t x, std::uint32_t y, std::size_t index) {
    std::uint8_t* p = row(y);
    switch (depth_) {
    case 1: {
        const std::uint8_t bit = std::uint8_t(0x80u >> (x & 7));
        // Any non-zero index sets the bit; the other seven pixels of the byte stay.
        p[x >> 3] = index ? (p[x >> 3] | bit) : (p[x >> 3] & ~bit);
        break;
    }
    case 4: {
        std::uint8_t& b = p[x >> 1];
        // Even x takes the high half of the byte, odd x the low half, and the neighbour's half is
        // kept.
        b = (x & 1) ? std::uint8_t((b & 0xF0) | (index & 0x0F))
                    : std::uint8_t((b & 0x0F) | ((index & 0x0F) << 4));
        break;
    }
    default:
        p[x] = std::uint8_t(index);
    }
}

} // namespace pelvaro::picture
