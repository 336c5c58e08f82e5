#include "picture/Jpeg.h"

#include "picture/JpegLibrary.h"
#include "picture/PictureError.h"

#include <algorithm>
#include <cstddef>
#include <string>

namespace pelvaro::picture {

using namespace jpeglib;

namespace {

struct Decoder {
    jpeg_decompress_struct cinfo{};
    ErrorTrap trap{};
    Progress progress{};
    std::span<const std::uint8_t> file;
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
    jpeg_mem_src(&d.cinfo, d.file.data(), static_cast<unsigned long>(d.file.size()));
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
bool tooShortForFrame(const jpeg_decompress_struct& cinfo, std::size_t fileSize) {
    if (cinfo.arith_code)
        return false;
    const std::uint64_t blocks = ((std::uint64_t{cinfo.image_width} + 7) / 8) *
                                 ((std::uint64_t{cinfo.image_height} + 7) / 8);
    return std::uint64_t{fileSize} * 8 < blocks;
}

} // namespace

Bitmap readJpeg(std::span<const std::uint8_t> file, bool* endedEarly) {
    Decoder d;
    d.file = file;
    if (!runGuarded(d.trap, readHeaderStep, &d))
        throw failureOf(d.trap, d.progress);

    // Refused before libjpeg or we allocate anything of the picture's size.
    const std::uint32_t width = d.cinfo.image_width;
    const std::uint32_t height = d.cinfo.image_height;
    if (width > kMaxSide || height > kMaxSide || std::uint64_t{width} * height > kMaxPixels)
        throw PictureError(tooLargeText(width, height), PictureFault::TooLarge);
    if (tooShortForFrame(d.cinfo, file.size()))
        throw PictureError(errorText(JERR_INPUT_EOF), PictureFault::EndsEarly);
    // The work the scans ask for, judged before any of it is done.
    const std::uint64_t scans = countScans(file, kMaxJpegScans);
    if (scans > std::uint64_t{kMaxJpegScans})
        throw PictureError(tooManyScansText(), PictureFault::TooMuchWork);
    if (d.cinfo.progressive_mode) {
        std::uint64_t blocks = 0;
        for (int c = 0; c < d.cinfo.num_components; ++c)
            blocks += std::uint64_t{d.cinfo.comp_info[c].width_in_blocks} *
                      d.cinfo.comp_info[c].height_in_blocks;
        if (!progressiveWorkFits(scans, blocks, file.size()))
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
        throw failureOf(d.trap, d.progress);
    if (endedEarly)
        *endedEarly = d.trap.endedEarly;
    return picture;
}

} // namespace pelvaro::picture
