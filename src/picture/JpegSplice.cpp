// The splice. With 4:2:0 sampling an MCU covers 16 x 16 pixels, and its
// coefficients depend on those pixels alone (no smoothing, edges padded by
// repeating the last column and row), so the MCU rows below the band are coded
// the same for every name, except for one thing: each block's DC is coded as
// the difference from the previous block of its component (the predictor),
// which runs across the whole scan. So once per run the base picture is
// encoded, its blocks are read back, and everything after the band's MCU rows
// and one more MCU is coded as a bit string; that MCU, coded per name with
// whatever predictors the band left, brings them back to the base's values.
// Per name only the MCUs the ink touches are encoded again (a small picture
// of them through the same writer, read back as blocks); they and the MCU
// after each of their runs are entropy coded, the band's other bits are the
// base's, and the cached bits follow at whatever bit the band ended. Byte
// stuffing (0x00 after 0xFF) depends on the alignment, so the stuffed tail,
// with its 1-bit padding and EOI, is made once for each of the 8 bit offsets;
// the byte where band and tail meet is put together per name. Once per run the
// base's own file is put together that way and compared with the plain one.
#include "picture/JpegSplice.h"

#include "picture/PictureError.h"

#include <algorithm>
#include <cstring>

namespace pelvaro::picture {

namespace {

using Bytes = std::vector<std::uint8_t>;

// MCU rows coded between two questions whether the set-up is still wanted.
constexpr std::uint32_t kMcuRowsBetweenChecks = 8;

// Fills `tail` for a band that ends `offset` bits into a byte.
// `stillWanted` is asked now and then when set.
void buildTail(const Bytes& bits, std::uint64_t bitCount, int offset, JpegTail& tail,
               const StillWanted* stillWanted = nullptr) {
    tail.bytes.clear();
    const std::uint64_t total = std::uint64_t(offset) + bitCount;
    const std::size_t size = std::size_t((total + 7) / 8);
    tail.bytes.reserve(size + size / 64 + 2);
    if (offset == 0) {
        if (stillWanted)
            checkStillWanted(*stillWanted);
        appendStuffed(tail.bytes, bits.data(), size);
    } else {
        // The bits moved right by `offset`; past the end they are the 1s of the padding.
        Bytes shifted(std::min<std::size_t>(size, 1 << 16));
        const auto byteAt = [&](std::size_t i) -> unsigned {
            const unsigned high = i == 0 ? 0 : bits[i - 1];
            const unsigned low = i < bits.size() ? bits[i] : 0xFF;
            return ((high << (8 - offset)) | (low >> offset)) & 0xFF;
        };
        tail.head = std::uint8_t(byteAt(0) & (0xFFu >> offset));
        for (std::size_t from = 1; from < size; from += shifted.size()) {
            if (stillWanted)
                checkStillWanted(*stillWanted);
            const std::size_t count = std::min(shifted.size(), size - from);
            for (std::size_t k = 0; k < count; ++k)
                shifted[k] = std::uint8_t(byteAt(from + k));
            appendStuffed(tail.bytes, shifted.data(), count);
        }
    }
    tail.bytes.push_back(0xFF);
    tail.bytes.push_back(0xD9);
}

bool isSplicable(const JpegScanLayout& layout, std::uint32_t width, std::uint32_t height) {
    return layout.blocksPerMcu() == kJpegBlocksPerMcu &&
           layout.mcusPerRow == (width + kJpegMcuSide - 1) / kJpegMcuSide &&
           layout.mcuRows == (height + kJpegMcuSide - 1) / kJpegMcuSide;
}

} // namespace

JpegSpliceTemplate::JpegSpliceTemplate(const Bitmap& base, std::uint32_t bandMcuRows,
                                       const StillWanted& stillWanted)
    : base_(base) {
    Bytes plain;
    JpegWriter().write(base, plain, stillWanted);
    checkStillWanted(stillWanted);
    JpegBlockReader reader(plain, stillWanted);
    layout_ = reader.layout();
    if (!isSplicable(layout_, base.width(), base.height()) || bandMcuRows >= layout_.mcuRows)
        throw JpegSpliceUnsuitable();
    header_.assign(plain.begin(), plain.begin() + std::ptrdiff_t(layout_.entropyStart));
    spliceMcu_ = std::size_t(bandMcuRows) * layout_.mcusPerRow + 1;

    // The band's MCUs and the splice MCU, kept as blocks; the rest coded once.
    bandBlocks_.resize(spliceMcu_ * kJpegMcuCoefficients);
    std::vector<std::int16_t> row(layout_.mcusPerRow * kJpegMcuCoefficients);
    for (std::uint32_t y = 0; y < bandMcuRows; ++y)
        reader.readMcuRow(y, bandBlocks_.data() + y * row.size());
    reader.readMcuRow(bandMcuRows, row.data());
    std::copy_n(row.begin(), kJpegMcuCoefficients, bandBlocks_.end() - kJpegMcuCoefficients);

    JpegEntropyWriter band(layout_, true);
    band.write(bandBlocks_.data(), spliceMcu_);
    // The same bits unstuffed, with where each MCU starts, to copy from per name.
    JpegEntropyWriter bandBits(layout_, false);
    for (std::size_t m = 0; m < spliceMcu_; ++m) {
        bandMcuStarts_.push_back(bandBits.bitCount());
        bandBits.write(bandBlocks_.data() + m * kJpegMcuCoefficients, 1);
    }
    bandMcuStarts_.push_back(bandBits.bitCount());
    bandBits.finish();
    bandBits_ = bandBits.bytes();
    JpegEntropyWriter tail(layout_, false);
    tail.reset(band.predictors());
    tail.write(row.data() + kJpegMcuCoefficients, layout_.mcusPerRow - 1);
    for (std::uint32_t y = bandMcuRows + 1; y < layout_.mcuRows; ++y) {
        if (y % kMcuRowsBetweenChecks == 0)
            checkStillWanted(stillWanted);
        reader.readMcuRow(y, row.data());
        tail.write(row.data(), layout_.mcusPerRow);
    }
    tailBitCount_ = tail.bytes().size() * 8 + std::uint64_t(tail.pendingBitCount());
    tail.finish();
    tailBits_ = tail.bytes();

    // Each offset's tail is about a file's size: about a tenth of the
    // picture's raw size for a photograph, more for fine detail. Keep them
    // within that raw size; the workers make the others for themselves where
    // they are needed.
    tailBudget_ = std::size_t(base.width()) * base.height() * 3;

    // The base's own file put together from the pieces must be the plain file.
    checkStillWanted(stillWanted);
    std::array<std::uint8_t, 2> boundary{};
    JpegOwnTail scratch;
    setUpWanted_ = &stillWanted; // for the tail this check makes
    const auto pieces = splice(band, boundary, scratch);
    setUpWanted_ = nullptr;
    Bytes joined;
    for (auto piece : pieces)
        joined.insert(joined.end(), piece.begin(), piece.end());
    if (joined != plain)
        throw JpegSpliceUnsuitable();
}

std::array<std::span<const std::uint8_t>, 4>
JpegSpliceTemplate::splice(const JpegEntropyWriter& band, std::array<std::uint8_t, 2>& boundary,
                           JpegOwnTail& ownTail) const {
    const int offset = band.pendingBitCount();
    const JpegTail& tail = tailFor(offset, ownTail);
    std::size_t boundarySize = 0;
    if (offset > 0) {
        boundary[0] = std::uint8_t((band.pendingBits() << (8 - offset)) | tail.head);
        boundary[1] = 0x00;
        boundarySize = boundary[0] == 0xFF ? 2 : 1;
    }
    return {std::span<const std::uint8_t>(header_), band.bytes(),
            std::span<const std::uint8_t>(boundary.data(), boundarySize), tail.bytes};
}

const JpegTail& JpegSpliceTemplate::tailFor(int offset, JpegOwnTail& own) const {
    SharedTail& shared = tails_[std::size_t(offset)];
    std::call_once(shared.once, [&] {
        const std::size_t size = std::size_t(tailBitCount_ / 8) + tailBits_.size() / 64 + 3;
        if (tailBytesKept_.fetch_add(size) + size <= tailBudget_) {
            buildTail(tailBits_, tailBitCount_, offset, shared.tail, setUpWanted_);
            shared.kept = true;
        }
    });
    if (shared.kept)
        return shared.tail;
    if (own.offset != offset) {
        buildTail(tailBits_, tailBitCount_, offset, own.tail, setUpWanted_);
        own.offset = offset;
    }
    return own.tail;
}

JpegSpliceWorker::JpegSpliceWorker(const JpegSpliceTemplate& spliceTemplate)
    : template_(spliceTemplate), blocks_(spliceTemplate.bandBlocks()),
      entropy_(spliceTemplate.layout(), true) {}

FilePieces JpegSpliceWorker::splice(const Bitmap& band, const InkRect& ink) {
    restoreBlocks();
    if (ink.hasInk())
        encodeInkedMcus(band, ink);
    codeBand();
    pieces_ = template_.splice(entropy_, boundary_, ownTail_);
    return pieces_;
}

void JpegSpliceWorker::restoreBlocks() {
    const std::size_t perRow = template_.layout().mcusPerRow;
    for (std::uint32_t y = inked_.top; y < inked_.bottom; ++y) {
        const std::size_t from = (y * perRow + inked_.left) * kJpegMcuCoefficients;
        const std::size_t count = (inked_.right - inked_.left) * kJpegMcuCoefficients;
        std::copy_n(template_.bandBlocks().begin() + std::ptrdiff_t(from), count,
                    blocks_.begin() + std::ptrdiff_t(from));
    }
    inked_ = {};
}

/* An MCU's bits depend on its blocks and, through the predictors, on the
   MCU before it (each predictor is the DC of the last block of its
   component there). So the MCUs under the ink and the one after each of
   their runs are coded; the bits of the others are the base's, copied. */
void JpegSpliceWorker::codeBand() {
    const std::size_t perRow = template_.layout().mcusPerRow, end = template_.spliceMcu();
    coded_.clear();
    for (std::uint32_t y = inked_.top; y < inked_.bottom; ++y) {
        const std::size_t first = y * perRow + inked_.left;
        const std::size_t last = std::min(y * perRow + inked_.right + 1, end);
        if (!coded_.empty() && first <= coded_.back().second)
            coded_.back().second = std::max(coded_.back().second, last);
        else
            coded_.emplace_back(first, last);
    }
    entropy_.reset();
    const std::vector<std::uint64_t>& starts = template_.bandMcuStarts();
    std::size_t next = 0;
    for (const auto& [first, last] : coded_) {
        entropy_.append(template_.bandBits(), starts[next], starts[first]);
        if (first > 0)
            entropy_.setPredictors(predictorsAfter(first - 1));
        entropy_.write(blocks_.data() + first * kJpegMcuCoefficients, last - first);
        next = last;
    }
    entropy_.append(template_.bandBits(), starts[next], starts[end]);
}

std::array<int, 4> JpegSpliceWorker::predictorsAfter(std::size_t mcu) const {
    std::array<int, 4> predictors{};
    const std::int16_t* block = blocks_.data() + mcu * kJpegMcuCoefficients;
    for (int component : template_.layout().blockComponent) {
        predictors[std::size_t(component)] = block[0];
        block += kJpegBlockSize;
    }
    return predictors;
}

// Encodes the MCUs under the ink as a picture of their own and puts its
// blocks in place of the base's.
void JpegSpliceWorker::encodeInkedMcus(const Bitmap& band, const InkRect& ink) {
    const Bitmap& base = template_.base();
    const auto clamp = [](int value, std::uint32_t limit) {
        return std::uint32_t(std::clamp<long long>(value, 0, limit));
    };
    McuRect r;
    r.left = clamp(ink.left, base.width()) / kJpegMcuSide;
    r.right = (clamp(ink.right, base.width()) + kJpegMcuSide - 1) / kJpegMcuSide;
    r.top = clamp(ink.top, band.height()) / kJpegMcuSide;
    r.bottom = (clamp(ink.bottom, band.height()) + kJpegMcuSide - 1) / kJpegMcuSide;
    if (r.left >= r.right || r.top >= r.bottom)
        return;

    const std::uint32_t x0 = r.left * kJpegMcuSide;
    const std::uint32_t x1 = std::min(base.width(), r.right * kJpegMcuSide);
    const std::uint32_t y0 = r.top * kJpegMcuSide, y1 = r.bottom * kJpegMcuSide;
    if (piece_.width() != x1 - x0 || piece_.height() != y1 - y0)
        piece_ = base.sameKind(x1 - x0, y1 - y0);
    // MCU columns start on a byte at every depth: 16 pixels are 2 bytes at 1 bit.
    const std::size_t skip = std::size_t(x0) * std::size_t(base.depth()) / 8;
    const std::size_t used = (std::size_t(x1 - x0) * std::size_t(base.depth()) + 7) / 8;
    for (std::uint32_t y = y0; y < y1; ++y) {
        const std::uint8_t* source = y < band.height() ? band.row(y) : base.row(y);
        std::memcpy(piece_.row(y - y0), source + skip, used);
    }
    pieceFile_.clear();
    writer_.write(piece_, pieceFile_);

    JpegBlockReader reader(pieceFile_);
    const JpegScanLayout& layout = reader.layout();
    if (!isSplicable(layout, x1 - x0, y1 - y0))
        throw PictureError(kJpegUnexpectedMcu);
    inked_ = r; // from here on blocks_ differs from the base
    row_.resize(layout.mcusPerRow * kJpegMcuCoefficients);
    const std::size_t perRow = template_.layout().mcusPerRow;
    for (std::uint32_t y = 0; y < layout.mcuRows; ++y) {
        reader.readMcuRow(y, row_.data());
        std::copy(row_.begin(), row_.end(),
                  blocks_.begin() +
                      std::ptrdiff_t(((r.top + y) * perRow + r.left) * kJpegMcuCoefficients));
    }
}

} // namespace pelvaro::picture
