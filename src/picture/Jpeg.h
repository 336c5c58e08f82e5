// JPEG files through libjpeg-turbo.
#pragma once

#include "picture/Bitmap.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace pelvaro::picture {

// Decodes a whole JPEG file at full size: 24 bits, or 8 bits with a gray palette
// for a grayscale file. Throws PictureError "JPEG エラー #<n>".
Bitmap readJpeg(std::span<const std::uint8_t> file);

// Writes baseline JFIF at quality 90 with the library's default parameters,
// from the picture converted to 24 bits. One writer serves a whole run.
class JpegWriter {
public:
    JpegWriter();
    ~JpegWriter();
    JpegWriter(const JpegWriter&) = delete;
    JpegWriter& operator=(const JpegWriter&) = delete;

    // Appends the JPEG file of `picture`. Throws PictureError for an empty picture.
    void write(const Bitmap& picture, std::vector<std::uint8_t>& out);

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace pelvaro::picture
