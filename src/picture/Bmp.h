// Windows bitmap files, read and written by hand.
#pragma once

#include "picture/Bitmap.h"
#include "picture/ByteSource.h"

#include <cstdint>
#include <span>
#include <vector>

namespace pelvaro::picture {

// Decodes a bitmap file. An empty input gives an empty 0 x 0 picture. Reads
// the headers and colour table, then only the pixel data they point at (the
// gap before it is skipped, not read). Throws PictureError with
// kInvalidBitmap (PictureFault NotThisFormat, BadStructure or Unsupported) or
// kStreamReadError (EndsEarly, or ReadFailed from the source).
Bitmap readBmp(ByteSource& file);
Bitmap readBmp(std::span<const std::uint8_t> file);

// Appends the bitmap file of `picture` at its own depth and header style.
void writeBmp(const Bitmap& picture, std::vector<std::uint8_t>& out);

} // namespace pelvaro::picture
