// What the JPEG reader, writer and block reader share of libjpeg: the error
// trap, the memory limit and the texts of common faults. Private to picture/.
#pragma once

#include "picture/Bitmap.h"
#include "picture/ByteSource.h"
#include "picture/PictureError.h"
#include "picture/Splice.h"

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio> // jpeglib.h uses FILE and size_t without including their headers
#include <cstring>
#include <new>
#include <span>
#include <string>

#include <jerror.h>
#include <jpeglib.h>

namespace pelvaro::picture::jpeglib {

/* libjpeg reports a hard error by calling error_exit, which must not return:
   ours longjmps back into runGuarded, the only setjmp of the JPEG code. Whatever
   runs under it (the "steps" below) keeps nothing that needs a destructor in
   its frames; the C++ objects (the bitmap, the output vector) live in the
   callers, which turn the failure into PictureError "JPEG エラー #<n>" with
   libjpeg's message number (JERR_* in jerror.h), except that memory running
   out (JERR_OUT_OF_MEMORY) becomes std::bad_alloc, told to the user as such.

   Warnings do not fail a decode. The usual one is JWRN_JPEG_EOF: the data
   stops early, libjpeg pads it with an end-of-image marker and the missing
   part of the picture comes out gray, as other viewers show such a file.
   Corrupt entropy-coded data likewise gives damaged blocks, not an error. */
struct ErrorTrap {
    jpeg_error_mgr pub; // first, so libjpeg's pointer to it is a pointer to us
    std::jmp_buf jump;
    bool endedEarly = false; // the data stops before the picture does
};

[[noreturn]] inline void jumpOnError(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<ErrorTrap*>(cinfo->err)->jump, 1);
}

// Warnings are dropped, but a file that ends early is noted, and so is a
// Huffman-coded scan whose blocks still wanted bits where its data stopped at a
// marker (an end marker put after data that was cut).
inline void noteWarning(j_common_ptr cinfo, int level) {
    const int code = cinfo->err->msg_code;
    if (level < 0 && (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER))
        reinterpret_cast<ErrorTrap*>(cinfo->err)->endedEarly = true;
}
inline void ignoreOutput(j_common_ptr) {}

inline void installTrap(ErrorTrap& trap) {
    jpeg_std_error(&trap.pub);
    trap.pub.error_exit = jumpOnError;
    trap.pub.emit_message = noteWarning;
    trap.pub.output_message = ignoreOutput;
}

// Runs `step(context)`; false when libjpeg raised an error inside it.
inline bool runGuarded(ErrorTrap& trap, void (*step)(void*), void* context) {
    if (setjmp(trap.jump))
        return false;
    step(context);
    return true;
}

inline std::string errorText(int code) {
    return "JPEG エラー #" + std::to_string(code);
}
inline std::string errorText(const ErrorTrap& trap) {
    return errorText(trap.pub.msg_code);
}

/* The decoder's large allocations are the whole-image coefficient buffers of
   progressive and multi-scan files: 64 two-byte coefficients per 8x8 block and
   component. libjpeg checks them against max_memory_to_use (and fails with
   JERR_NO_BACKING_STORE above it). The limit fits four full-resolution
   components of the largest picture we accept, with room for block padding
   and the working rows, and no more. */
inline constexpr std::uint64_t kDecoderMemory =
    kMaxPixels * 4 * sizeof(JCOEF) / 16 * 17 + (std::uint64_t{32} << 20);
inline constexpr long kDecoderMemoryLimit = kDecoderMemory > std::uint64_t{LONG_MAX}
                                                ? LONG_MAX
                                                : static_cast<long>(kDecoderMemory);

inline std::string tooLargeText(std::uint32_t width, std::uint32_t height) {
    return "画像が大きすぎます (" + std::to_string(width) + " x " + std::to_string(height) + ")";
}

/* Each scan of a progressive file can cost a pass over every block of the
   picture, and a scan can be a few bytes long, so the work a file asks for is
   bounded by its number of scans as well as by its size. Real files have a
   dozen or so; libjpeg-turbo's own tools offer a limit of this kind too. */
inline constexpr int kMaxJpegScans = 500;

inline std::string tooManyScansText() {
    return "JPEG のスキャンが多すぎます (" + std::to_string(kMaxJpegScans) + " を超えています)";
}

/* Each scan of a progressive file costs about one pass over the blocks it
   covers, so scans x blocks (all components, counted for every scan) bounds
   its work. A file may ask for as much as its size pays for, 64 block passes
   a byte, and any file for 2^27 block passes (about a second). A camera's
   progressive photo (10 scans, about one block per byte of file) stays far
   below both, and so does the largest picture we take (2^28 pixels, 4:4:4,
   12.6 million blocks) with 10 scans. */
inline constexpr std::uint64_t kProgressiveWorkFloor = std::uint64_t{1} << 27;
inline constexpr std::uint64_t kProgressiveWorkPerByte = 64;

inline bool progressiveWorkFits(std::uint64_t scans, std::uint64_t blocks, std::uint64_t fileSize) {
    const std::uint64_t budget =
        std::max(kProgressiveWorkFloor, fileSize * kProgressiveWorkPerByte);
    return blocks == 0 || scans <= budget / blocks;
}

inline std::string tooMuchWorkText(std::uint64_t scans) {
    return "JPEG のスキャンが多すぎます (" + std::to_string(scans) +
           " 回、ファイルの大きさに比べて処理が多すぎます)";
}

// What counting the scans found.
struct ScanCount {
    std::uint64_t scans = 0;
    bool endsWithEoi = false;
    // Where the JPEG data ends: after EOI; without EOI, after the last marker
    // segment, or at the file's end when the last scan's data runs there.
    std::uint64_t end = 0;
    // Without EOI, where the last scan's entropy-coded data starts when it
    // runs to the file's end; else 0.
    std::uint64_t openScanData = 0;
    // The first scan's entropy-coded data holds no byte: a marker follows its
    // SOS segment at once.
    bool firstScanEmpty = false;
};

// Reads a file forward a buffer at a time, for countScans.
class ScanCursor {
public:
    explicit ScanCursor(ByteSource& file) : file_(file) { file_.seek(0); }

    // At least `n` bytes at here(), unless the file ends first.
    bool have(std::size_t n) {
        if (held_ - at_ >= n)
            return true;
        std::memmove(buffer_, buffer_ + at_, held_ - at_);
        held_ -= at_;
        at_ = 0;
        held_ += file_.read(buffer_ + held_, sizeof buffer_ - held_);
        return held_ >= n;
    }
    const std::uint8_t* here() const { return buffer_ + at_; }
    std::uint64_t offset() const { return file_.position() - (held_ - at_); }
    // Passes `n` bytes, seeking past those not in the buffer.
    void skip(std::uint64_t n) {
        if (n <= held_ - at_) {
            at_ += std::size_t(n);
            return;
        }
        file_.seek(std::min(file_.size(), file_.position() + (n - (held_ - at_))));
        held_ = at_ = 0;
    }
    // Moves to the next 0xFF byte followed by one more byte; false when there
    // is none. Holes of a sparse file, all zeros, are passed over unread.
    bool findFF() {
        for (;;) {
            if (!have(2))
                return false;
            if (const void* ff = std::memchr(here(), 0xFF, held_ - at_ - 1)) {
                at_ = std::size_t(static_cast<const std::uint8_t*>(ff) - buffer_);
                return true;
            }
            // Keep the last byte: it may be the 0xFF of a marker.
            const std::uint64_t last = offset() + (held_ - at_ - 1);
            const std::uint64_t data = file_.dataFrom(last);
            file_.seek(data);
            held_ = at_ = 0;
        }
    }

private:
    ByteSource& file_;
    std::uint8_t buffer_[1 << 15];
    std::size_t held_ = 0, at_ = 0;
};

/* The scans in a file (its SOS markers), counted without decoding: marker
   segments are skipped by their lengths (not read) and entropy-coded data and
   bytes between segments are searched for the next marker. Counting stops at
   EOI or past `most`. It reads the file from the start and leaves it
   wherever it stopped. */
inline ScanCount countScans(ByteSource& file, std::uint64_t most) {
    ScanCount count;
    ScanCursor cursor(file);
    if (!cursor.have(2))
        return count;
    cursor.skip(2); // SOI
    count.end = cursor.offset();
    while (count.scans <= most && cursor.findFF()) {
        const std::uint8_t marker = cursor.here()[1];
        if (marker == 0xFF) { // fill byte
            cursor.skip(1);
            continue;
        }
        if (marker == 0xD9) { // EOI
            count.endsWithEoi = true;
            count.end = cursor.offset() + 2;
            count.openScanData = 0;
            return count;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) { // no length
            cursor.skip(2);
            continue;
        }
        if (!cursor.have(4))
            break;
        const std::uint8_t* p = cursor.here();
        const std::size_t length = std::size_t(p[2]) << 8 | p[3];
        cursor.skip(2 + length);
        count.end = std::min(file.size(), cursor.offset());
        count.openScanData = 0;
        if (marker != 0xDA)
            continue;
        ++count.scans;
        // Entropy-coded data: up to a byte 0xFF followed by a marker other
        // than a stuffed zero or a restart.
        count.openScanData = count.end;
        count.end = file.size();
        const std::uint64_t dataStart = cursor.offset();
        while (cursor.findFF()) {
            const std::uint8_t next = cursor.here()[1];
            if (next != 0x00 && !(next >= 0xD0 && next <= 0xD7)) {
                count.end = cursor.offset();
                count.openScanData = 0;
                if (count.scans == 1 && count.end == dataStart)
                    count.firstScanEmpty = true;
                break;
            }
            cursor.skip(1);
        }
    }
    if (count.scans > most) // counting stopped short: the data's end is not known
        count.end = file.size();
    return count;
}

/* Called by libjpeg between pieces of work (a row, an MCU row, a scan): stops a
   decode whose scans pass the limit, and work whose caller no longer wants it,
   by the same longjmp as an error. */
struct Progress {
    jpeg_progress_mgr pub; // first, so libjpeg's pointer to it is a pointer to us
    ErrorTrap* trap = nullptr;
    const StillWanted* stillWanted = nullptr;
    bool tooManyScans = false;
    bool stopped = false;
};

inline bool stillWantedSafely(const StillWanted& stillWanted) {
    try {
        return !stillWanted || stillWanted();
    } catch (...) {
        return false; // nothing may be thrown through libjpeg
    }
}

inline void onProgress(j_common_ptr cinfo) {
    Progress& p = *reinterpret_cast<Progress*>(cinfo->progress);
    if (cinfo->is_decompressor &&
        reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kMaxJpegScans) {
        p.tooManyScans = true;
        std::longjmp(p.trap->jump, 1);
    }
    if (p.stillWanted && (p.pub.pass_counter % 16) == 0 && !stillWantedSafely(*p.stillWanted)) {
        p.stopped = true;
        std::longjmp(p.trap->jump, 1);
    }
}

// Throws the error libjpeg raised: std::bad_alloc when memory ran out, else
// PictureError "JPEG エラー #<n>" with `fault`.
[[noreturn]] inline void throwError(const ErrorTrap& trap,
                                    PictureFault fault = PictureFault::Unspecified) {
    if (trap.pub.msg_code == JERR_OUT_OF_MEMORY)
        throw std::bad_alloc();
    throw PictureError(errorText(trap), fault);
}

// Throws the error for a failed decoding step.
[[noreturn]] inline void throwFailure(const ErrorTrap& trap, const Progress& progress) {
    if (progress.tooManyScans)
        throw PictureError(tooManyScansText(), PictureFault::TooMuchWork);
    throwError(trap, trap.pub.msg_code == JERR_INPUT_EOF ? PictureFault::EndsEarly
                                                         : PictureFault::BadStructure);
}

inline void installProgress(Progress& progress, ErrorTrap& trap, j_common_ptr cinfo) {
    progress.pub.progress_monitor = onProgress;
    progress.trap = &trap;
    cinfo->progress = &progress.pub;
}

} // namespace pelvaro::picture::jpeglib
