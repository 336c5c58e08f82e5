// Windows bitmap files, read and written by hand.
#pragma once

#include "picture/Bitmap.h"

#include <cstdint>
#include <span>
#include <vector>

namespace pelvaro::picture {

// Decodes a whole bitmap file. An empty input gives an empty 0 x 0 picture.
// Throws PictureError with kInvalidBitmap or kStreamReadError.
Bitmap readBmp(std::span<const std::uint8_t> file);

// Appends the bitmap file of `picture` at its own depth and header style.
void writeBmp(const Bitmap& picture, std::vector<std::uint8_t>& out);

} // namespace pelvaro::picture
