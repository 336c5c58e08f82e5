// What every reader target checks of a decoded picture.
#pragma once

#include "picture/Bitmap.h"
#include "picture/PictureError.h"

#include <cstdint>
#include <cstdlib>
#include <span>

namespace pelvaro::fuzz {

// A reader either throws PictureError or returns a picture that keeps the
// model's promises; touching every pixel lets the sanitizers see a short buffer.
template <typename Reader>
void checkReader(Reader read, const std::uint8_t* data, std::size_t size) {
    picture::Bitmap result;
    try {
        result = read(std::span<const std::uint8_t>(data, size));
    } catch (const picture::PictureError&) {
        return;
    }
    if (!picture::isValidDepth(result.depth()) ||
        result.pixels().size() != result.stride() * result.height() ||
        std::uint64_t{result.width()} * result.height() > picture::kMaxPixels)
        std::abort();
    if (result.depth() <= 8 && result.palette.size() > (std::size_t{1} << result.depth()))
        std::abort();
    // Large pictures would make the walk cost more than the decoding under the
    // sanitizers, and hide real hangs among the harness's own.
    if (std::uint64_t{result.width()} * result.height() > (std::uint64_t{1} << 16))
        return;
    unsigned sum = 0;
    for (std::uint32_t y = 0; y < result.height(); ++y)
        for (std::uint32_t x = 0; x < result.width(); ++x)
            sum += result.pixelColor(x, y).g;
    // Keeps the loop from being optimised away.
    if (sum == 0xFFFFFFFFu)
        std::abort();
}

} // namespace pelvaro::fuzz
