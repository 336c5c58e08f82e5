/*
 * Reads a JPEG's quantised DCT coefficients back through libjpeg, stopping short of the inverse
 * transform. The constructor parses the header, refuses oversized pictures, decodes the whole file
 * into libjpeg's block arrays and then describes the scan in layout_. After that readMcuRow copies
 * single MCU rows out of those arrays, in whatever order the caller likes. The reading and
 * decoding calls run as steps under runGuarded; a step gets a single pointer, so its inputs and
 * results travel through fields of BlockDecoder.
 */
#include "picture/Jpeg.h"

#include "picture/JpegLibrary.h"
#include "picture/PictureError.h"

#include <algorithm>
#include <cstddef>
#include <string>

namespace pelvaro::picture {

using namespace jpeglib;

namespace {

struct BlockDecoder {
    jpeg_decompress_struct cinfo{};
    ErrorTrap trap{};
    Progress progress{};
    std::span<const std::uint8_t> file;
    jvirt_barray_ptr* arrays = nullptr;
    // For readMcuRowStep: the row, where it goes, and per component its rows of blocks.
    std::uint32_t row = 0;
    std::int16_t* out = nullptr;
    JBLOCKARRAY componentRows[MAX_COMPS_IN_SCAN] = {};

    BlockDecoder() {
        // Must be in place before jpeg_create_decompress, which can already report an error
        // through err.
        installTrap(trap);
        cinfo.err = &trap.pub;
    }
    // Also frees the block arrays, which belong to libjpeg's memory manager. Without a created
    // decompressor mem is still null and nothing happens.
    ~BlockDecoder() { jpeg_destroy_decompress(&cinfo); }
    BlockDecoder(const BlockDecoder&) = delete;
    BlockDecoder& operator=(const BlockDecoder&) = delete;
};

void readBlockHeaderStep(void* context) {
    BlockDecoder& d = *static_cast<BlockDecoder*>(context);
    jpeg_create_decompress(&d.cinfo);
    // Comes after creation because jpeg_create_decompress clears the struct apart from err and
    // client_data; mem, used next, exists only from then on too.
    installProgress(d.progress, d.trap, reinterpret_cast<j_common_ptr>(&d.cinfo));
    d.cinfo.mem->max_memory_to_use = kDecoderMemoryLimit;
    jpeg_mem_src(&d.cinfo, d.file.data(), static_cast<unsigned long>(d.file.size()));
    jpeg_read_header(&d.cinfo, TRUE);
}

// Decodes every scan into whole-picture block arrays.
void readBlocksStep(void* context) {
    BlockDecoder& d = *static_cast<BlockDecoder*>(context);
    // jpeg_finish_decompress must not follow while rows are still wanted: it would release these
    // arrays.
    d.arrays = jpeg_read_coefficients(&d.cinfo);
}

/* The block arrays hold every block of every MCU, the padding blocks right of
   and below the picture included (their DC repeats the block before them and
   their AC is zero), because the decoder stores each MCU whole. So a row of
   MCUs read back is exactly what the encoder coded. */
void readMcuRowStep(void* context) {
    BlockDecoder& d = *static_cast<BlockDecoder*>(context);
    jpeg_decompress_struct& cinfo = d.cinfo;
    for (int c = 0; c < cinfo.comps_in_scan; ++c) {
        jpeg_component_info* component = cinfo.cur_comp_info[c];
        // With a vertical factor of 2, MCU row 3 covers block rows 6 and 7 of the component.
        d.componentRows[c] = (*cinfo.mem->access_virt_barray)(
            reinterpret_cast<j_common_ptr>(&cinfo), d.arrays[component->component_index],
            d.row * JDIMENSION(component->v_samp_factor), JDIMENSION(component->v_samp_factor),
            FALSE);
    }
    std::int16_t* out = d.out;
    for (JDIMENSION mcu = 0; mcu < cinfo.MCUs_per_row; ++mcu)
        for (int c = 0; c < cinfo.comps_in_scan; ++c) {
            const jpeg_component_info* component = cinfo.cur_comp_info[c];
            for (int y = 0; y < component->v_samp_factor; ++y)
                for (int x = 0; x < component->h_samp_factor; ++x) {
                    // With a horizontal factor of 2, MCU 5 holds block columns 10 and 11.
                    const JCOEF* block =
                        d.componentRows[c][y]
                                       [mcu * JDIMENSION(component->h_samp_factor) + JDIMENSION(x)];
                    // The coefficients stay in natural order, as libjpeg stores them; zigzag order
                    // is left to the entropy writer.
                    std::copy(block, block + DCTSIZE2, out);
                    out += DCTSIZE2;
                }
        }
}

// Called outside runGuarded, so it may throw and own a vector.
JpegHuffmanTable huffmanTable(const JHUFF_TBL* table) {
    JpegHuffmanTable result;
    if (!table)
        throw PictureError(kJpegNoHuffmanTable);
    std::size_t count = 0;
    for (std::size_t n = 1; n <= 16; ++n) {
        result.bits[n] = table->bits[n];
        count += table->bits[n];
    }
    // The sixteen counts are bytes and could add up to 4080, while huffval holds 256 symbols.
    result.values.assign(table->huffval, table->huffval + std::min<std::size_t>(count, 256));
    return result;
}

} // namespace

struct JpegBlockReader::State : BlockDecoder {};

JpegBlockReader::JpegBlockReader(std::span<const std::uint8_t> file, const StillWanted& stillWanted)
    : state_(std::make_unique<State>()) {
    BlockDecoder& d = *state_;
    d.file = file;
    // The pointer borrows the caller's argument, so it is cleared once decoding is over.
    d.progress.stillWanted = stillWanted ? &stillWanted : nullptr;
    if (!runGuarded(d.trap, readBlockHeaderStep, &d))
        throwError(d.trap);
    jpeg_decompress_struct& cinfo = d.cinfo;
    if (cinfo.image_width > kMaxSide || cinfo.image_height > kMaxSide ||
        std::uint64_t{cinfo.image_width} * cinfo.image_height > kMaxPixels)
        throw PictureError(tooLargeText(cinfo.image_width, cinfo.image_height));
    // jpeg_read_header stops right after the SOS segment of the first scan.
    layout_.entropyStart = file.size() - cinfo.src->bytes_in_buffer;
    // entropyStart had to be taken before this step, as decoding moves bytes_in_buffer on.
    const bool read = runGuarded(d.trap, readBlocksStep, &d);
    d.progress.stillWanted = nullptr;
    if (d.progress.stopped)
        throw SetupStopped();
    if (!read)
        throwFailure(d.trap, d.progress);
    // What the entropy writer reproduces: one interleaved sequential Huffman scan.
    if (cinfo.progressive_mode || cinfo.arith_code || cinfo.restart_interval != 0 ||
        cinfo.data_precision != 8 || cinfo.input_scan_number != 1 ||
        cinfo.comps_in_scan != cinfo.num_components)
        throw PictureError(kJpegUnsupportedCoding);
    layout_.mcusPerRow = cinfo.MCUs_per_row;
    layout_.mcuRows = cinfo.MCU_rows_in_scan;
    // For three components with 4:2:0 sampling this gives 0, 0, 0, 0, 1, 2.
    for (int b = 0; b < cinfo.blocks_in_MCU; ++b)
        layout_.blockComponent.push_back(cinfo.MCU_membership[b]);
    // Tables are listed in scan order, so the numbers in blockComponent index them directly.
    // Components sharing a table get a copy each.
    for (int c = 0; c < cinfo.comps_in_scan; ++c) {
        const jpeg_component_info* component = cinfo.cur_comp_info[c];
        layout_.dcTables.push_back(huffmanTable(cinfo.dc_huff_tbl_ptrs[component->dc_tbl_no]));
        layout_.acTables.push_back(huffmanTable(cinfo.ac_huff_tbl_ptrs[component->ac_tbl_no]));
    }
}

JpegBlockReader::~JpegBlockReader() = default;

// `out` needs room for the whole row: 7 MCUs of 6 blocks take 7 * 6 * 64 = 2688 coefficients.
void JpegBlockReader::readMcuRow(std::uint32_t row, std::int16_t* out) {
    if (row >= layout_.mcuRows)
        throw PictureError(kJpegMcuRowOutOfRange);
    BlockDecoder& d = *state_;
    d.row = row;
    d.out = out;
    if (!runGuarded(d.trap, readMcuRowStep, &d))
        throwError(d.trap);
}

} // namespace pelvaro::picture
