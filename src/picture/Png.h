// PNG files through libpng (reading) and zlib (writing).
#pragma once

#include "picture/Bitmap.h"
#include "picture/ByteSource.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace pelvaro::picture {

// Decodes a PNG file, reading it chunk by chunk up to IEND; each chunk's
// stated length is checked against what the file still holds before it is
// read. Throws PictureError naming the fault, std::bad_alloc when memory runs out.
Bitmap readPng(ByteSource& file);
Bitmap readPng(std::span<const std::uint8_t> file);

// Writes PNG files: signature, IHDR, PLTE, tRNS, IDAT, IEND; Sub filter on
// every row, one zlib stream at level 7, IDAT chunks of at most 65,535 bytes.
// One writer serves a whole run, so its buffers and deflate state are kept.
class PngWriter {
public:
    PngWriter(); // throws std::bad_alloc when zlib gets no memory
    ~PngWriter();
    PngWriter(const PngWriter&) = delete;
    PngWriter& operator=(const PngWriter&) = delete;

    // Appends the PNG file of `picture`. Throws PictureError for an empty
    // picture, std::bad_alloc when memory runs out.
    void write(const Bitmap& picture, std::vector<std::uint8_t>& out);

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace pelvaro::picture
