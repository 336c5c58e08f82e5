// With the Sub filter every filtered row depends on that row alone, and a
// deflate stream cut with full flushes can be spliced from pieces compressed
// separately. So one run compresses, once:
//   - the rows below the band, as ready-made IDAT chunks, in slices of
//     kPngSliceBytes (so several threads can share the work and the bytes are
//     the same however many there are);
//   - each band row of the base picture, for rows a name leaves alone;
//   - each band row's part right of a column boundary, for every boundary a
//     name needs (lazily, in steps of kStep pixels).
// Per name only the inked rows left of the boundary are compressed. The
// boundary lies at least 8 pixels right of the ink, so the Sub filter of the
// first byte right of it still sees a base pixel (8 pixels are at least one
// whole byte at every depth, and the filter looks at most 3 bytes back). The
// Adler-32 of the whole stream is put together with adler32_combine and sent
// in an IDAT of its own. The band's chunks are padded (see appendPngPadding)
// so the rows below it start at a multiple of kPngShareAlignment in every
// file: their chunks are the run's template, shareable block for block.
#include "picture/PngSplice.h"

#include "picture/PictureError.h"
#include "picture/PngDeflater.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>

namespace pelvaro::picture {

namespace {

constexpr std::uint32_t kStep = 64;
// Band rows compressed between two questions whether the set-up is still wanted.
constexpr std::uint32_t kRowsBetweenChecks = 64;

// Joins every thread however the scope is left, so none is destroyed joinable.
struct JoinAll {
    std::vector<std::thread>& threads;
    ~JoinAll() {
        for (std::thread& thread : threads)
            if (thread.joinable())
                thread.join();
    }
};

} // namespace

PngSpliceTemplate::PngSpliceTemplate(const Bitmap& base, std::uint32_t bandRows, int threads,
                                     const StillWanted& stillWanted)
    : base_(base), layout_(pngLayoutFor(base)), bandRows_(bandRows) {
    // The last slice below the band ends the stream, so there must be one.
    if (bandRows >= base.height())
        throw PictureError(kPngBandCoversAll);
    appendPngHeader(header_, base, layout_);
    std::vector<std::uint8_t> row(layout_.filteredRowBytes());
    PngDeflater deflater(PngDeflater::Wrapper::Raw);
    fullRows_.resize(bandRows_);
    for (std::uint32_t y = 0; y < bandRows_; ++y) {
        if (y % kRowsBetweenChecks == 0)
            checkStillWanted(stillWanted);
        filterPngRow(base, layout_, y, row.data());
        deflater.compress(row.data(), row.size(), Z_FULL_FLUSH, fullRows_[y].bytes);
        fullRows_[y].adler = adler32(1, row.data(), uInt(row.size()));
        fullRows_[y].rawSize = row.size();
    }
    compressRest(std::max(1, threads), stillWanted);
    const std::uint32_t steps = (base.width() + kStep - 1) / kStep;
    tails_.resize(steps);
    tailsOnce_ = std::make_unique<std::once_flag[]>(steps);
}

PngSpliceTemplate::~PngSpliceTemplate() = default;

std::uint32_t PngSpliceTemplate::boundaryFor(int inkRight) const {
    const std::uint32_t wanted = std::uint32_t(std::max(0, inkRight)) + 8;
    return std::min(base_.width(), (wanted + kStep - 1) / kStep * kStep);
}

std::size_t PngSpliceTemplate::headBytes(std::uint32_t boundary) const {
    if (boundary >= base_.width())
        return layout_.filteredRowBytes();
    return 1 + (layout_.colorType == 2 ? std::size_t(boundary) * 3
                                       : std::size_t(boundary) * layout_.bitDepth / 8);
}

const std::vector<PngSegment>& PngSpliceTemplate::tailsFor(std::uint32_t boundary) const {
    const std::size_t step = boundary / kStep - 1;
    std::call_once(tailsOnce_[step], [&] {
        const std::size_t head = headBytes(boundary);
        std::vector<std::uint8_t> row(layout_.filteredRowBytes());
        PngDeflater deflater(PngDeflater::Wrapper::Raw);
        std::vector<PngSegment>& tails = tails_[step];
        tails.resize(bandRows_);
        for (std::uint32_t y = 0; y < bandRows_; ++y) {
            filterPngRow(base_, layout_, y, row.data());
            deflater.compress(row.data() + head, row.size() - head, Z_FULL_FLUSH, tails[y].bytes);
            tails[y].adler = adler32(1, row.data() + head, uInt(row.size() - head));
            tails[y].rawSize = row.size() - head;
        }
    });
    return tails_[step];
}

/* The rows below the band in slices of kPngSliceBytes: every slice but the
   last ends in a full flush, the last in the final block. Threads take the
   next slice until none is left. A thread that cannot be started means one
   fewer; the calling thread works too, so one is always enough. Only the
   calling thread asks `stillWanted`; the others stop at their next batch once
   anything went wrong, and the first fault is rethrown after all are joined. */
void PngSpliceTemplate::compressRest(int threads, const StillWanted& stillWanted) {
    const std::uint32_t first = bandRows_, end = base_.height();
    const std::size_t rowSize = layout_.filteredRowBytes();
    const std::uint32_t sliceRows =
        std::uint32_t(std::clamp<std::size_t>(kPngSliceBytes / rowSize, 1, kMaxSide));
    const std::uint32_t batchRows =
        std::uint32_t(std::clamp<std::size_t>(kPngBatchBytes / rowSize, 1, std::size_t(sliceRows)));
    const std::size_t slices = (std::size_t(end - first) + sliceRows - 1) / sliceRows;
    std::vector<PngSegment> parts(slices);

    std::atomic<std::size_t> nextSlice{0};
    std::atomic<bool> failed{false};
    std::mutex errorLock;
    std::exception_ptr error;
    const std::thread::id caller = std::this_thread::get_id();
    auto work = [&]() noexcept {
        try {
            std::vector<std::uint8_t> rows(std::size_t(batchRows) * rowSize);
            PngDeflater deflater(PngDeflater::Wrapper::Raw);
            const bool asks = std::this_thread::get_id() == caller;
            for (std::size_t slice; !failed && (slice = nextSlice++) < slices;) {
                const std::uint32_t from = first + std::uint32_t(slice) * sliceRows;
                const std::uint32_t to = std::min(end, from + sliceRows);
                PngSegment& part = parts[slice];
                deflater.reset();
                for (std::uint32_t y = from; y < to && !failed; y += batchRows) {
                    if (asks)
                        checkStillWanted(stillWanted);
                    const std::uint32_t count = std::min(batchRows, to - y);
                    for (std::uint32_t k = 0; k < count; ++k)
                        filterPngRow(base_, layout_, y + k, rows.data() + k * rowSize);
                    const std::size_t size = std::size_t(count) * rowSize;
                    const bool sliceEnds = y + count == to;
                    const int flush = !sliceEnds ? Z_NO_FLUSH : to == end ? Z_FINISH : Z_FULL_FLUSH;
                    deflater.compress(rows.data(), size, flush, part.bytes);
                    part.adler = adlerAppend(part.adler, rows.data(), size);
                    part.rawSize += size;
                }
            }
        } catch (...) {
            const std::lock_guard<std::mutex> hold(errorLock);
            if (!error)
                error = std::current_exception();
            failed = true;
        }
    };

    {
        std::vector<std::thread> helpers;
        JoinAll joinAll{helpers};
        const std::size_t wanted = std::min<std::size_t>(std::size_t(threads), slices);
        try {
            helpers.reserve(wanted > 0 ? wanted - 1 : 0);
            for (std::size_t k = 1; k < wanted; ++k)
                helpers.emplace_back(work);
        } catch (...) {
            // std::system_error or std::bad_alloc: go on with the threads there are.
        }
        work();
    }
    if (error)
        std::rethrow_exception(error);

    std::vector<std::uint8_t> stream;
    for (const PngSegment& part : parts) {
        stream.insert(stream.end(), part.bytes.begin(), part.bytes.end());
        restAdler_ = adler32_combine(restAdler_, part.adler, z_off_t(part.rawSize));
        restSize_ += part.rawSize;
    }
    appendIdatChunks(restChunks_, stream);
}

PngSpliceWorker::PngSpliceWorker(const PngSpliceTemplate& spliceTemplate)
    : template_(spliceTemplate),
      deflater_(std::make_unique<PngDeflater>(PngDeflater::Wrapper::Raw)),
      row_(spliceTemplate.layout().filteredRowBytes()) {}

PngSpliceWorker::~PngSpliceWorker() = default;

FilePieces PngSpliceWorker::splice(const Bitmap& band, const InkRect& ink) {
    const std::uint32_t boundary = template_.boundaryFor(ink.right);
    const std::size_t head = template_.headBytes(boundary);
    const std::vector<PngSegment>* tails = ink.hasInk() && boundary < template_.base().width()
                                               ? &template_.tailsFor(boundary)
                                               : nullptr;

    stream_.assign(kPngZlibHeader.begin(), kPngZlibHeader.end());
    uLong adler = 1;
    deflater_->reset();
    for (std::uint32_t y = 0; y < template_.bandRows(); ++y) {
        const bool inked = int(y) >= ink.top && int(y) < ink.bottom;
        if (!inked) {
            const PngSegment& full = template_.fullRow(y);
            stream_.insert(stream_.end(), full.bytes.begin(), full.bytes.end());
            adler = adler32_combine(adler, full.adler, z_off_t(full.rawSize));
            continue;
        }
        filterPngRow(band, template_.layout(), y, row_.data());
        deflater_->compress(row_.data(), head, Z_FULL_FLUSH, stream_);
        adler = adlerAppend(adler, row_.data(), head);
        if (tails) {
            const PngSegment& tail = (*tails)[y];
            stream_.insert(stream_.end(), tail.bytes.begin(), tail.bytes.end());
            adler = adler32_combine(adler, tail.adler, z_off_t(tail.rawSize));
        }
    }
    adler = adler32_combine(adler, template_.restAdler(), z_off_t(template_.restSize()));

    bandChunks_.clear();
    appendIdatChunks(bandChunks_, stream_);
    appendPngPadding(bandChunks_, pngPaddingFor(template_.header().size() + bandChunks_.size()));
    end_.clear();
    std::vector<std::uint8_t> adlerBytes;
    appendBigEndian32(adlerBytes, std::uint32_t(adler));
    appendPngChunk(end_, "IDAT", adlerBytes);
    appendPngEnd(end_);

    pieces_ = {std::span<const std::uint8_t>(template_.header()), bandChunks_,
               template_.restChunks(), end_};
    return pieces_;
}

} // namespace pelvaro::picture
