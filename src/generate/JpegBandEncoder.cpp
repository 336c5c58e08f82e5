// JPEG files from the band.
//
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
//
// Where the band's MCU rows reach the bottom of the picture (or that check
// fails) nothing is spliced: the rows below the band are then converted to 24
// bits once per run, only the band is stamped and converted per name, and
// libjpeg is fed the band's rows and then the shared rows.
#include "generate/BandStamper.h"
#include "generate/Encoder.h"
#include "picture/Jpeg.h"
#include "picture/JpegHuffman.h"
#include "picture/PictureError.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

namespace pelvaro::generate {

namespace {

// Rows as the JPEG writer takes them: 24-bit rows as B, G, R straight from the
// picture, other depths converted to R, G, B.
bool keepsOwnRows(const picture::Bitmap& base) {
    return base.depth() == 24;
}

class JpegRowEncoders final : public EncoderFactory {
public:
    JpegRowEncoders(const picture::Bitmap& base, const stamp::TextFont& font,
                    std::uint32_t bandRows)
        : base_(base), font_(font), bandRows_(bandRows), rowBytes_(std::size_t(base.width()) * 3) {
        if (!keepsOwnRows(base)) {
            restRgb_.resize(rowBytes_ * (base.height() - bandRows));
            for (std::uint32_t y = bandRows; y < base.height(); ++y)
                base.rowToRgb(y, restRgb_.data() + rowBytes_ * (y - bandRows));
        }
    }

    std::unique_ptr<FileEncoder> makeEncoder() override;

    // Row y of the picture below the band, as the writer takes it.
    const std::uint8_t* restRow(std::uint32_t y) const {
        return keepsOwnRows(base_) ? base_.row(y) : restRgb_.data() + rowBytes_ * (y - bandRows_);
    }

    const picture::Bitmap& base_;
    const stamp::TextFont font_;
    const std::uint32_t bandRows_;
    const std::size_t rowBytes_;

private:
    std::vector<std::uint8_t> restRgb_; // rows [bandRows_, height), other depths only
};

class JpegRowEncoder final : public FileEncoder {
public:
    explicit JpegRowEncoder(const JpegRowEncoders& shared)
        : shared_(shared), band_(shared.base_, shared.font_) {
        if (!keepsOwnRows(shared.base_))
            bandRgb_.resize(shared.rowBytes_ * shared.bandRows_);
    }

    FilePieces encode(const QString& name) override {
        band_.stamp(name);
        const picture::Bitmap& band = band_.band();
        if (!keepsOwnRows(band))
            for (std::uint32_t y = 0; y < band.height(); ++y)
                band.rowToRgb(y, bandRgb_.data() + shared_.rowBytes_ * y);
        bytes_.clear();
        writer_.write(picture::JpegWriter::Rows{band.width(), shared_.base_.height(),
                                                keepsOwnRows(band), rowFor, this},
                      bytes_);
        piece_[0] = bytes_;
        return piece_;
    }

private:
    static const std::uint8_t* rowFor(void* context, std::uint32_t y) {
        const JpegRowEncoder& self = *static_cast<const JpegRowEncoder*>(context);
        if (y >= self.shared_.bandRows_)
            return self.shared_.restRow(y);
        if (keepsOwnRows(self.band_.band()))
            return self.band_.band().row(y);
        return self.bandRgb_.data() + self.shared_.rowBytes_ * y;
    }

    const JpegRowEncoders& shared_;
    BandStamper band_;
    picture::JpegWriter writer_;
    std::vector<std::uint8_t> bandRgb_, bytes_;
    std::array<std::span<const std::uint8_t>, 1> piece_;
};

std::unique_ptr<FileEncoder> JpegRowEncoders::makeEncoder() {
    return std::make_unique<JpegRowEncoder>(*this);
}

// ------------------------------------------------------------ the splice

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kMcuSide = 16;
constexpr std::size_t kBlocksPerMcu = 6; // four luma blocks, one of each chroma
constexpr std::size_t kMcuCoefficients = kBlocksPerMcu * picture::kJpegBlockSize;

// The coded MCUs after the splice point, from one bit offset in the byte on.
struct Tail {
    std::uint8_t head = 0; // offset r > 0: the tail's first 8 - r bits, low in the byte
    Bytes bytes;           // stuffed, padded with 1 bits, then EOI
};

// A tail an encoder makes for itself when the shared ones would take too much memory.
struct OwnTail {
    int offset = -1;
    Tail tail;
};

// Fills `tail` for a band that ends `offset` bits into a byte.
void buildTail(const Bytes& bits, std::uint64_t bitCount, int offset, Tail& tail) {
    tail.bytes.clear();
    const std::uint64_t total = std::uint64_t(offset) + bitCount;
    const std::size_t size = std::size_t((total + 7) / 8);
    tail.bytes.reserve(size + size / 64 + 2);
    if (offset == 0) {
        picture::appendStuffed(tail.bytes, bits.data(), size);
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
            const std::size_t count = std::min(shifted.size(), size - from);
            for (std::size_t k = 0; k < count; ++k)
                shifted[k] = std::uint8_t(byteAt(from + k));
            picture::appendStuffed(tail.bytes, shifted.data(), count);
        }
    }
    tail.bytes.push_back(0xFF);
    tail.bytes.push_back(0xD9);
}

class JpegSpliceEncoders final : public EncoderFactory {
public:
    // Throws PictureError when the base's file is not laid out as the splice expects.
    JpegSpliceEncoders(const picture::Bitmap& base, const stamp::TextFont& font,
                       std::uint32_t bandMcuRows)
        : base_(base), font_(font) {
        Bytes plain;
        picture::JpegWriter().write(base, plain);
        picture::JpegBlockReader reader(plain);
        layout_ = reader.layout();
        if (layout_.blocksPerMcu() != kBlocksPerMcu ||
            layout_.mcusPerRow != (base.width() + kMcuSide - 1) / kMcuSide ||
            layout_.mcuRows != (base.height() + kMcuSide - 1) / kMcuSide ||
            bandMcuRows >= layout_.mcuRows)
            throw picture::PictureError("JPEG の MCU が想定と違います");
        header_.assign(plain.begin(), plain.begin() + std::ptrdiff_t(layout_.entropyStart));
        spliceMcu_ = std::size_t(bandMcuRows) * layout_.mcusPerRow + 1;

        // The band's MCUs and the splice MCU, kept as blocks; the rest coded once.
        bandBlocks_.resize(spliceMcu_ * kMcuCoefficients);
        std::vector<std::int16_t> row(layout_.mcusPerRow * kMcuCoefficients);
        for (std::uint32_t y = 0; y < bandMcuRows; ++y)
            reader.readMcuRow(y, bandBlocks_.data() + y * row.size());
        reader.readMcuRow(bandMcuRows, row.data());
        std::copy_n(row.begin(), kMcuCoefficients, bandBlocks_.end() - kMcuCoefficients);

        picture::JpegEntropyWriter band(layout_, true);
        band.write(bandBlocks_.data(), spliceMcu_);
        // The same bits unstuffed, with where each MCU starts, to copy from per name.
        picture::JpegEntropyWriter bandBits(layout_, false);
        for (std::size_t m = 0; m < spliceMcu_; ++m) {
            bandMcuStarts_.push_back(bandBits.bitCount());
            bandBits.write(bandBlocks_.data() + m * kMcuCoefficients, 1);
        }
        bandMcuStarts_.push_back(bandBits.bitCount());
        bandBits.finish();
        bandBits_ = bandBits.bytes();
        picture::JpegEntropyWriter tail(layout_, false);
        tail.reset(band.predictors());
        tail.write(row.data() + kMcuCoefficients, layout_.mcusPerRow - 1);
        for (std::uint32_t y = bandMcuRows + 1; y < layout_.mcuRows; ++y) {
            reader.readMcuRow(y, row.data());
            tail.write(row.data(), layout_.mcusPerRow);
        }
        tailBitCount_ = tail.bytes().size() * 8 + std::uint64_t(tail.pendingBitCount());
        tail.finish();
        tailBits_ = tail.bytes();

        // Each offset's tail is about a file's size: about a tenth of the
        // picture's raw size for a photograph, more for fine detail. Keep
        // them within that raw size; the encoders make the others for
        // themselves where they are needed.
        tailBudget_ = std::size_t(base.width()) * base.height() * 3;

        // The base's own file put together from the pieces must be the plain file.
        Bytes joined;
        for (auto piece : splice(band, boundary_, scratchTail_))
            joined.insert(joined.end(), piece.begin(), piece.end());
        if (joined != plain)
            throw picture::PictureError("JPEG をつなぎ合わせた結果が一致しません");
    }

    std::unique_ptr<FileEncoder> makeEncoder() override;

    // The file's pieces for a band coded by `band`; `boundary` and `ownTail`
    // belong to the caller and hold what is not shared.
    std::array<std::span<const std::uint8_t>, 4> splice(const picture::JpegEntropyWriter& band,
                                                        std::array<std::uint8_t, 2>& boundary,
                                                        OwnTail& ownTail) {
        const int offset = band.pendingBitCount();
        const Tail& tail = tailFor(offset, ownTail);
        std::size_t boundarySize = 0;
        if (offset > 0) {
            boundary[0] = std::uint8_t((band.pendingBits() << (8 - offset)) | tail.head);
            boundary[1] = 0x00;
            boundarySize = boundary[0] == 0xFF ? 2 : 1;
        }
        return {std::span<const std::uint8_t>(header_), band.bytes(),
                std::span<const std::uint8_t>(boundary.data(), boundarySize), tail.bytes};
    }

    const picture::Bitmap& base_;
    const stamp::TextFont font_;
    picture::JpegScanLayout layout_;
    std::size_t spliceMcu_ = 0;
    std::vector<std::int16_t> bandBlocks_;     // the base's MCUs before the splice point
    Bytes bandBits_;                           // and their bits, unstuffed
    std::vector<std::uint64_t> bandMcuStarts_; // where each MCU starts in them, and the end

private:
    const Tail& tailFor(int offset, OwnTail& own) {
        Shared& shared = tails_[std::size_t(offset)];
        std::call_once(shared.once, [&] {
            const std::size_t size = std::size_t(tailBitCount_ / 8) + tailBits_.size() / 64 + 3;
            if (tailBytesKept_.fetch_add(size) + size <= tailBudget_) {
                buildTail(tailBits_, tailBitCount_, offset, shared.tail);
                shared.kept = true;
            }
        });
        if (shared.kept)
            return shared.tail;
        if (own.offset != offset) {
            buildTail(tailBits_, tailBitCount_, offset, own.tail);
            own.offset = offset;
        }
        return own.tail;
    }

    struct Shared {
        std::once_flag once;
        bool kept = false;
        Tail tail;
    };

    Bytes header_; // everything up to and including the SOS segment
    Bytes tailBits_;
    std::uint64_t tailBitCount_ = 0;
    std::array<Shared, 8> tails_;
    std::size_t tailBudget_ = 0;
    std::atomic<std::size_t> tailBytesKept_{0};
    // For the check in the constructor.
    std::array<std::uint8_t, 2> boundary_{};
    OwnTail scratchTail_;
};

class JpegSpliceEncoder final : public FileEncoder {
public:
    explicit JpegSpliceEncoder(JpegSpliceEncoders& shared)
        : shared_(shared), band_(shared.base_, shared.font_), blocks_(shared.bandBlocks_),
          entropy_(shared.layout_, true) {}

    FilePieces encode(const QString& name) override {
        const stamp::GlyphMask& mask = band_.stamp(name);
        restoreBlocks();
        if (mask.hasInk())
            encodeInkedMcus(mask);
        codeBand();
        pieces_ = shared_.splice(entropy_, boundary_, ownTail_);
        return pieces_;
    }

private:
    // MCU columns [left, right) of MCU rows [top, bottom).
    struct McuRect {
        std::uint32_t left = 0, top = 0, right = 0, bottom = 0;
    };

    void restoreBlocks() {
        const std::size_t perRow = shared_.layout_.mcusPerRow;
        for (std::uint32_t y = inked_.top; y < inked_.bottom; ++y) {
            const std::size_t from = (y * perRow + inked_.left) * kMcuCoefficients;
            const std::size_t count = (inked_.right - inked_.left) * kMcuCoefficients;
            std::copy_n(shared_.bandBlocks_.begin() + std::ptrdiff_t(from), count,
                        blocks_.begin() + std::ptrdiff_t(from));
        }
        inked_ = {};
    }

    /* An MCU's bits depend on its blocks and, through the predictors, on the
       MCU before it (each predictor is the DC of the last block of its
       component there). So the MCUs under the ink and the one after each of
       their runs are coded; the bits of the others are the base's, copied. */
    void codeBand() {
        const std::size_t perRow = shared_.layout_.mcusPerRow, end = shared_.spliceMcu_;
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
        const std::vector<std::uint64_t>& starts = shared_.bandMcuStarts_;
        std::size_t next = 0;
        for (const auto& [first, last] : coded_) {
            entropy_.append(shared_.bandBits_, starts[next], starts[first]);
            if (first > 0)
                entropy_.setPredictors(predictorsAfter(first - 1));
            entropy_.write(blocks_.data() + first * kMcuCoefficients, last - first);
            next = last;
        }
        entropy_.append(shared_.bandBits_, starts[next], starts[end]);
    }

    std::array<int, 4> predictorsAfter(std::size_t mcu) const {
        std::array<int, 4> predictors{};
        const std::int16_t* block = blocks_.data() + mcu * kMcuCoefficients;
        for (int component : shared_.layout_.blockComponent) {
            predictors[std::size_t(component)] = block[0];
            block += picture::kJpegBlockSize;
        }
        return predictors;
    }

    // Encodes the MCUs under the ink as a picture of their own and puts its
    // blocks in place of the base's.
    void encodeInkedMcus(const stamp::GlyphMask& mask) {
        const picture::Bitmap& base = shared_.base_;
        const picture::Bitmap& band = band_.band();
        const auto clamp = [](int value, std::uint32_t limit) {
            return std::uint32_t(std::clamp<long long>(value, 0, limit));
        };
        McuRect r;
        r.left = clamp(mask.inkLeft, base.width()) / kMcuSide;
        r.right = (clamp(mask.inkRight, base.width()) + kMcuSide - 1) / kMcuSide;
        r.top = clamp(mask.inkTop, band.height()) / kMcuSide;
        r.bottom = (clamp(mask.inkBottom, band.height()) + kMcuSide - 1) / kMcuSide;
        if (r.left >= r.right || r.top >= r.bottom)
            return;

        const std::uint32_t x0 = r.left * kMcuSide;
        const std::uint32_t x1 = std::min(base.width(), r.right * kMcuSide);
        const std::uint32_t y0 = r.top * kMcuSide, y1 = r.bottom * kMcuSide;
        if (piece_.width() != x1 - x0 || piece_.height() != y1 - y0) {
            piece_ = base.sameKind(x1 - x0, y1 - y0);
        }
        // MCU columns start on a byte at every depth: 16 pixels are 2 bytes at 1 bit.
        const std::size_t skip = std::size_t(x0) * std::size_t(base.depth()) / 8;
        const std::size_t used = (std::size_t(x1 - x0) * std::size_t(base.depth()) + 7) / 8;
        for (std::uint32_t y = y0; y < y1; ++y) {
            const std::uint8_t* source = y < band.height() ? band.row(y) : base.row(y);
            std::memcpy(piece_.row(y - y0), source + skip, used);
        }
        pieceFile_.clear();
        writer_.write(piece_, pieceFile_);

        picture::JpegBlockReader reader(pieceFile_);
        const picture::JpegScanLayout& layout = reader.layout();
        if (layout.blocksPerMcu() != kBlocksPerMcu || layout.mcusPerRow != r.right - r.left ||
            layout.mcuRows != r.bottom - r.top)
            throw picture::PictureError("JPEG の MCU が想定と違います");
        inked_ = r; // from here on blocks_ differs from the base there
        row_.resize(layout.mcusPerRow * kMcuCoefficients);
        const std::size_t perRow = shared_.layout_.mcusPerRow;
        for (std::uint32_t y = 0; y < layout.mcuRows; ++y) {
            reader.readMcuRow(y, row_.data());
            std::copy(row_.begin(), row_.end(),
                      blocks_.begin() +
                          std::ptrdiff_t(((r.top + y) * perRow + r.left) * kMcuCoefficients));
        }
    }

    JpegSpliceEncoders& shared_;
    BandStamper band_;
    std::vector<std::int16_t> blocks_; // the base's band MCUs with this name's in place
    McuRect inked_;                    // where blocks_ differs from the base
    picture::Bitmap piece_;
    picture::JpegWriter writer_;
    Bytes pieceFile_;
    std::vector<std::int16_t> row_;
    std::vector<std::pair<std::size_t, std::size_t>> coded_; // runs of MCUs coded per name
    picture::JpegEntropyWriter entropy_;
    std::array<std::uint8_t, 2> boundary_{};
    OwnTail ownTail_;
    std::array<std::span<const std::uint8_t>, 4> pieces_;
};

std::unique_ptr<FileEncoder> JpegSpliceEncoders::makeEncoder() {
    return std::make_unique<JpegSpliceEncoder>(*this);
}

} // namespace

std::unique_ptr<EncoderFactory> makeJpegBandEncoders(const picture::Bitmap& base,
                                                     const stamp::TextFont& font, int) {
    if (base.empty())
        return nullptr;
    const std::uint32_t bandRows = BandStamper::rowsFor(base, font);
    // A band that covers the whole picture saves nothing.
    if (bandRows >= base.height())
        return nullptr;
    const std::uint32_t bandMcuRows = (bandRows + kMcuSide - 1) / kMcuSide;
    if (std::uint64_t(bandMcuRows) * kMcuSide < base.height()) {
        try {
            return std::make_unique<JpegSpliceEncoders>(base, font, bandMcuRows);
        } catch (const picture::PictureError&) {
            // A file laid out otherwise than expected: encode it whole.
        }
    }
    return std::make_unique<JpegRowEncoders>(base, font, bandRows);
}

} // namespace pelvaro::generate
