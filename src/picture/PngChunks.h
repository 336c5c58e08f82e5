// The pieces a PNG file is written from: chunks with their CRCs, the header
// chunks of a picture, Sub-filtered rows and the cutting of a zlib stream into
// IDAT chunks. PngWriter builds whole files from them; they are kept separate
// so a writer can also compress only some rows and splice in IDAT data made
// earlier.
#pragma once

#include "picture/Bitmap.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace pelvaro::picture {

inline constexpr std::array<std::uint8_t, 8> kPngSignature{0x89, 'P',  'N',  'G',
                                                           0x0D, 0x0A, 0x1A, 0x0A};
// The most data bytes one IDAT chunk carries; every IDAT but the last is this full.
inline constexpr std::size_t kMaxIdatData = 65535;

// How every PNG we write is compressed, plain or spliced; one zlib stream.
inline constexpr int kPngLevel = 7;
inline constexpr int kPngWindowBits = 15;
inline constexpr int kPngMemLevel = 8;
// The zlib header zlib writes for these settings: deflate, 32K window, level 7 and up.
inline constexpr std::array<std::uint8_t, 2> kPngZlibHeader{0x78, 0xDA};
// About this many filtered bytes go to deflate at once (at least one row).
inline constexpr std::size_t kPngBatchBytes = 256 * 1024;
// The splice compresses the rows below its band in slices of about this many
// filtered bytes (whole rows, at least one), each ending in a full flush, so
// they can be compressed at once and the file does not depend on how many.
inline constexpr std::size_t kPngSliceBytes = 1024 * 1024;

// How a picture's rows are laid out in its PNG: 16 bits per pixel or more as
// 8-bit RGB, 8 bits or fewer as indexed colour at the picture's own depth.
struct PngLayout {
    std::uint8_t bitDepth = 8;  // 1, 4 or 8
    std::uint8_t colorType = 2; // 2 (RGB) or 3 (indexed)
    std::size_t filterBpp = 3;  // bytes back the Sub filter looks: 3, or 1 below 8 bits
    std::size_t rowBytes = 0;   // one row's pixel bytes, without the filter byte

    // One row as it goes to deflate: the filter byte, then the filtered bytes.
    std::size_t filteredRowBytes() const { return rowBytes + 1; }
};

// Throws PictureError for an empty picture (PNG cannot hold one) or an invalid depth.
PngLayout pngLayoutFor(const Bitmap& picture);

// Appends `value` as 4 bytes, most significant first.
void appendBigEndian32(std::vector<std::uint8_t>& out, std::uint32_t value);

// Appends one chunk: big-endian length, type, data, CRC over type and data.
void appendPngChunk(std::vector<std::uint8_t>& out, const char (&type)[5],
                    std::span<const std::uint8_t> data);

// Appends the signature, IHDR, PLTE (8 bits or fewer) and tRNS (when the
// picture is marked transparent and its colour can be stated).
void appendPngHeader(std::vector<std::uint8_t>& out, const Bitmap& picture,
                     const PngLayout& layout);

// Writes row `y` as deflate takes it into `out` (layout.filteredRowBytes()
// bytes): filter byte 1, then the row's bytes with the Sub filter applied.
void filterPngRow(const Bitmap& picture, const PngLayout& layout, std::uint32_t y,
                  std::uint8_t* out);

// Spliced files start the shared part of their stream (the rows below the
// band, chunks made once per run) at a multiple of this many bytes, whatever
// file system they are written to, so that part can be shared block for block
// with a run template where the file system clones, and a file's bytes never
// depend on where it is written. The block of XFS, btrfs and ext4.
inline constexpr std::size_t kPngShareAlignment = 4096;

// Padding of `gap` bytes made of `idatChunks` IDAT chunks of 12 bytes each,
// the first of which holds `storedBlocks` empty stored deflate blocks of 5
// bytes: gap = 12 * idatChunks + 5 * storedBlocks.
struct PngPadding {
    std::size_t idatChunks = 0;
    std::size_t storedBlocks = 0;
    std::size_t bytes() const { return 12 * idatChunks + 5 * storedBlocks; }
};

// The padding that takes a file from `offset` to the next multiple of
// kPngShareAlignment (none at a multiple); a gap too small to be made of
// chunks and blocks is taken to the boundary after.
PngPadding pngPaddingFor(std::uint64_t offset);

// Appends `padding`: valid only right after a full flush of the zlib stream,
// and before more of that stream.
void appendPngPadding(std::vector<std::uint8_t>& out, const PngPadding& padding);

// Appends the IEND chunk.
void appendPngEnd(std::vector<std::uint8_t>& out);

// Cuts a whole zlib stream into IDAT chunks and appends them.
void appendIdatChunks(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> zlibData);

// Cuts a zlib stream that arrives in pieces into IDAT chunks, written straight
// into `out`: each chunk is closed when it holds kMaxIdatData bytes, and
// finish() closes the last, shorter one. `out` must not be appended to by
// anyone else between the first append() and finish().
class IdatChunker {
public:
    explicit IdatChunker(std::vector<std::uint8_t>& out) : out_(out) {}
    void append(std::span<const std::uint8_t> zlibData);
    void finish();

private:
    void closeChunk();

    std::vector<std::uint8_t>& out_;
    std::size_t chunkStart_ = 0; // offset of the open chunk's length field
    std::size_t chunkData_ = 0;  // data bytes in the open chunk
    bool open_ = false;
};

} // namespace pelvaro::picture
