#include "picture/Jpeg.h"

#include "picture/PictureError.h"

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstddef>
#include <cstdio> // jpeglib.h uses FILE and size_t without including their headers
#include <string>

#include <jerror.h>
#include <jpeglib.h>

namespace pelvaro::picture {

namespace {

/* libjpeg reports a hard error by calling error_exit, which must not return:
   ours longjmps back into runGuarded, the only setjmp of this file. Whatever
   runs under it (the "steps" below) keeps nothing that needs a destructor in
   its frames; the C++ objects (the bitmap, the output vector) live in the
   callers, which turn the failure into PictureError "JPEG エラー #<n>" with
   libjpeg's message number (JERR_* in jerror.h).

   Warnings do not fail a decode. The usual one is JWRN_JPEG_EOF: the data
   stops early, libjpeg pads it with an end-of-image marker and the missing
   part of the picture comes out gray, as other viewers show such a file.
   Corrupt entropy-coded data likewise gives damaged blocks, not an error. */
struct ErrorTrap {
    jpeg_error_mgr pub; // first, so libjpeg's pointer to it is a pointer to us
    std::jmp_buf jump;
};

[[noreturn]] void jumpOnError(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<ErrorTrap*>(cinfo->err)->jump, 1);
}

void ignoreWarning(j_common_ptr, int) {}
void ignoreOutput(j_common_ptr) {}

void installTrap(ErrorTrap& trap) {
    jpeg_std_error(&trap.pub);
    trap.pub.error_exit = jumpOnError;
    trap.pub.emit_message = ignoreWarning;
    trap.pub.output_message = ignoreOutput;
}

// Runs `step(context)`; false when libjpeg raised an error inside it.
bool runGuarded(ErrorTrap& trap, void (*step)(void*), void* context) {
    if (setjmp(trap.jump))
        return false;
    step(context);
    return true;
}

std::string errorText(int code) {
    return "JPEG エラー #" + std::to_string(code);
}
std::string errorText(const ErrorTrap& trap) {
    return errorText(trap.pub.msg_code);
}

// ---------------------------------------------------------------- reading

/* The decoder's large allocations are the whole-image coefficient buffers of
   progressive and multi-scan files: 64 two-byte coefficients per 8x8 block and
   component. libjpeg checks them against max_memory_to_use (and fails with
   JERR_NO_BACKING_STORE above it). The limit fits four full-resolution
   components of the largest picture we accept, with room for block padding
   and the working rows, and no more. */
constexpr std::uint64_t kDecoderMemory =
    kMaxPixels * 4 * sizeof(JCOEF) / 16 * 17 + (std::uint64_t{32} << 20);
constexpr long kDecoderMemoryLimit = kDecoderMemory > std::uint64_t{LONG_MAX}
                                         ? LONG_MAX
                                         : static_cast<long>(kDecoderMemory);

struct Decoder {
    jpeg_decompress_struct cinfo{};
    ErrorTrap trap{};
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

std::string tooLargeText(std::uint32_t width, std::uint32_t height) {
    return "画像が大きすぎます (" + std::to_string(width) + " x " + std::to_string(height) + ")";
}

std::string emptyPictureText(std::uint32_t width, std::uint32_t height) {
    return "空の画像は JPEG に保存できません (" + std::to_string(width) + " x " +
           std::to_string(height) + ")";
}

// ---------------------------------------------------------------- writing

// Appends the compressed bytes to a vector, growing it geometrically.
struct Destination {
    jpeg_destination_mgr pub; // first, so libjpeg's pointer to it is a pointer to us
    std::vector<std::uint8_t>* out = nullptr;
};

constexpr std::size_t kFirstOutputChunk = 16 * 1024;

// Makes room after the first `used` bytes of the vector and hands it to libjpeg.
void offerSpace(j_compress_ptr cinfo, std::size_t used) {
    Destination& d = *reinterpret_cast<Destination*>(cinfo->dest);
    const std::size_t extra = std::max(kFirstOutputChunk, used);
    bool grown = true;
    try {
        d.out->resize(used + extra);
    } catch (...) {
        grown = false;
    }
    if (!grown)
        ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
    d.pub.next_output_byte = d.out->data() + used;
    d.pub.free_in_buffer = extra;
}

void startOutput(j_compress_ptr cinfo) {
    offerSpace(cinfo, reinterpret_cast<Destination*>(cinfo->dest)->out->size());
}

// Called when everything offered is full.
boolean continueOutput(j_compress_ptr cinfo) {
    offerSpace(cinfo, reinterpret_cast<Destination*>(cinfo->dest)->out->size());
    return TRUE;
}

void endOutput(j_compress_ptr cinfo) {
    Destination& d = *reinterpret_cast<Destination*>(cinfo->dest);
    d.out->resize(d.out->size() - d.pub.free_in_buffer);
}

struct Encoder {
    jpeg_compress_struct cinfo{};
    ErrorTrap trap{};
    Destination destination{};
    std::vector<std::uint8_t> rgbRow;       // kept between files
    const JpegWriter::Rows* rows = nullptr; // the picture being written

    Encoder() {
        installTrap(trap);
        cinfo.err = &trap.pub;
    }
    ~Encoder() { jpeg_destroy_compress(&cinfo); }
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;
};

/* Set once per writer: libjpeg's defaults for three-component input (YCbCr
   with 4:2:0 sampling, the standard Huffman tables, no restart markers,
   JDCT_ISLOW, sequential) and the quality-90 tables. Between files only the
   size and the input order change; the parameters persist over
   jpeg_finish_compress and jpeg_abort_compress. */
void setUpEncoderStep(void* context) {
    Encoder& e = *static_cast<Encoder*>(context);
    jpeg_create_compress(&e.cinfo);
    e.destination.pub.init_destination = startOutput;
    e.destination.pub.empty_output_buffer = continueOutput;
    e.destination.pub.term_destination = endOutput;
    e.cinfo.dest = &e.destination.pub;
    e.cinfo.input_components = 3;
    e.cinfo.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&e.cinfo);
    jpeg_set_quality(&e.cinfo, 90, TRUE);
}

// 24-bit rows go in as they are (B, G, R); other depths through the RGB row.
bool feedsRowsDirectly(const Bitmap& picture) {
    return picture.depth() == 24;
}

struct BitmapRows {
    const Bitmap* picture;
    std::uint8_t* rgbRow;
};

const std::uint8_t* bitmapRow(void* context, std::uint32_t y) {
    const BitmapRows& rows = *static_cast<const BitmapRows*>(context);
    if (feedsRowsDirectly(*rows.picture))
        return rows.picture->row(y);
    rows.picture->rowToRgb(y, rows.rgbRow);
    return rows.rgbRow;
}

void startFile(Encoder& e) {
    e.cinfo.image_width = e.rows->width;
    e.cinfo.image_height = e.rows->height;
    e.cinfo.in_color_space = e.rows->bgr ? JCS_EXT_BGR : JCS_RGB;
    jpeg_start_compress(&e.cinfo, TRUE);
}

void writeRows(Encoder& e) {
    while (e.cinfo.next_scanline < e.cinfo.image_height) {
        // libjpeg only reads the row
        JSAMPROW row = const_cast<JSAMPROW>(e.rows->row(e.rows->context, e.cinfo.next_scanline));
        jpeg_write_scanlines(&e.cinfo, &row, 1);
    }
}

void encodeFileStep(void* context) {
    Encoder& e = *static_cast<Encoder*>(context);
    startFile(e);
    writeRows(e);
    jpeg_finish_compress(&e.cinfo);
}

// ---------------------------------------------------------------- blocks

struct BlockDecoder {
    jpeg_decompress_struct cinfo{};
    ErrorTrap trap{};
    std::span<const std::uint8_t> file;
    jvirt_barray_ptr* arrays = nullptr;
    // For readMcuRowStep: the row, where it goes, and per component its rows of blocks.
    std::uint32_t row = 0;
    std::int16_t* out = nullptr;
    JBLOCKARRAY componentRows[MAX_COMPS_IN_SCAN] = {};

    BlockDecoder() {
        installTrap(trap);
        cinfo.err = &trap.pub;
    }
    ~BlockDecoder() { jpeg_destroy_decompress(&cinfo); }
    BlockDecoder(const BlockDecoder&) = delete;
    BlockDecoder& operator=(const BlockDecoder&) = delete;
};

void readBlockHeaderStep(void* context) {
    BlockDecoder& d = *static_cast<BlockDecoder*>(context);
    jpeg_create_decompress(&d.cinfo);
    d.cinfo.mem->max_memory_to_use = kDecoderMemoryLimit;
    jpeg_mem_src(&d.cinfo, d.file.data(), static_cast<unsigned long>(d.file.size()));
    jpeg_read_header(&d.cinfo, TRUE);
}

// Decodes every scan into whole-picture block arrays.
void readBlocksStep(void* context) {
    BlockDecoder& d = *static_cast<BlockDecoder*>(context);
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
                    const JCOEF* block =
                        d.componentRows[c][y]
                                       [mcu * JDIMENSION(component->h_samp_factor) + JDIMENSION(x)];
                    std::copy(block, block + DCTSIZE2, out);
                    out += DCTSIZE2;
                }
        }
}

JpegHuffmanTable huffmanTable(const JHUFF_TBL* table) {
    JpegHuffmanTable result;
    if (!table)
        throw PictureError("JPEG の Huffman 表がありません");
    std::size_t count = 0;
    for (std::size_t n = 1; n <= 16; ++n) {
        result.bits[n] = table->bits[n];
        count += table->bits[n];
    }
    result.values.assign(table->huffval, table->huffval + std::min<std::size_t>(count, 256));
    return result;
}

} // namespace

Bitmap readJpeg(std::span<const std::uint8_t> file) {
    Decoder d;
    d.file = file;
    if (!runGuarded(d.trap, readHeaderStep, &d))
        throw PictureError(errorText(d.trap));

    // Refused before libjpeg or we allocate anything of the picture's size.
    const std::uint32_t width = d.cinfo.image_width;
    const std::uint32_t height = d.cinfo.image_height;
    if (width > kMaxSide || height > kMaxSide || std::uint64_t{width} * height > kMaxPixels)
        throw PictureError(tooLargeText(width, height));
    if (tooShortForFrame(d.cinfo, file.size()))
        throw PictureError(errorText(JERR_INPUT_EOF));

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
        throw PictureError(errorText(d.trap));
    return picture;
}

struct JpegWriter::State : Encoder {};

JpegWriter::JpegWriter() : state_(std::make_unique<State>()) {
    if (!runGuarded(state_->trap, setUpEncoderStep, state_.get()))
        throw PictureError(errorText(state_->trap));
}

JpegWriter::~JpegWriter() = default;

void JpegWriter::write(const Bitmap& picture, std::vector<std::uint8_t>& out) {
    if (picture.empty())
        throw PictureError(emptyPictureText(picture.width(), picture.height()));
    Encoder& e = *state_;
    if (!feedsRowsDirectly(picture) && e.rgbRow.size() < std::size_t{picture.width()} * 3)
        e.rgbRow.resize(std::size_t{picture.width()} * 3);
    BitmapRows source{&picture, e.rgbRow.data()};
    write(Rows{picture.width(), picture.height(), feedsRowsDirectly(picture), bitmapRow, &source},
          out);
}

void JpegWriter::write(const Rows& rows, std::vector<std::uint8_t>& out) {
    if (rows.width == 0 || rows.height == 0)
        throw PictureError(emptyPictureText(rows.width, rows.height));
    Encoder& e = *state_;
    e.rows = &rows;
    e.destination.out = &out;
    const std::size_t start = out.size();
    const bool written = runGuarded(e.trap, encodeFileStep, &e);
    e.rows = nullptr;
    e.destination.out = nullptr;
    if (!written) {
        jpeg_abort_compress(&e.cinfo);
        out.resize(start); // nothing of a failed file stays
        throw PictureError(errorText(e.trap));
    }
}

struct JpegBlockReader::State : BlockDecoder {};

JpegBlockReader::JpegBlockReader(std::span<const std::uint8_t> file)
    : state_(std::make_unique<State>()) {
    BlockDecoder& d = *state_;
    d.file = file;
    if (!runGuarded(d.trap, readBlockHeaderStep, &d))
        throw PictureError(errorText(d.trap));
    jpeg_decompress_struct& cinfo = d.cinfo;
    if (cinfo.image_width > kMaxSide || cinfo.image_height > kMaxSide ||
        std::uint64_t{cinfo.image_width} * cinfo.image_height > kMaxPixels)
        throw PictureError(tooLargeText(cinfo.image_width, cinfo.image_height));
    // jpeg_read_header stops right after the SOS segment of the first scan.
    layout_.entropyStart = file.size() - cinfo.src->bytes_in_buffer;
    if (!runGuarded(d.trap, readBlocksStep, &d))
        throw PictureError(errorText(d.trap));
    // What the entropy writer reproduces: one interleaved sequential Huffman scan.
    if (cinfo.progressive_mode || cinfo.arith_code || cinfo.restart_interval != 0 ||
        cinfo.data_precision != 8 || cinfo.input_scan_number != 1 ||
        cinfo.comps_in_scan != cinfo.num_components)
        throw PictureError("この JPEG の符号化には対応していません");
    layout_.mcusPerRow = cinfo.MCUs_per_row;
    layout_.mcuRows = cinfo.MCU_rows_in_scan;
    for (int b = 0; b < cinfo.blocks_in_MCU; ++b)
        layout_.blockComponent.push_back(cinfo.MCU_membership[b]);
    for (int c = 0; c < cinfo.comps_in_scan; ++c) {
        const jpeg_component_info* component = cinfo.cur_comp_info[c];
        layout_.dcTables.push_back(huffmanTable(cinfo.dc_huff_tbl_ptrs[component->dc_tbl_no]));
        layout_.acTables.push_back(huffmanTable(cinfo.ac_huff_tbl_ptrs[component->ac_tbl_no]));
    }
}

JpegBlockReader::~JpegBlockReader() = default;

void JpegBlockReader::readMcuRow(std::uint32_t row, std::int16_t* out) {
    if (row >= layout_.mcuRows)
        throw PictureError("JPEG の MCU 行が範囲外です");
    BlockDecoder& d = *state_;
    d.row = row;
    d.out = out;
    if (!runGuarded(d.trap, readMcuRowStep, &d))
        throw PictureError(errorText(d.trap));
}

} // namespace pelvaro::picture
