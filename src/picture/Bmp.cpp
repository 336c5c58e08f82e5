#include "picture/Bmp.h"

#include "picture/PictureError.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace pelvaro::picture {

/*
 * Windows bitmap files, as this reader takes them.
 *
 * Layout: a 14-byte file header ("BM", file size, two reserved words, bfOffBits = where
 * the pixels start), an information header whose first 4 bytes give its size, optional
 * bit-field masks, a colour table, then the pixel rows. All numbers are little-endian.
 *
 *   12 bytes  BITMAPCOREHEADER: 16-bit unsigned width and height, 3-byte B,G,R entries,
 *             no compression; depths 1, 4, 8 and 24 only. The table holds 2^depth
 *             entries, or fewer when bfOffBits points inside it.
 *   40 bytes  BITMAPINFOHEADER: 32-bit signed width and height, 4-byte B,G,R,0 entries.
 *             With BI_BITFIELDS, three mask words (red, green, blue) follow the header.
 *   52, 56    V2/V3: the masks are inside the header (V3 adds an alpha mask, unused here).
 *   108, 124  V4/V5: as V3 plus colour-space fields we do not need.
 *   64 bytes  OS/2 BITMAPINFOHEADER2: the first 40 bytes read like BITMAPINFOHEADER, but
 *             compression 3 means Huffman 1D and 4 means RLE24 (both refused), and rows
 *             are only ever bottom-up.
 *
 * Rows run bottom-up for a positive height and top-down for a negative one; each row is
 * padded to a multiple of 4 bytes. 24-bit pixels are B,G,R; 16- and 32-bit pixels are
 * little-endian words, 5-5-5 / X8R8G8B8 unless BI_BITFIELDS masks say otherwise.
 * RLE8 and RLE4 (8- and 4-bit only, always bottom-up) are pairs of bytes: a count > 0
 * repeats the next byte (RLE4: its two nibbles alternately); count 0 is an escape:
 * 0 end of line, 1 end of bitmap, 2 delta (right, up), n >= 3 an absolute run of n
 * pixels padded to a 16-bit boundary. Pixels RLE leaves undefined stay index 0; runs
 * and deltas past the row or the picture are clipped.
 *
 * Our choices where files disagree with the above:
 *   - a zero-length file is an empty 0 x 0 picture; a width or height of 0 in an
 *     otherwise valid header is an empty picture too (our own writer produces those);
 *   - a colour table of a 16/24/32-bit file is only a display hint and is skipped;
 *   - bfOffBits is honoured when it points at or after the end of the colour table; a
 *     smaller value (0, or one that forgot the table) is ignored and the pixels follow
 *     the table; a value past the end of the file means the pixels are missing;
 *   - bfSize, biSizeImage, resolution and biClrImportant are not trusted or needed;
 *   - RLE data runs to the end of the file; it may stop without end-of-bitmap once the
 *     last row is done.
 * Faults: a file that is not "BM" or whose header makes no sense gives kInvalidBitmap;
 * a file that ends before its headers, colour table or pixels are complete gives
 * kStreamReadError. Sizes are checked against the bytes really there before the
 * picture is allocated, and the picture's own limits refuse the rest.
 */

namespace {

constexpr std::size_t kFileHeaderSize = 14;
constexpr std::uint32_t kCoreHeaderSize = 12;
constexpr std::uint32_t kInfoHeaderSize = 40;
constexpr std::uint32_t kOs2HeaderSize = 64;
// The file header, the largest information header, masks and a full colour table.
constexpr std::size_t kLongestLayout = kFileHeaderSize + 124 + 12 + 256 * 4;

enum Compression : std::uint32_t { kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3 };

[[noreturn]] void invalid(PictureFault fault = PictureFault::BadStructure) {
    throw PictureError(kInvalidBitmap, fault);
}
[[noreturn]] void truncated() {
    throw PictureError(kStreamReadError, PictureFault::EndsEarly);
}

std::uint16_t u16At(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t u32At(const std::uint8_t* p) {
    return p[0] | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
           (std::uint32_t{p[3]} << 24);
}

bool isKnownHeaderSize(std::uint32_t size) {
    switch (size) {
    case kCoreHeaderSize:
    case kInfoHeaderSize:
    case 52:
    case 56:
    case kOs2HeaderSize:
    case 108:
    case 124:
        return true;
    default:
        return false;
    }
}

// What the headers say, checked, before any pixel is touched.
struct Layout {
    std::uint32_t width = 0, height = 0;
    bool topDown = false;
    int depth = 0;
    std::uint32_t compression = kRgb;
    HeaderStyle style = HeaderStyle::Info;
    std::optional<ColorMasks> masks;
    std::vector<Rgb> palette;
    std::size_t pixelStart = 0;
};

// `file` holds the start of a file of `fileSize` bytes, its headers and colour
// table at least when it is shorter.
Layout readLayout(std::span<const std::uint8_t> file, std::uint64_t fileSize) {
    const std::uint64_t size = fileSize;
    const std::uint8_t* const p = file.data();
    if (size < 2 || p[0] != 'B' || p[1] != 'M')
        invalid(PictureFault::NotThisFormat);
    if (size < kFileHeaderSize + 4)
        truncated();
    const std::uint32_t offBits = u32At(p + 10);
    const std::uint32_t headerSize = u32At(p + kFileHeaderSize);
    if (!isKnownHeaderSize(headerSize))
        invalid();
    if (size < kFileHeaderSize + headerSize)
        truncated();
    const std::uint8_t* const h = p + kFileHeaderSize;

    Layout layout;
    std::int64_t width = 0, height = 0;
    unsigned planes = 0;
    std::uint32_t colorsUsed = 0;
    std::size_t entrySize = 4;
    if (headerSize == kCoreHeaderSize) {
        layout.style = HeaderStyle::Core;
        width = u16At(h + 4);
        height = u16At(h + 6);
        planes = u16At(h + 8);
        layout.depth = u16At(h + 10);
        entrySize = 3;
    } else {
        width = static_cast<std::int32_t>(u32At(h + 4));
        height = static_cast<std::int32_t>(u32At(h + 8));
        planes = u16At(h + 12);
        layout.depth = u16At(h + 14);
        layout.compression = u32At(h + 16);
        colorsUsed = u32At(h + 32);
    }

    const int depth = layout.depth;
    if (planes != 1 || !isValidDepth(depth) || width < 0)
        invalid();
    switch (layout.compression) {
    case kRgb:
        if (headerSize == kCoreHeaderSize && (depth == 16 || depth == 32))
            invalid();
        break;
    case kRle8:
    case kRle4:
        if (depth != (layout.compression == kRle8 ? 8 : 4) || height < 0)
            invalid();
        break;
    case kBitFields:
        if (headerSize == kOs2HeaderSize)
            invalid(PictureFault::Unsupported); // OS/2 Huffman 1D
        if (depth != 16 && depth != 32)
            invalid();
        break;
    case 4: // BI_JPEG (OS/2: RLE24)
    case 5: // BI_PNG
    case 6: // BI_ALPHABITFIELDS
        invalid(PictureFault::Unsupported);
    default: // CMYK variants and numbers no format gives
        invalid();
    }
    if (height < 0 && headerSize == kOs2HeaderSize)
        invalid();
    // int64 keeps -INT32_MIN representable; the picture's limits refuse it later.
    layout.topDown = height < 0;
    layout.width = static_cast<std::uint32_t>(width);
    layout.height = static_cast<std::uint32_t>(height < 0 ? -height : height);

    std::size_t headerEnd = kFileHeaderSize + headerSize;
    if (layout.compression == kBitFields) {
        const std::uint8_t* m = h + kInfoHeaderSize;
        if (headerSize == kInfoHeaderSize) {
            if (size < headerEnd + 12)
                truncated();
            headerEnd += 12;
        }
        layout.masks = ColorMasks{u32At(m), u32At(m + 4), u32At(m + 8)};
    }

    std::uint64_t entries = 0;
    if (depth <= 8) {
        const std::uint64_t full = std::uint64_t{1} << depth;
        if (colorsUsed > full)
            invalid();
        entries = colorsUsed == 0 ? full : colorsUsed;
        if (layout.style == HeaderStyle::Core && offBits >= headerEnd &&
            offBits < headerEnd + entries * entrySize)
            entries = (offBits - headerEnd) / entrySize;
    }
    const std::uint64_t tableEnd = headerEnd + entries * entrySize;
    if (tableEnd > size)
        truncated();
    layout.palette.reserve(static_cast<std::size_t>(entries));
    for (const std::uint8_t* e = p + headerEnd; e < p + tableEnd; e += entrySize)
        layout.palette.push_back(Rgb{e[2], e[1], e[0]});

    const std::uint64_t pixelStart = offBits >= tableEnd ? offBits : tableEnd;
    if (pixelStart > size)
        truncated();
    layout.pixelStart = static_cast<std::size_t>(pixelStart);
    return layout;
}

// The most bytes an RLE picture of this size can take: two per pixel (the
// worst an encoder writes: runs of one), an end of line per row, an end of
// bitmap, with room to spare for deltas.
std::uint64_t rleBound(std::uint32_t width, std::uint32_t height) {
    return 4 * (std::uint64_t{width} + 2) * height + 16;
}

// Keeps bits and bytes past the last pixel of a row zero, so a row can be written
// out again with one copy.
void clearRowTail(std::uint8_t* row, std::uint32_t width, int depth, std::size_t stride) {
    const std::uint64_t bits = std::uint64_t{width} * static_cast<unsigned>(depth);
    const std::size_t used = static_cast<std::size_t>((bits + 7) / 8);
    if (bits % 8 != 0)
        row[used - 1] &= static_cast<std::uint8_t>(0xFF << (8 - bits % 8));
    std::memset(row + used, 0, stride - used);
}

// Decodes RLE8 or RLE4 into a zeroed 8- or 4-bit picture of width x height; see the
// block comment above. With no picture it only walks the codes, so that a file whose
// data ends too early is refused before a picture of the claimed size is allocated.
void decodeRle(std::span<const std::uint8_t> data, bool rle4, std::uint64_t width,
               std::uint64_t height, Bitmap* picture) {
    std::size_t pos = 0;
    const auto need = [&](std::size_t n) {
        if (data.size() - pos < n)
            truncated();
    };
    // x may run far past the row (clipped pixels still advance it); 64 bits cannot wrap
    // on any file that fits in memory.
    std::uint64_t x = 0, y = 0;
    const auto put = [&](std::uint8_t value) {
        if (picture && x < width) {
            std::uint8_t* row = picture->row(static_cast<std::uint32_t>(height - 1 - y));
            if (rle4) {
                const int shift = (x & 1) ? 0 : 4;
                row[x >> 1] = static_cast<std::uint8_t>((row[x >> 1] & ~(0x0F << shift)) |
                                                        ((value & 0x0F) << shift));
            } else {
                row[x] = value;
            }
        }
        ++x;
    };
    while (y < height) {
        need(2);
        const unsigned count = data[pos], value = data[pos + 1];
        pos += 2;
        if (count > 0) {
            // Runs past the row end are clipped.
            const unsigned drawn =
                x >= width ? 0 : static_cast<unsigned>(std::min<std::uint64_t>(count, width - x));
            for (unsigned i = 0; i < drawn; ++i)
                put(static_cast<std::uint8_t>(rle4 ? ((i & 1) ? value & 0x0F : value >> 4)
                                                   : value));
            x += count - drawn;
            continue;
        }
        switch (value) {
        case 0: // end of line
            x = 0;
            ++y;
            break;
        case 1: // end of bitmap
            return;
        case 2: // delta
            need(2);
            x += data[pos];
            y += data[pos + 1];
            pos += 2;
            break;
        default: { // absolute run of `value` pixels, padded to a 16-bit boundary
            const std::size_t bytes = rle4 ? (value + 1) / 2 : value;
            need(bytes);
            for (unsigned i = 0; i < value; ++i) {
                const std::uint8_t b = data[pos + (rle4 ? i / 2 : i)];
                put(static_cast<std::uint8_t>(rle4 ? ((i & 1) ? b & 0x0F : b >> 4) : b));
            }
            pos += std::min(bytes + (bytes & 1), data.size() - pos);
        }
        }
    }
}

void putU16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void putU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    putU16(out, v & 0xFFFF);
    putU16(out, v >> 16);
}

} // namespace

Bitmap readBmp(ByteSource& file) {
    const std::uint64_t size = file.size();
    if (size == 0)
        return Bitmap();
    std::vector<std::uint8_t> head(std::size_t(std::min<std::uint64_t>(size, kLongestLayout)));
    if (file.read(head.data(), head.size()) != head.size())
        truncated();
    Layout layout = readLayout(head, size);
    file.seek(layout.pixelStart);
    const std::uint64_t dataSize = size - layout.pixelStart;

    if (layout.compression == kRle8 || layout.compression == kRle4) {
        // Codes past the most an RLE picture of this size can take are never used.
        std::vector<std::uint8_t> data(
            std::size_t(std::min(dataSize, rleBound(layout.width, layout.height))));
        data.resize(file.read(data.data(), data.size()));
        const bool rle4 = layout.compression == kRle4;
        decodeRle(data, rle4, layout.width, layout.height, nullptr);
        Bitmap picture(layout.width, layout.height, layout.depth);
        decodeRle(data, rle4, layout.width, layout.height, &picture);
        picture.palette = std::move(layout.palette);
        picture.headerStyle = layout.style;
        return picture;
    }

    // Every row must be in the file before anything is allocated; the division keeps
    // stride * height from overflowing.
    const std::uint64_t stride = Bitmap::strideFor(layout.width, layout.depth);
    if (layout.height > 0 && stride > dataSize / layout.height)
        truncated();
    Bitmap picture(layout.width, layout.height, layout.depth);
    // The rows are padded in the file as in the picture: read them in one go,
    // then put bottom-up rows in order.
    const std::span<std::uint8_t> pixels = picture.pixels();
    if (file.read(pixels.data(), pixels.size()) != pixels.size())
        truncated();
    if (!layout.topDown && layout.height > 1)
        for (std::uint32_t y = 0, z = layout.height - 1; y < z; ++y, --z)
            std::swap_ranges(picture.row(y), picture.row(y) + stride, picture.row(z));
    for (std::uint32_t y = 0; stride > 0 && y < layout.height; ++y)
        clearRowTail(picture.row(y), picture.width(), picture.depth(), picture.stride());
    picture.palette = std::move(layout.palette);
    picture.masks = layout.masks;
    picture.headerStyle = layout.style;
    return picture;
}

Bitmap readBmp(std::span<const std::uint8_t> file) {
    MemorySource source(file);
    return readBmp(source);
}

/*
 * Writing: the 14-byte file header, then either the 40-byte BITMAPINFOHEADER (BI_RGB, or
 * BI_BITFIELDS plus three mask words when the picture has masks) with a 4-byte-entry
 * colour table of the palette's length, or, for a picture read with the 12-byte core
 * header, that header with exactly 2^depth 3-byte entries. The core header cannot hold
 * 16/32-bit pixels, masks or sides over 65535, so such pictures get the info header.
 * Rows go bottom-up with zero padding; a picture's rows are already padded in memory,
 * so each row is one copy.
 */
void writeBmp(const Bitmap& picture, std::vector<std::uint8_t>& out) {
    const int depth = picture.depth();
    const std::uint32_t width = picture.width(), height = picture.height();
    const bool hasMasks = picture.masks && (depth == 16 || depth == 32);
    const bool core = picture.headerStyle == HeaderStyle::Core && !hasMasks && depth != 16 &&
                      depth != 32 && width <= 0xFFFF && height <= 0xFFFF;
    const std::size_t fullTable = depth <= 8 ? std::size_t{1} << depth : 0;
    const std::size_t entries =
        core || picture.palette.empty() ? fullTable : std::min(picture.palette.size(), fullTable);
    const std::size_t entrySize = core ? 3 : 4;
    const std::size_t headerEnd =
        kFileHeaderSize + (core ? kCoreHeaderSize : kInfoHeaderSize) + (hasMasks ? 12 : 0);
    const std::size_t offBits = headerEnd + entries * entrySize;
    const std::size_t stride = picture.stride();
    const std::size_t used =
        static_cast<std::size_t>((std::uint64_t{width} * static_cast<unsigned>(depth) + 7) / 8);
    // The picture's limits keep this well under 4 GiB.
    const std::size_t imageSize = stride * height;
    const std::size_t total = offBits + imageSize;

    out.reserve(out.size() + total);
    out.push_back('B');
    out.push_back('M');
    putU32(out, static_cast<std::uint32_t>(total));
    putU32(out, 0);
    putU32(out, static_cast<std::uint32_t>(offBits));

    if (core) {
        putU32(out, kCoreHeaderSize);
        putU16(out, width);
        putU16(out, height);
        putU16(out, 1);
        putU16(out, static_cast<std::uint32_t>(depth));
    } else {
        putU32(out, kInfoHeaderSize);
        putU32(out, width);
        putU32(out, height);
        putU16(out, 1);
        putU16(out, static_cast<std::uint32_t>(depth));
        putU32(out, hasMasks ? kBitFields : kRgb);
        putU32(out, static_cast<std::uint32_t>(imageSize));
        putU32(out, 0);
        putU32(out, 0);
        putU32(out, static_cast<std::uint32_t>(entries < fullTable ? entries : 0));
        putU32(out, 0);
        if (hasMasks) {
            putU32(out, picture.masks->red);
            putU32(out, picture.masks->green);
            putU32(out, picture.masks->blue);
        }
    }

    for (std::size_t i = 0; i < entries; ++i) {
        const Rgb c = picture.paletteColor(i);
        out.push_back(c.b);
        out.push_back(c.g);
        out.push_back(c.r);
        if (!core)
            out.push_back(0);
    }

    for (std::uint32_t y = height; y-- > 0;) {
        const std::uint8_t* row = picture.row(y);
        out.insert(out.end(), row, row + used);
        out.insert(out.end(), stride - used, std::uint8_t{0});
    }
}

} // namespace pelvaro::picture
