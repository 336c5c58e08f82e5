#include "picture/Jpeg.h"

#include "picture/JpegLibrary.h"
#include "picture/PictureError.h"

#include <algorithm>
#include <cstddef>
#include <string>

namespace pelvaro::picture {

using namespace jpeglib;

namespace {

// Appends the compressed bytes to a vector, growing it geometrically.
struct Destination {
    jpeg_destination_mgr pub; // first, so libjpeg's pointer to it is a pointer to us
    std::vector<std::uint8_t>* out = nullptr;
};

// Floor for a growth step; without it an empty vector would be grown by nothing.
constexpr std::size_t kFirstOutputChunk = 16 * 1024;

// Makes room after the first `used` bytes of the vector and hands it to libjpeg.
void offerSpace(j_compress_ptr cinfo, std::size_t used) {
    Destination& d = *reinterpret_cast<Destination*>(cinfo->dest);
    // At least doubles what is there: 0 used bytes give 16384 of room, 40000 give 40000 more.
    const std::size_t extra = std::max(kFirstOutputChunk, used);
    bool grown = true;
    try {
        d.out->resize(used + extra);
    } catch (...) {
        grown = false;
    }
    // Raised after the handler has ended: ERREXIT does not return, and a C++ exception must not
    // travel through libjpeg's C frames.
    if (!grown)
        ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
    // The resize may have moved the storage, so both fields are set anew each time.
    d.pub.next_output_byte = d.out->data() + used;
    d.pub.free_in_buffer = extra;
}

// Starts behind what the vector already holds, so a file is appended.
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
    // Cuts off the room libjpeg left unused: 32768 bytes with 5000 free end as 27768.
    d.out->resize(d.out->size() - d.pub.free_in_buffer);
}

struct Encoder {
    jpeg_compress_struct cinfo{};
    ErrorTrap trap{};
    Progress progress{};
    Destination destination{};
    std::vector<std::uint8_t> rgbRow;       // kept between files
    const JpegWriter::Rows* rows = nullptr; // the picture being written

    Encoder() {
        installTrap(trap);
        cinfo.err = &trap.pub;
    }
    ~Encoder() { jpeg_destroy_compress(&cinfo); }
    // cinfo points at trap and destination in this same object; a copy would still point at the
    // original's.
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
    // This and dest come after jpeg_create_compress, which zeroes the struct except for err and
    // client_data.
    installProgress(e.progress, e.trap, reinterpret_cast<j_common_ptr>(&e.cinfo));
    e.destination.pub.init_destination = startOutput;
    e.destination.pub.empty_output_buffer = continueOutput;
    e.destination.pub.term_destination = endOutput;
    e.cinfo.dest = &e.destination.pub;
    e.cinfo.input_components = 3;
    // jpeg_set_defaults picks the file's colour space from this, so it is set first. When
    // startFile later switches the input to RGB, the file stays YCbCr.
    e.cinfo.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&e.cinfo);
    jpeg_set_quality(&e.cinfo, 90, TRUE);
}

struct BitmapRows {
    const Bitmap* picture;
    std::uint8_t* rgbRow;
};

// A converted row lives in the one shared buffer and is overwritten by the next call.
const std::uint8_t* bitmapRow(void* context, std::uint32_t y) {
    const BitmapRows& rows = *static_cast<const BitmapRows*>(context);
    if (JpegWriter::takesRowsAsHeld(*rows.picture))
        return rows.picture->row(y);
    rows.picture->rowToRgb(y, rows.rgbRow);
    return rows.rgbRow;
}

void startFile(Encoder& e) {
    e.cinfo.image_width = e.rows->width;
    e.cinfo.image_height = e.rows->height;
    e.cinfo.in_color_space = e.rows->bgr ? JCS_EXT_BGR : JCS_RGB;
    // TRUE puts the tables into this file even though the compressor has already written them to
    // an earlier one.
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

} // namespace

struct JpegWriter::State : Encoder {};

JpegWriter::JpegWriter() : state_(std::make_unique<State>()) {
    if (!runGuarded(state_->trap, setUpEncoderStep, state_.get()))
        throwError(state_->trap);
}

JpegWriter::~JpegWriter() = default;

bool JpegWriter::takesRowsAsHeld(const Bitmap& picture) {
    return picture.depth() == 24;
}

void JpegWriter::write(const Bitmap& picture, std::vector<std::uint8_t>& out,
                       const StillWanted& stillWanted) {
    if (picture.empty())
        throw PictureError(jpegEmptyText(picture.width(), picture.height()), PictureFault::Empty);
    Encoder& e = *state_;
    if (!JpegWriter::takesRowsAsHeld(picture) && e.rgbRow.size() < std::size_t{picture.width()} * 3)
        e.rgbRow.resize(std::size_t{picture.width()} * 3);
    BitmapRows source{&picture, e.rgbRow.data()};
    write(Rows{picture.width(), picture.height(), takesRowsAsHeld(picture), bitmapRow, &source,
               stillWanted ? &stillWanted : nullptr},
          out);
}

void JpegWriter::write(const Rows& rows, std::vector<std::uint8_t>& out) {
    if (rows.width == 0 || rows.height == 0)
        throw PictureError(jpegEmptyText(rows.width, rows.height), PictureFault::Empty);
    Encoder& e = *state_;
    e.rows = &rows;
    e.destination.out = &out;
    e.progress.stillWanted = rows.stillWanted;
    e.progress.stopped = false;
    const std::size_t start = out.size();
    const bool written = runGuarded(e.trap, encodeFileStep, &e);
    e.rows = nullptr;
    e.destination.out = nullptr;
    e.progress.stillWanted = nullptr;
    if (!written) {
        jpeg_abort_compress(&e.cinfo);
        out.resize(start); // nothing of a failed file stays
        if (e.progress.stopped)
            throw SetupStopped();
        throwError(e.trap);
    }
}

} // namespace pelvaro::picture
