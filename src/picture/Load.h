// Reading a picture file into a new bitmap, with the decoder picked by extension.
#pragma once

#include "picture/Bitmap.h"
#include "picture/ByteSource.h"
#include "picture/PictureFormats.h"
#include "system/Files.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelvaro::picture {

// The format whose decoder a file is read with.
using Decoder = PictureFormat;

// The part of the last path component from its last ".", or "" when it has none.
std::string_view extensionOf(std::string_view path);
// By the formats' table: ".jpg" and ".jpeg" in any case: JPEG; ".png" in any
// case: PNG; anything else: bitmap.
Decoder decoderFor(std::string_view path);

// system::openInput(), the one rule for every file we read; a refusal throws
// PictureError (CannotOpen) with openErrorText.
system::File openInput(const std::string& path, std::uint64_t& size);

// The whole file. Throws PictureError (PictureFault::CannotOpen) with
// openErrorText when it cannot be opened, is not a regular file (a folder, a
// device, a FIFO: refused without waiting on it) or is larger than
// system::kMaxInputFileBytes; PictureError (ReadFailed) when reading fails.
std::vector<std::uint8_t> readWholeFile(const std::string& path);

// Reads and decodes `path` completely, reading only what the format's own
// structure points at (PNG up to IEND, JPEG up to EOI, a bitmap's headers and
// rows). Throws PictureError, or std::bad_alloc when memory runs out; never
// returns a partial picture.
Bitmap loadPicture(const std::string& path);
Bitmap decodePicture(Decoder decoder, ByteSource& source);
Bitmap decodePicture(Decoder decoder, const std::vector<std::uint8_t>& bytes);

// A decoded picture, and what the decoder accepted but the user should hear of.
struct LoadResult {
    Bitmap picture;
    // The file's data stopped before the picture did; the rest was filled in
    // (JPEG: gray). Only JPEG files load in that state; the others are refused.
    bool endedEarly = false;
};
// As loadPicture and decodePicture, with the notes.
LoadResult loadPictureWithNotes(const std::string& path);
LoadResult decodePictureWithNotes(Decoder decoder, ByteSource& source);
LoadResult decodePictureWithNotes(Decoder decoder, const std::vector<std::uint8_t>& bytes);

} // namespace pelvaro::picture
