// Reading a picture file into a new bitmap, with the decoder picked by extension.
#pragma once

#include "picture/Bitmap.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pelvaro::picture {

enum class Decoder { Bmp, Jpeg, Png };

// The part of the last path component from its last ".", or "" when it has none.
std::string_view extensionOf(std::string_view path);
// ".jpg" and ".jpeg" in any case: JPEG; ".png" in any case: PNG; anything else: bitmap.
Decoder decoderFor(std::string_view path);

// The whole file. Throws PictureError with openErrorText when it cannot be read.
std::vector<std::uint8_t> readWholeFile(const std::string& path);

// Reads and decodes `path` completely. Throws PictureError; never returns a partial picture.
Bitmap loadPicture(const std::string& path);
Bitmap decodePicture(Decoder decoder, const std::vector<std::uint8_t>& bytes);

} // namespace pelvaro::picture
