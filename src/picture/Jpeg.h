// JPEG files through libjpeg-turbo: the reader (JpegReader.cpp), the writer
// (JpegWriter.cpp) and the reader of coefficient blocks (JpegBlockReader.cpp).
#pragma once

#include "picture/Bitmap.h"
#include "picture/ByteSource.h"
#include "picture/JpegHuffman.h"
#include "picture/Splice.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace pelvaro::picture {

// Decodes a JPEG file at full size: 24 bits, or 8 bits with a gray palette
// for a grayscale file. The file is read as libjpeg asks for it, up to EOI
// (once before, to count its scans). Throws PictureError "JPEG エラー #<n>",
// or for a file of more than 500 scans PictureError naming that;
// std::bad_alloc when memory runs out. A file whose data stops early still
// decodes (the rest gray); `endedEarly`, when given, says so.
Bitmap readJpeg(ByteSource& file, bool* endedEarly = nullptr);
Bitmap readJpeg(std::span<const std::uint8_t> file, bool* endedEarly = nullptr);

// Writes baseline JFIF at quality 90 with the library's default parameters,
// from the picture converted to 24 bits. One writer serves a whole run.
class JpegWriter {
public:
    JpegWriter();
    ~JpegWriter();
    JpegWriter(const JpegWriter&) = delete;
    JpegWriter& operator=(const JpegWriter&) = delete;

    // Appends the JPEG file of `picture`. Throws PictureError for an empty
    // picture, SetupStopped (and appends nothing) when `stillWanted` says no.
    void write(const Bitmap& picture, std::vector<std::uint8_t>& out,
               const StillWanted& stillWanted = {});

    // 24-bit pictures go in as they are held (B, G, R); other depths as R, G, B.
    static bool takesRowsAsHeld(const Bitmap& picture);

    // A picture handed over row by row, for pictures kept in pieces.
    struct Rows {
        std::uint32_t width = 0, height = 0;
        bool bgr = true; // B, G, R bytes per pixel, as 24-bit pictures hold them; else R, G, B
        // Row y, 3 * width bytes, read before the next call. Must not throw.
        const std::uint8_t* (*row)(void* context, std::uint32_t y) = nullptr;
        void* context = nullptr;
        const StillWanted* stillWanted = nullptr; // asked now and then, when set
    };
    // The same file as write(picture) gives for a picture with these rows:
    // 24-bit pictures go in as B, G, R rows, other depths as R, G, B.
    void write(const Rows& rows, std::vector<std::uint8_t>& out);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The quantised DCT blocks of a sequential Huffman-coded file with one
// interleaved scan (what JpegWriter writes), exactly as its encoder made them.
class JpegBlockReader {
public:
    // Decodes the coefficients of the whole file. Throws PictureError for a
    // damaged file or one of another kind (progressive, arithmetic, restart
    // markers), SetupStopped when `stillWanted` says no.
    explicit JpegBlockReader(std::span<const std::uint8_t> file,
                             const StillWanted& stillWanted = {});
    ~JpegBlockReader();
    JpegBlockReader(const JpegBlockReader&) = delete;
    JpegBlockReader& operator=(const JpegBlockReader&) = delete;

    const JpegScanLayout& layout() const { return layout_; }
    // Copies MCU row `row` into `out`: mcusPerRow MCUs of blocksPerMcu blocks of
    // kJpegBlockSize coefficients, in coding order, edge padding blocks included.
    void readMcuRow(std::uint32_t row, std::int16_t* out);

private:
    struct State;
    std::unique_ptr<State> state_;
    JpegScanLayout layout_;
};

} // namespace pelvaro::picture
