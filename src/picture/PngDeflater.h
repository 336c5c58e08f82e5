// The one deflate set-up every PNG we write is made with, for the plain
// writer and the splice alike. Private to picture/: it includes zlib.h.
#pragma once

#include "picture/PngChunks.h"

#include <cstddef>
#include <cstdint>
#include <vector>
#include <zlib.h>

namespace pelvaro::picture {

// Deflate at kPngLevel, kPngWindowBits, kPngMemLevel, default strategy: with
// the zlib wrapper (header and Adler-32) or raw, for pieces spliced later.
class PngDeflater {
public:
    enum class Wrapper { Zlib, Raw };
    // Throws std::bad_alloc when zlib gets no memory for its state.
    explicit PngDeflater(Wrapper wrapper);
    ~PngDeflater();
    PngDeflater(const PngDeflater&) = delete;
    PngDeflater& operator=(const PngDeflater&) = delete;

    // Starts a new stream.
    void reset();
    // Compresses `data` onto the end of `out`; `flush` is Z_NO_FLUSH,
    // Z_FULL_FLUSH (the bytes so far can be spliced) or Z_FINISH.
    void compress(const std::uint8_t* data, std::size_t size, int flush,
                  std::vector<std::uint8_t>& out);
    z_stream& stream() { return stream_; }

private:
    z_stream stream_{};
};

// The Adler-32 of `adler`'s data followed by `size` bytes at `data`.
inline uLong adlerAppend(uLong adler, const std::uint8_t* data, std::size_t size) {
    return adler32_combine(adler, adler32(1, data, uInt(size)), z_off_t(size));
}

} // namespace pelvaro::picture
