// How the model lays out its pixels: 1- and 4-bit packing with the leftmost
// pixel in the most significant bits, and B, G, R byte order. Rows are written
// as bit strings so the packing shows.
#include "picture/Bitmap.h"

#include <gtest/gtest.h>

#include <bitset>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace pelvaro::picture;

// The first `bytes` bytes of row `y` as bits, a space between bytes.
std::string bitsOf(const Bitmap& bitmap, std::uint32_t y, std::size_t bytes) {
    // std::bitset prints its highest bit first, so the leftmost character of a byte is its
    // leftmost pixel. The row pointer carries no length, so the caller must keep bytes within the
    // row.
    std::string text;
    for (std::size_t i = 0; i < bytes; ++i)
        text += (i ? " " : "") + std::bitset<8>(bitmap.row(y)[i]).to_string();
    return text;
}

TEST(BitmapLayout, OneBitPixelsFromTheMostSignificantBit) {
    Bitmap bitmap(10, 2, 1);
    // Pixels 0 and 7 are the two ends of the first byte, and 8 and 9 open the second. Only row 1
    // is written, so row 0 also shows that a write stays in its row.
    for (const std::uint32_t x : {0u, 7u, 8u, 9u})
        bitmap.setPaletteIndex(x, 1, 1);
    EXPECT_EQ(bitsOf(bitmap, 1, 2), "10000001 11000000");
    EXPECT_EQ(bitsOf(bitmap, 0, 2), "00000000 00000000");
    bitmap.setPaletteIndex(7, 1, 0); // clears only its own bit
    EXPECT_EQ(bitsOf(bitmap, 1, 2), "10000000 11000000");
    std::vector<std::size_t> read;
    // Reading goes through paletteIndex, so the packing is checked in both directions.
    for (std::uint32_t x = 0; x < 10; ++x)
        read.push_back(bitmap.paletteIndex(x, 1));
    EXPECT_EQ(read, (std::vector<std::size_t>{1, 0, 0, 0, 0, 0, 0, 0, 1, 1}));
}

TEST(BitmapLayout, FourBitPixelsHighNibbleFirst) {
    Bitmap bitmap(3, 1, 4);
    // Three pixels fill one and a half bytes: 0xA and 0x5 share the first, and 0xF takes the high
    // half of the second, whose low half stays 0.
    bitmap.setPaletteIndex(0, 0, 0xA);
    bitmap.setPaletteIndex(1, 0, 0x5);
    bitmap.setPaletteIndex(2, 0, 0xF);
    EXPECT_EQ(bitsOf(bitmap, 0, 2), "10100101 11110000");
    // The neighbour in the low nibble must keep its 5, so the old high nibble has to be cleared
    // before the new one goes in.
    bitmap.setPaletteIndex(0, 0, 0x13); // only the low four bits: 3
    EXPECT_EQ(bitsOf(bitmap, 0, 2), "00110101 11110000");
    EXPECT_EQ(bitmap.paletteIndex(0, 0), 3u);
    EXPECT_EQ(bitmap.paletteIndex(1, 0), 5u);
    EXPECT_EQ(bitmap.paletteIndex(2, 0), 15u);
}

TEST(BitmapLayout, EightBitPixelsAByteEach) {
    Bitmap bitmap(2, 1, 8);
    bitmap.setPaletteIndex(1, 0, 200);
    EXPECT_EQ(bitmap.row(0)[0], 0);
    EXPECT_EQ(bitmap.row(0)[1], 200);
    EXPECT_EQ(bitmap.paletteIndex(1, 0), 200u);
}

TEST(BitmapLayout, PlainColoursAreBlueGreenRed) {
    Bitmap rgb(2, 1, 24);
    rgb.setPlainColor(1, 0, {1, 2, 3});
    // Pixel 1 starts at byte 1 * 3 = 3. The bytes are copied into ints so that a failure prints
    // numbers and not characters.
    EXPECT_EQ(std::vector<int>(rgb.row(0), rgb.row(0) + 6), (std::vector<int>{0, 0, 0, 3, 2, 1}));
    EXPECT_EQ(rgb.plainColor(1, 0), (Rgb{1, 2, 3}));
    EXPECT_EQ(rgb.pixelColor(1, 0), (Rgb{1, 2, 3}));

    Bitmap withAlpha(2, 1, 32);
    // Byte 7 is the fourth byte of pixel 1 (4 + 3). It is filled before the colour is set, so an
    // overwrite would show.
    withAlpha.row(0)[7] = 0x80;
    withAlpha.setPlainColor(1, 0, {1, 2, 3}); // the fourth byte stays
    EXPECT_EQ(std::vector<int>(withAlpha.row(0) + 4, withAlpha.row(0) + 8),
              (std::vector<int>{3, 2, 1, 0x80}));
    EXPECT_EQ(withAlpha.plainColor(1, 0), (Rgb{1, 2, 3}));
}

TEST(BitmapLayout, SixteenAndThirtyTwoBitPixelsAreLittleEndianWords) {
    Bitmap sixteen(2, 1, 16);
    // Pixel 1 starts at byte 2 and its low byte 0x34 comes first. Pixel 0 must still read 0.
    sixteen.setPixelWord(1, 0, 0x1234);
    EXPECT_EQ(std::vector<int>(sixteen.row(0), sixteen.row(0) + 4),
              (std::vector<int>{0, 0, 0x34, 0x12}));
    EXPECT_EQ(sixteen.pixelWord(1, 0), 0x1234u);
    EXPECT_EQ(sixteen.pixelWord(0, 0), 0u);
    Bitmap wide(2, 1, 32);
    wide.setPixelWord(1, 0, 0x11223344);
    EXPECT_EQ(std::vector<int>(wide.row(0) + 4, wide.row(0) + 8),
              (std::vector<int>{0x44, 0x33, 0x22, 0x11}));
    EXPECT_EQ(wide.pixelWord(1, 0), 0x11223344u);
}

TEST(BitmapLayout, PlainColoursOnlyWhereTheBytesAreTheColour) {
    EXPECT_TRUE(Bitmap(1, 1, 24).hasPlainColors());
    EXPECT_TRUE(Bitmap(1, 1, 32).hasPlainColors());
    // With these masks the lowest byte of the word belongs to no colour, so the first three bytes
    // are no longer blue, green and red, although the depth is still 32.
    Bitmap masked(1, 1, 32);
    masked.masks = ColorMasks{0xFF000000, 0x00FF0000, 0x0000FF00};
    EXPECT_FALSE(masked.hasPlainColors());
    for (const int depth : {1, 4, 8, 16})
        EXPECT_FALSE(Bitmap(1, 1, depth).hasPlainColors()) << depth;
}

} // namespace
