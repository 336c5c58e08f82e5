// PNG files spliced from a band: what a name changes is compressed per name,
// the rest once per run. See PngSplice.cpp for why the pieces fit together.
#pragma once

#include "picture/Bitmap.h"
#include "picture/PngChunks.h"
#include "picture/Splice.h"

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace pelvaro::picture {

// Compressed bytes with the Adler-32 and length of what they hold.
struct PngSegment {
    std::vector<std::uint8_t> bytes;
    unsigned long adler = 1;
    std::size_t rawSize = 0;
};

// Run-wide: made by one thread, then only read (from any thread) by the
// workers; the lazily made tails are made once, whichever thread asks first.
class PngSpliceTemplate {
public:
    // Compresses what every file shares, using up to `threads` threads for the
    // rows below the band; the bytes do not depend on `threads`. Throws
    // SetupStopped when `stillWanted` says no, PictureError for an empty picture.
    PngSpliceTemplate(const Bitmap& base, std::uint32_t bandRows, int threads,
                      const StillWanted& stillWanted = {});
    ~PngSpliceTemplate();
    PngSpliceTemplate(const PngSpliceTemplate&) = delete;
    PngSpliceTemplate& operator=(const PngSpliceTemplate&) = delete;

    const Bitmap& base() const { return base_; }
    std::uint32_t bandRows() const { return bandRows_; }
    const PngLayout& layout() const { return layout_; }
    const std::vector<std::uint8_t>& header() const { return header_; }
    // The base's band row `y`, compressed alone and ending in a full flush.
    const PngSegment& fullRow(std::uint32_t y) const { return fullRows_[y]; }
    // IDAT chunks of the rows below the band, and the Adler-32 and size of their data.
    const std::vector<std::uint8_t>& restChunks() const { return restChunks_; }
    // The run's template: the rows below the band as every file holds them, at
    // a multiple of kPngShareAlignment in the file and at 0 here.
    std::span<const std::uint8_t> templateBytes() const { return restChunks_; }
    unsigned long restAdler() const { return restAdler_; }
    std::size_t restSize() const { return restSize_; }

    // Where a name's own compressed part of a row ends, in pixels: a step
    // boundary at least 8 pixels right of the ink, or the row's end.
    std::uint32_t boundaryFor(int inkRight) const;
    // Bytes of a filtered row up to `boundary` pixels, the filter byte included.
    std::size_t headBytes(std::uint32_t boundary) const;
    // The band rows right of `boundary`, compressed; made once per boundary.
    const std::vector<PngSegment>& tailsFor(std::uint32_t boundary) const;

private:
    void compressRest(int threads, const StillWanted& stillWanted);

    const Bitmap& base_;
    const PngLayout layout_;
    const std::uint32_t bandRows_;
    std::vector<std::uint8_t> header_;
    std::vector<PngSegment> fullRows_;
    std::vector<std::uint8_t> restChunks_;
    unsigned long restAdler_ = 1;
    std::size_t restSize_ = 0;
    mutable std::vector<std::vector<PngSegment>> tails_;
    mutable std::unique_ptr<std::once_flag[]> tailsOnce_;
};

class PngDeflater;

// Per worker: one thread uses it, file after file; the template must outlive it.
class PngSpliceWorker {
public:
    explicit PngSpliceWorker(const PngSpliceTemplate& spliceTemplate);
    ~PngSpliceWorker();
    PngSpliceWorker(const PngSpliceWorker&) = delete;
    PngSpliceWorker& operator=(const PngSpliceWorker&) = delete;

    // The file of the base with its top rows replaced by `band` (the run's
    // band rows, with a name stamped where `ink` says): the header, the band's
    // IDAT chunks padded to the next multiple of kPngShareAlignment, the run's
    // restChunks(), and the Adler-32's IDAT with IEND.
    FilePieces splice(const Bitmap& band, const InkRect& ink);

private:
    const PngSpliceTemplate& template_;
    std::unique_ptr<PngDeflater> deflater_;
    std::vector<std::uint8_t> row_, stream_, bandChunks_, end_;
    std::array<std::span<const std::uint8_t>, 4> pieces_;
};

} // namespace pelvaro::picture
