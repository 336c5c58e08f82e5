#include "picture/Png.h"

#include "picture/PictureError.h"
#include "picture/PngChunks.h"
#include "picture/PngDeflater.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <png.h>
#include <string>
#include <string_view>

namespace pelvaro::picture {

/* How a PNG becomes a bitmap.
 *
 * PNG has five colour types (gray, RGB, indexed, gray+alpha, RGBA) at 1 to 16
 * bits per sample, rows top-down like ours but unpadded, optionally Adam7
 * interlaced, and a tRNS chunk that names one transparent gray/RGB colour or
 * gives palette entries an alpha. We map it onto the bitmap depths:
 *   - a real alpha channel (gray+alpha, RGBA, or two or more palette entries
 *     with alpha below 255) becomes 32 bits B, G, R, A with the colours
 *     composed over black (c * a / 255, rounded) and the alpha format defined;
 *   - one transparent colour (gray or RGB with tRNS, or exactly one palette
 *     entry below 255) keeps the pixels as they are and marks the picture
 *     transparent with that colour, scaled to 8 bits;
 *   - otherwise 1-bit stays 1-bit, 2- and 4-bit become 4-bit (a 2-bit index
 *     or level is widened to a nibble), 8-bit indexed stays 8-bit, and 8- or
 *     16-bit gray or RGB becomes 24 bits B, G, R. Gray below 8 bits gets a
 *     palette of 2^depth evenly spaced levels; 16-bit samples are scaled to 8
 *     with rounding.
 * No gamma or colour management is applied: samples are taken as stored.
 *
 * libpng reports errors by longjmp, so every libpng call that can fail runs
 * in decodePng, whose frame holds no object with a destructor; the libpng
 * structures and the bitmap being filled live in readPng's frame. libpng
 * allocates through allocateForPng, so memory running out (for libpng or the
 * zlib inside it) is known for what it is rather than read from its texts.
 *
 * The file is read as libpng asks for it, chunk by chunk, and libpng stops
 * after IEND: whatever follows (a 3 GB hole in a sparse file) is never read.
 * libpng allocates an ancillary chunk's stated length before it reads the
 * chunk (the chunk size limit is not applied to text and sPLT chunks), so a
 * 40-byte file stating a 2 GB tEXt chunk got 2 GB: each chunk header is
 * therefore checked against the bytes the file still holds as it is read,
 * before libpng sees it. A file that ends between chunks is left to libpng,
 * which reports it. */

namespace {

// What is read from the file at once.
constexpr std::size_t kReadBufferBytes = 1 << 16;
// Ancillary chunks larger than this are dropped; a PNG needs none that big.
constexpr png_alloc_size_t kMaxAncillaryChunk = 8u << 20;
// Deflate cannot expand one byte into more than 1032 (258-byte matches coded
// in two bits), so a file this much shorter than its pixels is refused
// before the bitmap is allocated.
constexpr std::uint64_t kMaxDeflateRatio = 1032;

// What the libpng callbacks share.
struct PngSource {
    ByteSource* file = nullptr;
    // libpng asks for a few bytes at a time: the file is read a buffer at a time.
    std::unique_ptr<std::uint8_t[]> buffer;
    std::uint64_t bufferAt = 0;  // where in the file the buffer's bytes start
    std::size_t held = 0;        // bytes in the buffer
    std::uint64_t at = 0;        // where in the file libpng reads next
    std::uint64_t nextChunk = 0; // where the next chunk header starts
    // The data and CRC of a chunk libpng passes over: not read, given as zeros.
    std::uint64_t passFrom = 0, passTo = 0;
    char error[256] = {};
    char warning[256] = {}; // the last one seen while the header was read
    bool headerRead = false;
    bool chunkOutsideFile = false;  // a chunk states more bytes than the file holds
    bool outOfMemory = false;       // an allocation for libpng or its zlib failed
    std::exception_ptr readFailure; // what the file threw, for readPng to rethrow
};

enum class Target { Indexed, Indexed4From2, Rgb24, Alpha32 };

// What png_read_info found; plain data pointing into libpng's structures.
struct PngHeader {
    png_uint_32 width, height;
    int bitDepth, colorType, channels;
    png_colorp palette;
    int paletteSize;
    png_bytep trnsAlpha; // indexed only
    int trnsCount;
    png_color_16p trnsColor; // gray and RGB only
    std::size_t bytesLeft;   // of the file, the image data among them
};

void copyMessage(char (&to)[256], png_const_charp message) {
    std::strncpy(to, message ? message : "", sizeof to - 1);
    to[sizeof to - 1] = '\0';
}

[[noreturn]] void onPngError(png_structp png, png_const_charp message) {
    copyMessage(static_cast<PngSource*>(png_get_error_ptr(png))->error, message);
    png_longjmp(png, 1);
}

// A warning usually means libpng dropped something it could do without; one
// seen while the header is read explains the error that follows (a side over
// the limit is reported as a warning, then as "Invalid IHDR data").
void onPngWarning(png_structp png, png_const_charp message) {
    auto* source = static_cast<PngSource*>(png_get_error_ptr(png));
    if (!source->headerRead)
        copyMessage(source->warning, message);
}

png_voidp allocateForPng(png_structp png, png_alloc_size_t size) {
    png_voidp block = std::malloc(size);
    if (!block)
        static_cast<PngSource*>(png_get_mem_ptr(png))->outOfMemory = true;
    return block;
}

void freeForPng(png_structp, png_voidp block) {
    std::free(block);
}

// Nothing may be thrown through libpng: a failure is kept for readPng.
bool readSafely(PngSource& source, png_bytep to, std::size_t length, std::size_t& got) {
    try {
        got = 0;
        if (source.at >= source.passFrom && source.at < source.passTo &&
            length <= source.passTo - source.at) {
            std::memset(to, 0, length);
            got = length;
        }
        while (got < length) {
            const std::uint64_t from = source.at + got;
            if (from >= source.bufferAt && from - source.bufferAt < source.held) {
                const std::size_t offset = std::size_t(from - source.bufferAt);
                const std::size_t n = std::min(length - got, source.held - offset);
                std::memcpy(to + got, source.buffer.get() + offset, n);
                got += n;
                continue;
            }
            if (source.file->position() != from)
                source.file->seek(from);
            if (length - got >= kReadBufferBytes) { // large pieces need no copy
                got += source.file->read(to + got, length - got);
                break;
            }
            source.bufferAt = from;
            source.held = source.file->read(source.buffer.get(), kReadBufferBytes);
            if (source.held == 0)
                break;
        }
        source.at += got;
        return true;
    } catch (...) {
        source.readFailure = std::current_exception();
        return false;
    }
}

// Whether libpng passes over a chunk of this type without looking at it:
// ancillary chunks (lower-case first letter) but the ones it keeps (see
// decodePng), and the animation chunks of a libpng that knows them.
bool isPassedOver(const png_byte* type) {
    if ((type[0] & 0x20) == 0)
        return false;
    for (const char* kept : {"tRNS", "acTL", "fcTL", "fdAT"})
        if (std::memcmp(type, kept, 4) == 0)
            return false;
    return true;
}

// A chunk header just read at `at`: its chunk must lie inside the file.
void checkChunkIsInFile(png_structp png, PngSource& source, const png_byte* header,
                        std::uint64_t at) {
    const std::uint64_t length = png_get_uint_32(header);
    if (length + 12 > source.file->size() - at) {
        source.chunkOutsideFile = true;
        char message[128];
        std::snprintf(message, sizeof message, "%s (%.4s)", kFileEndsEarly,
                      reinterpret_cast<const char*>(header + 4));
        png_error(png, message);
    }
    source.nextChunk = at + length + 12;
    if (isPassedOver(header + 4)) {
        source.passFrom = at + 8;
        source.passTo = source.nextChunk;
    }
}

void readFromSource(png_structp png, png_bytep to, png_size_t length) {
    auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
    const std::uint64_t at = source->at;
    std::size_t got = 0;
    if (!readSafely(*source, to, length, got))
        png_error(png, kStreamReadError);
    if (got < length)
        png_error(png, kFileEndsEarly);
    // libpng reads every chunk header as one piece of 8 bytes.
    if (at == source->nextChunk && length == 8)
        checkChunkIsInFile(png, *source, to, at);
}

std::uint8_t scale16(unsigned v) {
    return static_cast<std::uint8_t>((v * 255u + 32767u) / 65535u);
}

// A gray or palette sample of `bitDepth` bits as an 8-bit level.
std::uint8_t grayLevel(unsigned v, int bitDepth) {
    if (bitDepth == 16)
        return scale16(v);
    const unsigned top = (1u << bitDepth) - 1;
    return static_cast<std::uint8_t>(v * 255u / top);
}

// Chooses the bitmap for the PNG's header and palette, with its palette and
// transparency mark; allocates it only after the size is checked.
Target prepareBitmap(std::optional<Bitmap>& result, const PngHeader& header) {
    const png_uint_32 width = header.width, height = header.height;
    const int bitDepth = header.bitDepth, colorType = header.colorType;
    if (std::uint64_t{width} * height > kMaxPixels)
        throw PictureError(pngTooLargeText(width, height), PictureFault::TooLarge);
    const std::uint64_t pixelBits = std::uint64_t{width} * height * header.channels * bitDepth;
    if (pixelBits / 8 > header.bytesLeft * kMaxDeflateRatio)
        throw PictureError(pngDataShortText(width, height), PictureFault::BadImageData);

    int partlyTransparent = 0;
    int transparentIndex = -1;
    if (colorType == PNG_COLOR_TYPE_PALETTE) {
        for (int i = 0; i < header.trnsCount; ++i) {
            if (header.trnsAlpha[i] < 255) {
                ++partlyTransparent;
                if (transparentIndex < 0)
                    transparentIndex = i;
            }
        }
    }
    if ((colorType & PNG_COLOR_MASK_ALPHA) || partlyTransparent >= 2) {
        result.emplace(width, height, 32);
        result->alphaFormat = AlphaFormat::Defined;
        return Target::Alpha32;
    }

    Target target = Target::Indexed;
    int depth = 8;
    if (bitDepth == 1)
        depth = 1;
    else if (bitDepth == 2)
        depth = 4, target = Target::Indexed4From2;
    else if (bitDepth == 4)
        depth = 4;
    else if (colorType != PNG_COLOR_TYPE_PALETTE)
        depth = 24, target = Target::Rgb24;
    result.emplace(width, height, depth);

    if (colorType == PNG_COLOR_TYPE_PALETTE) {
        for (int i = 0; i < header.paletteSize; ++i) {
            const png_color& c = header.palette[i];
            result->palette.push_back(Rgb{c.red, c.green, c.blue});
        }
        if (partlyTransparent == 1) {
            result->transparent = true;
            result->transparentColor = result->paletteColor(std::size_t(transparentIndex));
        }
    } else {
        if (depth <= 8) {
            const unsigned levels = 1u << bitDepth;
            for (unsigned i = 0; i < levels; ++i) {
                const std::uint8_t v = grayLevel(i, bitDepth);
                result->palette.push_back(Rgb{v, v, v});
            }
        }
        if (const png_color_16* trnsColor = header.trnsColor) {
            result->transparent = true;
            if (colorType == PNG_COLOR_TYPE_GRAY) {
                const std::uint8_t v = grayLevel(trnsColor->gray, bitDepth);
                result->transparentColor = Rgb{v, v, v};
            } else {
                result->transparentColor =
                    Rgb{grayLevel(trnsColor->red, bitDepth), grayLevel(trnsColor->green, bitDepth),
                        grayLevel(trnsColor->blue, bitDepth)};
            }
        }
    }
    return target;
}

// Every libpng call that may longjmp. Returns false with source.error set; a
// PictureError from prepareBitmap passes through. `result` may hold a partly
// filled bitmap afterwards unless true is returned.
bool decodePng(png_structp png, png_infop info, PngSource& source, std::optional<Bitmap>& result,
               Target& target) {
    if (setjmp(png_jmpbuf(png)))
        return false;

    png_set_user_limits(png, kMaxSide, kMaxSide);
    png_set_chunk_malloc_max(png, kMaxAncillaryChunk);
    // Only IHDR, PLTE, tRNS, IDAT and IEND make the picture: libpng passes
    // over the others without keeping them or checking their CRCs, and
    // readFromSource does not even read them (a text chunk of 2 GB inside a
    // sparse file would otherwise be allocated and read whole).
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_set_crc_action(png, PNG_CRC_DEFAULT, PNG_CRC_QUIET_USE);
    png_set_read_fn(png, &source, readFromSource);
    png_set_sig_bytes(png, int(kPngSignature.size())); // readPng has read them
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
    // Fuzzers cannot fix up checksums, and would stop at the first changed byte.
    png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
#ifdef PNG_IGNORE_ADLER32
    png_set_option(png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
#endif
#endif
    png_read_info(png, info);
    source.headerRead = true;

    PngHeader header{};
    png_get_IHDR(png, info, &header.width, &header.height, &header.bitDepth, &header.colorType,
                 nullptr, nullptr, nullptr);
    header.channels = png_get_channels(png, info);
    png_get_PLTE(png, info, &header.palette, &header.paletteSize);
    png_bytep trnsAlpha = nullptr;
    int trnsCount = 0;
    png_color_16p trnsColor = nullptr;
    if (png_get_tRNS(png, info, &trnsAlpha, &trnsCount, &trnsColor)) {
        if (header.colorType == PNG_COLOR_TYPE_PALETTE)
            header.trnsAlpha = trnsAlpha, header.trnsCount = trnsCount;
        else
            header.trnsColor = trnsColor;
    }
    header.bytesLeft = std::size_t(source.file->size() - source.at);
    target = prepareBitmap(result, header);

    if (target == Target::Alpha32 || target == Target::Rgb24) {
        png_set_scale_16(png);
        // Palette to RGB and palette tRNS to alpha; a gray or RGB tRNS stays a
        // mark, so 24-bit targets must not expand.
        if (target == Target::Alpha32)
            png_set_expand(png);
        png_set_gray_to_rgb(png);
        png_set_bgr(png);
    }
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) > result->stride())
        png_error(png, kPngRowLengthMismatch);

    for (int pass = 0; pass < passes; ++pass)
        for (png_uint_32 y = 0; y < header.height; ++y)
            png_read_row(png, result->row(y), nullptr);
    png_read_end(png, nullptr);
    return true;
}

// Owns the libpng structures for readPng, however it ends.
struct PngReadStructs {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~PngReadStructs() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

// Widens each 2-bit value of a row in place into a nibble. From the right, so
// no value is overwritten before it is read.
void widen2To4(std::uint8_t* row, std::uint32_t width) {
    for (std::uint32_t x = width; x-- > 0;) {
        const unsigned v = (row[x / 4] >> (6 - 2 * (x % 4))) & 3u;
        std::uint8_t& to = row[x / 2];
        if (x % 2)
            to = static_cast<std::uint8_t>((to & 0xF0) | v);
        else if (x + 1 == width) // the last byte's right nibble is padding
            to = static_cast<std::uint8_t>(v << 4);
        else
            to = static_cast<std::uint8_t>((to & 0x0F) | (v << 4));
    }
}

/* libpng gives texts, not codes, so the kind of fault comes from where it
   stopped: our own reader ran out of bytes, a checksum (libpng's "CRC error"),
   a side over the limit (its warning names the user limit), the chunks before
   the image data, or the image data itself. */
PictureFault faultOf(const PngSource& source) {
    const std::string_view error = source.error, warning = source.warning;
    if (error == kFileEndsEarly || source.chunkOutsideFile)
        return PictureFault::EndsEarly;
    if (error.ends_with("CRC error"))
        return PictureFault::BadChecksum;
    if (warning.find("exceeds user limit") != std::string_view::npos)
        return PictureFault::TooLarge;
    return source.headerRead ? PictureFault::BadImageData : PictureFault::BadStructure;
}

void composeOverBlack(Bitmap& picture) {
    for (std::uint32_t y = 0; y < picture.height(); ++y) {
        std::uint8_t* p = picture.row(y);
        for (std::uint32_t x = 0; x < picture.width(); ++x, p += 4) {
            const unsigned a = p[3];
            for (int c = 0; c < 3; ++c)
                p[c] = static_cast<std::uint8_t>((p[c] * a + 127) / 255);
        }
    }
}

} // namespace

Bitmap readPng(ByteSource& file) {
    std::array<std::uint8_t, kPngSignature.size()> signature{};
    if (file.read(signature.data(), signature.size()) != signature.size() ||
        signature != kPngSignature)
        throw PictureError(std::string(kInvalidPng) + kPngNoSignature, PictureFault::NotThisFormat);

    PngSource source;
    source.file = &file;
    source.buffer = std::make_unique<std::uint8_t[]>(kReadBufferBytes);
    source.at = source.nextChunk = file.position();
    PngReadStructs structs;
    structs.png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &source, onPngError, onPngWarning,
                                           &source, allocateForPng, freeForPng);
    if (structs.png)
        structs.info = png_create_info_struct(structs.png);
    if (source.outOfMemory)
        throw std::bad_alloc();
    if (!structs.info)
        throw PictureError(std::string(kInvalidPng) + kPngNoDecoder);

    std::optional<Bitmap> result;
    Target target = Target::Indexed;
    if (!decodePng(structs.png, structs.info, source, result, target)) {
        if (source.readFailure)
            std::rethrow_exception(source.readFailure);
        if (source.outOfMemory)
            throw std::bad_alloc();
        std::string message = std::string(kInvalidPng) + source.error;
        if (source.warning[0] != '\0' && !source.chunkOutsideFile)
            message += std::string(" (") + source.warning + ")";
        throw PictureError(message, faultOf(source));
    }

    if (target == Target::Indexed4From2)
        for (std::uint32_t y = 0; y < result->height(); ++y)
            widen2To4(result->row(y), result->width());
    else if (target == Target::Alpha32)
        composeOverBlack(*result);
    return std::move(*result);
}

Bitmap readPng(std::span<const std::uint8_t> file) {
    MemorySource source(file);
    return readPng(source);
}

/* The writer keeps one deflate stream for the whole run and resets it per
 * file; rows are filtered into a batch buffer and handed to deflate in large
 * pieces, whose output is cut into IDAT chunks as it comes. */

namespace {
constexpr std::size_t kDeflateOutBytes = 128 * 1024;
} // namespace

struct PngWriter::State {
    PngDeflater deflater{PngDeflater::Wrapper::Zlib};
    std::vector<std::uint8_t> rows;
    std::vector<std::uint8_t> deflated = std::vector<std::uint8_t>(kDeflateOutBytes);

    // Compresses the filtered rows of `picture` as one zlib stream into IDAT chunks.
    void compressRows(const Bitmap& picture, const PngLayout& layout,
                      std::vector<std::uint8_t>& out);
};

void PngWriter::State::compressRows(const Bitmap& picture, const PngLayout& layout,
                                    std::vector<std::uint8_t>& out) {
    deflater.reset();
    z_stream& z = deflater.stream();
    const std::size_t rowLength = layout.filteredRowBytes();
    const std::uint32_t rowsPerBatch = static_cast<std::uint32_t>(
        std::clamp<std::size_t>(kPngBatchBytes / rowLength, 1, picture.height()));
    if (rows.size() < rowsPerBatch * rowLength)
        rows.resize(rowsPerBatch * rowLength);

    IdatChunker idat(out);
    for (std::uint32_t y = 0; y < picture.height();) {
        const std::uint32_t n = std::min(rowsPerBatch, picture.height() - y);
        for (std::uint32_t i = 0; i < n; ++i)
            filterPngRow(picture, layout, y + i, rows.data() + i * rowLength);
        y += n;
        const int flush = y == picture.height() ? Z_FINISH : Z_NO_FLUSH;
        z.next_in = rows.data();
        z.avail_in = static_cast<uInt>(n * rowLength);
        int status = Z_OK;
        do {
            z.next_out = deflated.data();
            z.avail_out = static_cast<uInt>(deflated.size());
            status = deflate(&z, flush);
            if (status == Z_STREAM_ERROR)
                throw PictureError(kPngCompressionFailed);
            idat.append(std::span(deflated.data(), deflated.size() - z.avail_out));
        } while (z.avail_out == 0);
        if (flush == Z_FINISH && status != Z_STREAM_END)
            throw PictureError(kPngCompressionFailed);
    }
    idat.finish();
}

PngWriter::PngWriter() : state_(std::make_unique<State>()) {}
PngWriter::~PngWriter() = default;

void PngWriter::write(const Bitmap& picture, std::vector<std::uint8_t>& out) {
    const PngLayout layout = pngLayoutFor(picture);
    const std::size_t start = out.size();
    try {
        appendPngHeader(out, picture, layout);
        state_->compressRows(picture, layout, out);
        appendPngEnd(out);
    } catch (...) {
        out.resize(start); // no half-written file
        throw;
    }
}

} // namespace pelvaro::picture
