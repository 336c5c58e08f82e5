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
    bool endedEarly = false; // JWRN_JPEG_EOF was seen: the data stops before the picture does
};

[[noreturn]] inline void jumpOnError(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<ErrorTrap*>(cinfo->err)->jump, 1);
}

// Warnings are dropped, but a file that ends early is noted.
inline void noteWarning(j_common_ptr cinfo, int level) {
    if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF)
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
    std::uint64_t end = 0; // where the file's JPEG data ends: after EOI, else the file's end
};

/* The scans in a file (its SOS markers), counted without decoding: marker
   segments are skipped by their lengths (not read) and entropy-coded data is
   searched for the next marker. Counting stops at EOI or past `most`; it
   reads the file from the start and leaves it wherever it stopped. */
inline ScanCount countScans(ByteSource& file, std::uint64_t most) {
    ScanCount count;
    count.end = file.size();
    std::uint8_t buffer[1 << 15];
    std::size_t held = 0, at = 0; // bytes in the buffer, and the one looked at
    // At least `n` bytes from `at` in the buffer, unless the file ends first.
    const auto have = [&](std::size_t n) {
        if (held - at >= n)
            return true;
        std::memmove(buffer, buffer + at, held - at);
        held -= at;
        at = 0;
        held += file.read(buffer + held, sizeof buffer - held);
        return held >= n;
    };
    // Passes `n` bytes, seeking past those not in the buffer.
    const auto skip = [&](std::uint64_t n) {
        if (n <= held - at) {
            at += std::size_t(n);
            return;
        }
        file.seek(std::min(file.size(), file.position() + (n - (held - at))));
        held = at = 0;
    };
    file.seek(0);
    if (!have(2))
        return count;
    at = 2; // after SOI
    while (count.scans <= most && have(4)) {
        const std::uint8_t* p = buffer + at;
        if (p[0] != 0xFF || p[1] == 0xFF) { // not a marker, or a fill byte
            ++at;
            continue;
        }
        const std::uint8_t marker = p[1];
        if (marker == 0xD9) { // EOI
            count.end = file.position() - (held - at) + 2;
            break;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) { // no length
            at += 2;
            continue;
        }
        const std::size_t length = std::size_t(p[2]) << 8 | p[3];
        skip(2 + length);
        if (marker != 0xDA)
            continue;
        ++count.scans;
        // Entropy-coded data: up to a byte 0xFF followed by a marker other
        // than a stuffed zero or a restart.
        while (have(2)) {
            const void* ff = std::memchr(buffer + at, 0xFF, held - at - 1);
            if (!ff) {
                at = held - 1;
                continue;
            }
            at = std::size_t(static_cast<const std::uint8_t*>(ff) - buffer);
            const std::uint8_t next = buffer[at + 1];
            if (next != 0x00 && !(next >= 0xD0 && next <= 0xD7))
                break;
            ++at;
        }
    }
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
