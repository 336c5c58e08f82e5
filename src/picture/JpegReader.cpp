#include "picture/Jpeg.h"

#include "picture/JpegLibrary.h"
#include "picture/PictureError.h"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <memory>
#include <string>

namespace pelvaro::picture {

using namespace jpeglib;

namespace {

/* libjpeg reads through this source manager, a buffer at a time, as it asks;
   it stops asking at EOI, so what follows in the file is never read. Where
   the file ends before EOI, an EOI is made up after a JWRN_JPEG_EOF warning,
   as libjpeg's own sources do, so the rest of the picture comes out gray. */
constexpr std::size_t kInputBufferBytes = 1 << 16;
constexpr JOCTET kMadeUpEnd[2] = {0xFF, JPEG_EOI};

struct FileInput {
    jpeg_source_mgr pub; // first, so libjpeg's pointer to it is a pointer to us
    ByteSource* file = nullptr;
    std::uint64_t end = 0; // libjpeg is given the file up to here, then EOI
    std::unique_ptr<JOCTET[]> buffer;
    std::exception_ptr failure; // what the file threw, for readJpeg to rethrow
};

FileInput& inputOf(j_decompress_ptr cinfo) {
    return *reinterpret_cast<FileInput*>(cinfo->src);
}

// Nothing may be thrown through libjpeg: a failure is kept for readJpeg.
bool readSafely(FileInput& input, std::size_t& got) {
    try {
        const std::uint64_t left = input.end - std::min(input.end, input.file->position());
        got = input.file->read(input.buffer.get(),
                               std::size_t(std::min<std::uint64_t>(kInputBufferBytes, left)));
        return true;
    } catch (...) {
        input.failure = std::current_exception();
        return false;
    }
}

void startInput(j_decompress_ptr) {}

boolean fillInput(j_decompress_ptr cinfo) {
    FileInput& input = inputOf(cinfo);
    std::size_t got = 0;
    if (!readSafely(input, got))
        ERREXIT(cinfo, JERR_FILE_READ);
    if (got == 0) {
        WARNMS(cinfo, JWRN_JPEG_EOF);
        input.pub.next_input_byte = kMadeUpEnd;
        input.pub.bytes_in_buffer = sizeof kMadeUpEnd;
        return TRUE;
    }
    input.pub.next_input_byte = input.buffer.get();
    input.pub.bytes_in_buffer = got;
    return TRUE;
}

// Segments libjpeg has no use for are passed over in the file, not read.
void skipInput(j_decompress_ptr cinfo, long count) {
    FileInput& input = inputOf(cinfo);
    if (count <= 0)
        return;
    const auto n = static_cast<std::size_t>(count);
    if (n <= input.pub.bytes_in_buffer) {
        input.pub.next_input_byte += n;
        input.pub.bytes_in_buffer -= n;
        return;
    }
    const std::uint64_t past = n - input.pub.bytes_in_buffer;
    input.pub.bytes_in_buffer = 0;
    bool moved = true;
    try {
        input.file->seek(std::min(input.end, input.file->position() + past));
    } catch (...) {
        input.failure = std::current_exception();
        moved = false;
    }
    if (!moved)
        ERREXIT(cinfo, JERR_FILE_READ);
}

void endInput(j_decompress_ptr) {}

struct Decoder {
    jpeg_decompress_struct cinfo{};
    ErrorTrap trap{};
    Progress progress{};
    FileInput input{};
    // Where the rows go, set once the bitmap exists.
    std::uint8_t* pixels = nullptr;
    std::size_t stride = 0;
    bool cmyk = false;
    bool invertedCmyk = false;

    Decoder() {
        installTrap(trap);
        cinfo.err = &trap.pub;
    }
    ~Decoder() { jpeg_destroy_decompress(&cinfo); } // harmless before creation: mem is null
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;
};

// Reads the markers up to the first scan; allocates only small tables.
void readHeaderStep(void* context) {
    Decoder& d = *static_cast<Decoder*>(context);
    jpeg_create_decompress(&d.cinfo);
    installProgress(d.progress, d.trap, reinterpret_cast<j_common_ptr>(&d.cinfo));
    d.cinfo.mem->max_memory_to_use = kDecoderMemoryLimit;
    d.input.pub.init_source = startInput;
    d.input.pub.fill_input_buffer = fillInput;
    d.input.pub.skip_input_data = skipInput;
    d.input.pub.resync_to_restart = jpeg_resync_to_restart;
    d.input.pub.term_source = endInput;
    d.cinfo.src = &d.input.pub;
    if (d.input.file->size() == 0) // as libjpeg's memory source says it
        ERREXIT(&d.cinfo, JERR_INPUT_EMPTY);
    jpeg_read_header(&d.cinfo, TRUE);
}

/* CMYK and YCCK files. libjpeg decodes both to four bytes per pixel (it turns
   YCCK into CMYK itself) but will not make RGB of them, so we do. Adobe's
   applications, which write nearly all such files, store the inks inverted
   (0 = full ink) and mark the file with an APP14 "Adobe" segment; a file
   without that segment is taken to hold plain inks (0 = no ink). With inks
   c, m, y, k from 0 (none) to 255 (full):
       R = (255 - c) * (255 - k) / 255, G and B likewise from m and y,
   rounded to nearest; for inverted data 255 - c is simply the stored byte.
   No colour profile is applied. */
void cmykRowToBgr(const std::uint8_t* in, std::uint8_t* out, std::uint32_t width, bool inverted) {
    const unsigned flip = inverted ? 0 : 255;
    for (std::uint32_t x = 0; x < width; ++x, in += 4, out += 3) {
        const unsigned k = in[3] ^ flip;
        out[0] = static_cast<std::uint8_t>(((in[2] ^ flip) * k + 127) / 255);
        out[1] = static_cast<std::uint8_t>(((in[1] ^ flip) * k + 127) / 255);
        out[2] = static_cast<std::uint8_t>(((in[0] ^ flip) * k + 127) / 255);
    }
}

// Decodes every row into the bitmap: BGR and gray rows straight, CMYK via one row.
void decodeRowsStep(void* context) {
    Decoder& d = *static_cast<Decoder*>(context);
    jpeg_decompress_struct& cinfo = d.cinfo;
    jpeg_start_decompress(&cinfo);
    JSAMPROW cmykRow = nullptr;
    if (d.cmyk)
        cmykRow = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                             cinfo.output_width * 4, 1)[0];
    while (cinfo.output_scanline < cinfo.output_height) {
        std::uint8_t* row = d.pixels + std::size_t{cinfo.output_scanline} * d.stride;
        JSAMPROW target = d.cmyk ? cmykRow : row;
        // A non-suspending source always delivers; if not, finishing reports too little data.
        if (jpeg_read_scanlines(&cinfo, &target, 1) != 1)
            break;
        if (d.cmyk)
            cmykRowToBgr(cmykRow, row, cinfo.output_width, d.invertedCmyk);
    }
    jpeg_finish_decompress(&cinfo);
}

/* A file far too short for its frame is refused before the picture is
   allocated: otherwise a few bytes claiming 16384 x 16384 pixels cost 768 MB
   and seconds of decoding gray. A complete Huffman-coded file spends at least
   one bit on every 8x8 block of the full-resolution grid: a baseline scan codes
   a DC difference for each block, and a progressive file must have a first DC
   scan, however cheap its AC scans are with end-of-band runs. Cut-off files
   still decode with the rest gray (see above) as long as that much is there.
   Arithmetic coding can spend far less than a bit on a flat block, so it has no
   such bound; the pixel limit is all there is for it. */
bool tooShortForFrame(const jpeg_decompress_struct& cinfo, std::uint64_t dataSize) {
    if (cinfo.arith_code)
        return false;
    const std::uint64_t blocks = ((std::uint64_t{cinfo.image_width} + 7) / 8) *
                                 ((std::uint64_t{cinfo.image_height} + 7) / 8);
    return dataSize * 8 < blocks;
}

/* A last scan without EOI runs to the end of the file, and what follows its
   last block is hunted through for a marker: a few kilobytes of picture
   followed by a 3 GB hole would be read to the end. No scan needs more than
   the most its blocks can be coded in: a Huffman-coded block at most 64
   codes of 16 bits and 16 bits of value, twice that for byte stuffing, and a
   restart marker; arithmetic coding, up to about 16 bits per decision and a
   few dozen decisions per coefficient, is given 8 KiB. Past that libjpeg
   sees the end of the data, as at the end of the file. */
std::uint64_t mostScanBytes(const jpeg_decompress_struct& cinfo) {
    std::uint64_t blocks = 0;
    for (int c = 0; c < cinfo.num_components; ++c) {
        const jpeg_component_info& component = cinfo.comp_info[c];
        // Whole MCUs, padding blocks included.
        blocks += (std::uint64_t{component.width_in_blocks} + unsigned(component.h_samp_factor)) *
                  (std::uint64_t{component.height_in_blocks} + unsigned(component.v_samp_factor));
    }
    const std::uint64_t perBlock = cinfo.arith_code ? 8192 : 2 * (64 * 4) + 2;
    return blocks * perBlock + kInputBufferBytes;
}

/* An arithmetic-coded scan may legally stop short of its last blocks: the
   encoder leaves out the zero bytes its data would end with, and the decoder
   supplies zeros at the marker without a word, so data cut and closed with an
   end marker cannot be told from data that ends so. A first scan with no byte
   at all is told, as a Huffman-coded one is: a picture of it is made of
   nothing but the zeros the decoder supplies. That is also why there is no
   bound to refuse such a file by: no byte is the one legal coding of that
   picture, so only the pixel limit holds for arithmetic coding. */
bool arithmeticDataMissing(const jpeg_decompress_struct& cinfo, const ScanCount& counted) {
    return cinfo.arith_code && counted.firstScanEmpty;
}

// After a failed libjpeg step: what the file threw, else libjpeg's error.
[[noreturn]] void throwStepFailure(const Decoder& d) {
    if (d.input.failure)
        std::rethrow_exception(d.input.failure);
    throwFailure(d.trap, d.progress);
}

} // namespace

Bitmap readJpeg(ByteSource& file, bool* endedEarly) {
    // The work the scans ask for, judged before any of it is done, and where
    // the JPEG data ends: what is after EOI pays for nothing.
    const ScanCount counted = countScans(file, kMaxJpegScans);
    file.seek(0);

    Decoder d;
    d.input.file = &file;
    d.input.end = counted.end;
    d.input.buffer = std::make_unique<JOCTET[]>(kInputBufferBytes);
    if (!runGuarded(d.trap, readHeaderStep, &d))
        throwStepFailure(d);

    // Refused before libjpeg or we allocate anything of the picture's size.
    const std::uint32_t width = d.cinfo.image_width;
    const std::uint32_t height = d.cinfo.image_height;
    if (width > kMaxSide || height > kMaxSide || std::uint64_t{width} * height > kMaxPixels)
        throw PictureError(tooLargeText(width, height), PictureFault::TooLarge);
    if (tooShortForFrame(d.cinfo, counted.end))
        throw PictureError(errorText(JERR_INPUT_EOF), PictureFault::EndsEarly);
    const std::uint64_t scans = counted.scans;
    if (counted.openScanData != 0)
        d.input.end = std::min(counted.end, counted.openScanData + mostScanBytes(d.cinfo));
    if (scans > std::uint64_t{kMaxJpegScans})
        throw PictureError(tooManyScansText(), PictureFault::TooMuchWork);
    if (d.cinfo.progressive_mode) {
        std::uint64_t blocks = 0;
        for (int c = 0; c < d.cinfo.num_components; ++c)
            blocks += std::uint64_t{d.cinfo.comp_info[c].width_in_blocks} *
                      d.cinfo.comp_info[c].height_in_blocks;
        if (!progressiveWorkFits(scans, blocks, counted.end))
            throw PictureError(tooMuchWorkText(scans), PictureFault::TooMuchWork);
    }

    int depth = 24;
    switch (d.cinfo.jpeg_color_space) {
    case JCS_GRAYSCALE:
        d.cinfo.out_color_space = JCS_GRAYSCALE;
        depth = 8;
        break;
    case JCS_CMYK:
    case JCS_YCCK:
        d.cinfo.out_color_space = JCS_CMYK;
        d.cmyk = true;
        d.invertedCmyk = d.cinfo.saw_Adobe_marker;
        break;
    default: // YCbCr and RGB; anything else fails in libjpeg as not convertible
        d.cinfo.out_color_space = JCS_EXT_BGR;
        break;
    }
    d.cinfo.dct_method = JDCT_ISLOW;
    d.cinfo.do_fancy_upsampling = TRUE;
    d.cinfo.do_block_smoothing = TRUE;

    Bitmap picture(width, height, depth); // transparency mark cleared, no alpha
    if (depth == 8) {
        picture.palette.resize(256);
        for (int i = 0; i < 256; ++i) {
            const auto level = static_cast<std::uint8_t>(i);
            picture.palette[static_cast<std::size_t>(i)] = {level, level, level};
        }
    }
    d.pixels = picture.pixels().data();
    d.stride = picture.stride();
    if (!runGuarded(d.trap, decodeRowsStep, &d))
        throwStepFailure(d);
    if (endedEarly)
        *endedEarly = d.trap.endedEarly || arithmeticDataMissing(d.cinfo, counted);
    return picture;
}

Bitmap readJpeg(std::span<const std::uint8_t> file, bool* endedEarly) {
    MemorySource source(file);
    return readJpeg(source, endedEarly);
}

} // namespace pelvaro::picture
