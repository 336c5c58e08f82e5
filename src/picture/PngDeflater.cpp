/*
 * Keeps one zlib deflate state from construction to destruction and appends its output to the
 * caller's vector. A stream may span several compress() calls; after Z_FINISH, reset() must come
 * before the next.
 */
#include "picture/PngDeflater.h"

#include "picture/PictureError.h"

#include <new>

namespace pelvaro::picture {

PngDeflater::PngDeflater(Wrapper wrapper) {
    // Negative window bits make zlib leave out the header and Adler-32, which the splice supplies
    // itself.
    const int windowBits = wrapper == Wrapper::Raw ? -kPngWindowBits : kPngWindowBits;
    const int status =
        deflateInit2(&stream_, kPngLevel, Z_DEFLATED, windowBits, kPngMemLevel, Z_DEFAULT_STRATEGY);
    // Out of memory is told as such wherever it happens, not as a zlib fault.
    if (status == Z_MEM_ERROR)
        throw std::bad_alloc();
    if (status != Z_OK)
        throw PictureError(kPngZlibInitFailed);
}

PngDeflater::~PngDeflater() {
    deflateEnd(&stream_);
}

void PngDeflater::reset() {
    if (deflateReset(&stream_) != Z_OK)
        throw PictureError(kPngZlibResetFailed);
}

void PngDeflater::compress(const std::uint8_t* data, std::size_t size, int flush,
                           std::vector<std::uint8_t>& out) {
    stream_.next_in = const_cast<std::uint8_t*>(data); // zlib only reads it
    stream_.avail_in = uInt(size);
    for (;;) {
        const std::size_t used = out.size();
        const std::size_t room = deflateBound(&stream_, uLong(stream_.avail_in)) + 64;
        out.resize(used + room);
        stream_.next_out = out.data() + used;
        stream_.avail_out = uInt(room);
        const int result = deflate(&stream_, flush);
        // Trims to what was written: used 100, room 164 and 150 left give 114 bytes.
        out.resize(used + (room - stream_.avail_out));
        if (result == Z_STREAM_ERROR)
            throw PictureError(kPngCompressionFailed);
        // A full buffer may mean output is still pending, so the loop goes round with the same
        // flush. Z_FINISH is done at Z_STREAM_END and not before.
        if (flush == Z_FINISH ? result == Z_STREAM_END
                              : (stream_.avail_in == 0 && stream_.avail_out != 0))
            return;
    }
}

} // namespace pelvaro::picture
