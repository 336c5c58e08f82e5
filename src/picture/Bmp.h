// Windows bitmap files, read and written by hand.
#pragma once

#include "picture/Bitmap.h"

#include <cstdint>
#include <span>
#include <vector>

namespace pelvaro::picture {

// Decodes a whole bitmap file. An empty input gives an empty 0 x 0 picture.
// Throws PictureError with kInvalidBitmap (PictureFault NotThisFormat,
// BadStructure or Unsupported) or kStreamReadError (EndsEarly).
Bitmap readBmp(std::span<const std::uint8_t> file);

// How many bytes of a bitmap file of `fileSize` bytes, starting with `start`,
// readBmp can use: the headers say where the pixels end, and readBmp gives the
// same picture or error for that part of the file as for all of it. Throws
// what readBmp throws for a fault in the headers.
std::uint64_t bmpBytesUsed(std::span<const std::uint8_t> start, std::uint64_t fileSize);

// Appends the bitmap file of `picture` at its own depth and header style.
void writeBmp(const Bitmap& picture, std::vector<std::uint8_t>& out);

} // namespace pelvaro::picture
