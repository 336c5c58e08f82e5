#include "picture/PngChunks.h"

#include "picture/PictureError.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <zlib.h>

namespace pelvaro::picture {

/* What a written PNG looks like, next to the in-memory bitmap:
 *   - every chunk is a 4-byte big-endian data length, a 4-letter type, the
 *     data, then a CRC-32 over type and data (not over the length);
 *   - rows run top-down like ours, but without the 4-byte padding, and the
 *     bits past the last pixel of a 1- or 4-bit row are written as zeros;
 *   - 1-, 4- and 8-bit rows are palette indices packed MSB-first exactly as we
 *     hold them; deeper pictures become R, G, B bytes (we hold B, G, R or mask
 *     words), any alpha dropped;
 *   - the palette is always 2^depth entries, so an index past our shorter
 *     palette still means black, as it does in the bitmap;
 *   - every row starts with its filter type; Sub (1) stores each byte minus
 *     the byte one pixel to the left (bpp bytes back, 1 below 8 bits; 0 for
 *     the first pixel), modulo 256;
 *   - the pixel data of all rows is one zlib stream, which may be split over
 *     any number of IDAT chunks. */

void appendBigEndian32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 24));
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

namespace {

void putBigEndian32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

std::uint32_t crcOf(const std::uint8_t* p, std::size_t n) {
    return static_cast<std::uint32_t>(crc32(0L, p, static_cast<uInt>(n)));
}

// The palette as PLTE holds it: 2^depth entries, black past the picture's own.
std::vector<Rgb> fullPalette(const Bitmap& picture) {
    std::vector<Rgb> entries(std::size_t{1} << picture.depth());
    for (std::size_t i = 0; i < entries.size(); ++i)
        entries[i] = picture.paletteColor(i);
    return entries;
}

} // namespace

PngLayout pngLayoutFor(const Bitmap& picture) {
    if (picture.empty())
        throw PictureError(pngEmptyText(picture.width(), picture.height()), PictureFault::Empty);
    PngLayout layout;
    switch (picture.depth()) {
    case 1:
    case 4:
    case 8:
        layout.bitDepth = static_cast<std::uint8_t>(picture.depth());
        layout.colorType = 3;
        layout.filterBpp = 1;
        layout.rowBytes = (std::size_t{picture.width()} * layout.bitDepth + 7) / 8;
        break;
    case 16:
    case 24:
    case 32:
        layout.bitDepth = 8;
        layout.colorType = 2;
        layout.filterBpp = 3;
        layout.rowBytes = std::size_t{picture.width()} * 3;
        break;
    default:
        throw PictureError(pngDepthText(picture.depth()));
    }
    return layout;
}

void appendPngChunk(std::vector<std::uint8_t>& out, const char (&type)[5],
                    std::span<const std::uint8_t> data) {
    appendBigEndian32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t typeStart = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    appendBigEndian32(out, crcOf(out.data() + typeStart, 4 + data.size()));
}

void appendPngHeader(std::vector<std::uint8_t>& out, const Bitmap& picture,
                     const PngLayout& layout) {
    out.insert(out.end(), kPngSignature.begin(), kPngSignature.end());

    std::uint8_t ihdr[13] = {};
    putBigEndian32(ihdr, picture.width());
    putBigEndian32(ihdr + 4, picture.height());
    ihdr[8] = layout.bitDepth;
    ihdr[9] = layout.colorType;
    // compression 0, filter method 0, no interlace: already zero.
    appendPngChunk(out, "IHDR", ihdr);

    if (layout.colorType == 3) {
        const std::vector<Rgb> palette = fullPalette(picture);
        std::vector<std::uint8_t> plte;
        plte.reserve(palette.size() * 3);
        for (const Rgb& c : palette)
            plte.insert(plte.end(), {c.r, c.g, c.b});
        appendPngChunk(out, "PLTE", plte);

        if (picture.transparent) {
            // Opaque up to the first entry of the colour, which becomes fully
            // transparent; a colour not in the palette cannot be stated.
            const auto found = std::find(palette.begin(), palette.end(), picture.transparentColor);
            if (found != palette.end()) {
                std::vector<std::uint8_t> alpha(
                    static_cast<std::size_t>(found - palette.begin()) + 1, 255);
                alpha.back() = 0;
                appendPngChunk(out, "tRNS", alpha);
            }
        }
    } else if (picture.transparent) {
        const Rgb c = picture.transparentColor;
        const std::uint8_t trns[6] = {0, c.r, 0, c.g, 0, c.b};
        appendPngChunk(out, "tRNS", trns);
    }
}

void filterPngRow(const Bitmap& picture, const PngLayout& layout, std::uint32_t y,
                  std::uint8_t* out) {
    out[0] = 1; // Sub
    std::uint8_t* data = out + 1;
    const std::size_t n = layout.rowBytes;
    if (layout.colorType == 2) {
        picture.rowToRgb(y, data);
    } else {
        std::memcpy(data, picture.row(y), n);
        const unsigned usedBits = (picture.width() * unsigned{layout.bitDepth}) % 8;
        if (usedBits != 0)
            data[n - 1] &= static_cast<std::uint8_t>(0xFF << (8 - usedBits));
    }
    // Backwards, so each byte is still unfiltered when its right neighbour needs it.
    const std::size_t bpp = layout.filterBpp;
    for (std::size_t i = n; i-- > bpp;)
        data[i] = static_cast<std::uint8_t>(data[i] - data[i - bpp]);
}

/* Padding inside the zlib stream, right after a full flush (so at a byte
   boundary): an empty stored block is 5 bytes, 00 (not last, stored, bits to
   the byte's end) 00 00 (LEN 0) FF FF (NLEN), and adds nothing to the data or
   its Adler-32. An IDAT chunk costs 12 bytes with no data, 12 + 5k with k
   blocks. So a gap is 12a + 5k bytes with a >= 1 where k >= 1; as 12 = 2
   (mod 5), a = 3 * gap (mod 5) fixes a, and 5 more chunks are added when k
   would be positive with no chunk to hold it. Gaps that leave 12a above the
   gap (at most 55 bytes) cannot be made and go on to the next boundary. */
PngPadding pngPaddingFor(std::uint64_t offset) {
    std::size_t gap =
        std::size_t((kPngShareAlignment - offset % kPngShareAlignment) % kPngShareAlignment);
    for (;; gap += kPngShareAlignment) {
        if (gap == 0)
            return {};
        const std::size_t chunks = gap * 3 % 5 == 0 ? 5 : gap * 3 % 5;
        if (12 * chunks <= gap)
            return {chunks, (gap - 12 * chunks) / 5};
    }
}

void appendPngPadding(std::vector<std::uint8_t>& out, const PngPadding& padding) {
    static constexpr std::uint8_t kEmptyStoredBlock[5] = {0x00, 0x00, 0x00, 0xFF, 0xFF};
    for (std::size_t chunk = 0; chunk < padding.idatChunks; ++chunk) {
        std::vector<std::uint8_t> blocks;
        if (chunk == 0)
            for (std::size_t k = 0; k < padding.storedBlocks; ++k)
                blocks.insert(blocks.end(), std::begin(kEmptyStoredBlock),
                              std::end(kEmptyStoredBlock));
        appendPngChunk(out, "IDAT", blocks);
    }
}

void appendPngEnd(std::vector<std::uint8_t>& out) {
    appendPngChunk(out, "IEND", {});
}

void appendIdatChunks(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> zlibData) {
    IdatChunker chunker(out);
    chunker.append(zlibData);
    chunker.finish();
}

void IdatChunker::append(std::span<const std::uint8_t> zlibData) {
    while (!zlibData.empty()) {
        if (!open_) {
            chunkStart_ = out_.size();
            out_.insert(out_.end(), {0, 0, 0, 0, 'I', 'D', 'A', 'T'});
            chunkData_ = 0;
            open_ = true;
        }
        const std::size_t take = std::min(zlibData.size(), kMaxIdatData - chunkData_);
        out_.insert(out_.end(), zlibData.begin(), zlibData.begin() + take);
        chunkData_ += take;
        zlibData = zlibData.subspan(take);
        if (chunkData_ == kMaxIdatData)
            closeChunk();
    }
}

void IdatChunker::finish() {
    if (open_)
        closeChunk();
}

void IdatChunker::closeChunk() {
    putBigEndian32(out_.data() + chunkStart_, static_cast<std::uint32_t>(chunkData_));
    appendBigEndian32(out_, crcOf(out_.data() + chunkStart_ + 4, 4 + chunkData_));
    open_ = false;
}

} // namespace pelvaro::picture
