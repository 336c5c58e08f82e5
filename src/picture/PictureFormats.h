// The picture formats, one row each: the extensions that pick a format's
// decoder, the extension its files are written with, and its decoder. The
// encoders (encode/Formats.h) and the fronts' words (the window's buttons and
// open dialog, the tool's help) are read from these rows.
#pragma once

#include "picture/Bitmap.h"
#include "picture/ByteSource.h"

#include <span>
#include <string_view>

namespace pelvaro::picture {

enum class PictureFormat { Bmp, Jpeg, Png };

struct PictureFormatRow {
    PictureFormat format;
    // A file whose extension is one of these, compared without regard to ASCII
    // case, is read by this format's decoder; the first is also what its
    // files are written with.
    std::span<const std::string_view> readExtensions;
    // Decodes the whole picture; `endedEarly` (may be null) is set where a
    // format loads a file whose data stops before the picture does (JPEG only).
    Bitmap (*decode)(ByteSource& source, bool* endedEarly);

    // The extension written, with its dot.
    std::string_view fileExtension() const { return readExtensions.front(); }
};

// Every format, in the order the fronts list them: bitmap, JPEG, PNG.
std::span<const PictureFormatRow> pictureFormats();
const PictureFormatRow& pictureFormat(PictureFormat format);

// The format read when no row claims the extension, an empty one included.
inline constexpr PictureFormat kOtherExtensions = PictureFormat::Bmp;

// The format whose decoder reads a file with extension `extension`.
PictureFormat formatForExtension(std::string_view extension);

} // namespace pelvaro::picture
