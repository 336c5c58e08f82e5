// JPEG files spliced from a band: the MCUs a name's ink touches are encoded
// per name, everything else once per run. See JpegSplice.cpp for how.
#pragma once

#include "picture/Bitmap.h"
#include "picture/Jpeg.h"
#include "picture/JpegHuffman.h"
#include "picture/Splice.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <utility>
#include <vector>

namespace pelvaro::picture {

// The base picture's file is not laid out as the splice expects (it does not
// reach the user: the caller encodes whole files instead).
class JpegSpliceUnsuitable : public std::exception {
public:
    const char* what() const noexcept override { return "JPEG splice does not fit this picture"; }
};

// The coded MCUs after the splice point, from one bit offset in the byte on.
struct JpegTail {
    std::uint8_t head = 0;           // offset r > 0: the tail's first 8 - r bits, low in the byte
    std::vector<std::uint8_t> bytes; // stuffed, padded with 1 bits, then EOI
};

// A tail a worker makes for itself when the shared ones would take too much memory.
struct JpegOwnTail {
    int offset = -1;
    JpegTail tail;
};

// Pixels along each side of a 4:2:0 MCU, and its blocks and coefficients.
inline constexpr std::uint32_t kJpegMcuSide = 16;
inline constexpr std::size_t kJpegBlocksPerMcu = 6; // four luma blocks, one of each chroma
inline constexpr std::size_t kJpegMcuCoefficients = kJpegBlocksPerMcu * kJpegBlockSize;

// Run-wide: made by one thread, then read by the workers from any thread; the
// shared tails are made once, whichever thread asks first.
class JpegSpliceTemplate {
public:
    // Encodes the base once and keeps the band's blocks and the coded rest.
    // `bandMcuRows` MCU rows are spliced per name; at least one must lie below.
    // Throws JpegSpliceUnsuitable when the file is laid out otherwise or the
    // pieces do not give back the plain file, SetupStopped when `stillWanted`
    // says no.
    JpegSpliceTemplate(const Bitmap& base, std::uint32_t bandMcuRows,
                       const StillWanted& stillWanted = {});

    const Bitmap& base() const { return base_; }
    const JpegScanLayout& layout() const { return layout_; }
    std::size_t spliceMcu() const { return spliceMcu_; }
    // The base's MCUs before the splice point, and their bits, unstuffed, with
    // where each MCU starts in them (and the end).
    const std::vector<std::int16_t>& bandBlocks() const { return bandBlocks_; }
    const std::vector<std::uint8_t>& bandBits() const { return bandBits_; }
    const std::vector<std::uint64_t>& bandMcuStarts() const { return bandMcuStarts_; }

    // The file's pieces for a band coded by `band`; `boundary` and `ownTail`
    // belong to the caller and hold what is not shared.
    std::array<std::span<const std::uint8_t>, 4> splice(const JpegEntropyWriter& band,
                                                        std::array<std::uint8_t, 2>& boundary,
                                                        JpegOwnTail& ownTail) const;

private:
    const JpegTail& tailFor(int offset, JpegOwnTail& own) const;

    struct SharedTail {
        std::once_flag once;
        bool kept = false;
        JpegTail tail;
    };

    const Bitmap& base_;
    JpegScanLayout layout_;
    std::size_t spliceMcu_ = 0;
    std::vector<std::int16_t> bandBlocks_;
    std::vector<std::uint8_t> bandBits_;
    std::vector<std::uint64_t> bandMcuStarts_;
    std::vector<std::uint8_t> header_; // everything up to and including the SOS segment
    std::vector<std::uint8_t> tailBits_;
    std::uint64_t tailBitCount_ = 0;
    mutable std::array<SharedTail, 8> tails_;
    std::size_t tailBudget_ = 0;
    mutable std::atomic<std::size_t> tailBytesKept_{0};
    const StillWanted* setUpWanted_ = nullptr; // set only while the constructor runs
};

// Per worker: one thread uses it, file after file; the template must outlive it.
class JpegSpliceWorker {
public:
    explicit JpegSpliceWorker(const JpegSpliceTemplate& spliceTemplate);

    // The file of the base with its top rows replaced by `band` (the base's
    // top rows with a name stamped where `ink` says). The same bytes as
    // JpegWriter gives for the whole stamped picture.
    FilePieces splice(const Bitmap& band, const InkRect& ink);

private:
    // MCU columns [left, right) of MCU rows [top, bottom).
    struct McuRect {
        std::uint32_t left = 0, top = 0, right = 0, bottom = 0;
    };
    void restoreBlocks();
    void codeBand();
    std::array<int, 4> predictorsAfter(std::size_t mcu) const;
    void encodeInkedMcus(const Bitmap& band, const InkRect& ink);

    const JpegSpliceTemplate& template_;
    std::vector<std::int16_t> blocks_; // the base's band MCUs with this name's in place
    McuRect inked_;                    // where blocks_ differs from the base
    Bitmap piece_;
    JpegWriter writer_;
    std::vector<std::uint8_t> pieceFile_;
    std::vector<std::int16_t> row_;
    std::vector<std::pair<std::size_t, std::size_t>> coded_; // runs of MCUs coded per name
    JpegEntropyWriter entropy_;
    std::array<std::uint8_t, 2> boundary_{};
    JpegOwnTail ownTail_;
    std::array<std::span<const std::uint8_t>, 4> pieces_;
};

} // namespace pelvaro::picture
