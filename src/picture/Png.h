// PNG files through libpng (reading) and zlib (writing).
#pragma once

#include "picture/Bitmap.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace pelvaro::picture {

// Decodes a whole PNG file. Throws PictureError naming the fault.
Bitmap readPng(std::span<const std::uint8_t> file);

// Writes PNG files: signature, IHDR, PLTE, tRNS, IDAT, IEND; Sub filter on
// every row, one zlib stream at level 7, IDAT chunks of at most 65,535 bytes.
// One writer serves a whole run, so its buffers and deflate state are kept.
class PngWriter {
public:
    PngWriter();
    ~PngWriter();
    PngWriter(const PngWriter&) = delete;
    PngWriter& operator=(const PngWriter&) = delete;

    // Appends the PNG file of `picture`. Throws PictureError for an empty picture.
    void write(const Bitmap& picture, std::vector<std::uint8_t>& out);

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace pelvaro::picture
