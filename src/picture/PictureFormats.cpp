/*
 * Answers lookups by format and by extension from one constant table, scanned in order. The rows
 * only point at the extension arrays, which are static like the table, so returned spans and
 * references stay valid for the whole run.
 */
#include "picture/PictureFormats.h"

#include "picture/Bmp.h"
#include "picture/Jpeg.h"
#include "picture/Png.h"
#include "system/Ascii.h"

#include <algorithm>
#include <array>

namespace pelvaro::picture {

namespace {

constexpr std::array<std::string_view, 1> kBmpExtensions{".bmp"};
// ".jpeg" in any case too: a camera's "PHOTO.JPEG" is a JPEG, not a bitmap.
constexpr std::array<std::string_view, 2> kJpegExtensions{".jpg", ".jpeg"};
constexpr std::array<std::string_view, 1> kPngExtensions{".png"};

// The bitmap and PNG entries ignore the flag pointer and leave its target untouched, so a caller
// must set it to false first.
const std::array<PictureFormatRow, 3> kFormats{{
    {PictureFormat::Bmp, kBmpExtensions, [](ByteSource& source, bool*) { return readBmp(source); }},
    {PictureFormat::Jpeg, kJpegExtensions,
     [](ByteSource& source, bool* endedEarly) { return readJpeg(source, endedEarly); }},
    {PictureFormat::Png, kPngExtensions, [](ByteSource& source, bool*) { return readPng(source); }},
}};

} // namespace

std::span<const PictureFormatRow> pictureFormats() {
    return kFormats;
}

const PictureFormatRow& pictureFormat(PictureFormat format) {
    const auto row =
        std::find_if(kFormats.begin(), kFormats.end(),
                     [format](const PictureFormatRow& r) { return r.format == format; });
    // A value with no row gets the first one, bitmap, rather than a dereferenced end().
    return row != kFormats.end() ? *row : kFormats.front();
}

// The dot counts: ".JPG" gives Jpeg, while "jpg" matches no row and falls back to Bmp.
PictureFormat formatForExtension(std::string_view extension) {
    for (const PictureFormatRow& row : kFormats)
        for (const std::string_view claimed : row.readExtensions)
            if (system::equalsIgnoringAsciiCase(extension, claimed))
                return row.format;
    return kOtherExtensions;
}

} // namespace pelvaro::picture
