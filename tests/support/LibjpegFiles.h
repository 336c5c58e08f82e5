// JPEG files made by libjpeg itself, as the reference our reader and writer are held to.
#pragma once

#include <cstdint>
#include <cstdio> // jpeglib.h needs FILE and size_t
#include <cstdlib>
#include <vector>

#include <jpeglib.h>

namespace pelvaro::test {

struct LibjpegOptions {
    J_COLOR_SPACE fileSpace = JCS_YCbCr;
    bool fullChroma = false; // 4:4:4 instead of libjpeg's default sampling
    bool progressive = false;
    unsigned restartInterval = 0; // in MCUs
    bool adobeMarker = true;      // may turn off the marker libjpeg adds for CMYK
    int quality = 95;
    bool arithmetic = false; // arithmetic coding instead of Huffman
};

// Compresses `samples` (interleaved, `components` per pixel in `inSpace`, rows
// top-down without padding) with libjpeg's defaults changed only as `o` says.
inline std::vector<std::uint8_t> libjpegFile(const std::vector<std::uint8_t>& samples,
                                             std::uint32_t w, std::uint32_t h,
                                             J_COLOR_SPACE inSpace, int components,
                                             const LibjpegOptions& o) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &buffer, &size);
    c.image_width = w;
    c.image_height = h;
    c.input_components = components;
    c.in_color_space = inSpace;
    jpeg_set_defaults(&c);
    jpeg_set_colorspace(&c, o.fileSpace);
    if (o.fullChroma) {
        for (int i = 0; i < c.num_components; ++i)
            c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
    }
    if (!o.adobeMarker)
        c.write_Adobe_marker = FALSE;
    jpeg_set_quality(&c, o.quality, TRUE);
    if (o.progressive)
        jpeg_simple_progression(&c);
    c.restart_interval = o.restartInterval;
    c.arith_code = o.arithmetic ? TRUE : FALSE;
    jpeg_start_compress(&c, TRUE);
    for (std::uint32_t y = 0; y < h; ++y) {
        JSAMPROW row = const_cast<JSAMPROW>(samples.data() +
                                            std::size_t{y} * w * static_cast<unsigned>(components));
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::vector<std::uint8_t> file(buffer, buffer + size);
    std::free(buffer);
    return file;
}

} // namespace pelvaro::test
