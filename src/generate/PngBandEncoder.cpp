// PNG files from the band.
//
// With the Sub filter every filtered row depends on that row alone, and a
// deflate stream cut with full flushes can be spliced from pieces compressed
// separately. So one run compresses, once:
//   - the rows below the band, as ready-made IDAT chunks;
//   - each band row of the base picture, for rows a name leaves alone;
//   - each band row's part right of a column boundary, for every boundary a
//     name needs (lazily, in steps of kStep pixels).
// Per name only the inked rows left of the boundary are compressed. The
// boundary lies at least 8 pixels right of the ink, so the Sub filter of the
// first byte right of it still sees a base pixel. The Adler-32 of the whole
// stream is put together with adler32_combine and sent in an IDAT of its own.
#include "generate/BandStamper.h"
#include "generate/Encoder.h"
#include "picture/PictureError.h"
#include "picture/PngChunks.h"

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>
#include <zlib.h>

namespace pelvaro::generate {

namespace {

constexpr int kLevel = 7;
constexpr std::uint32_t kStep = 64;

// Raw deflate at the PNG writer's settings; the zlib header is written by hand.
class RawDeflate {
public:
    RawDeflate() {
        if (deflateInit2(&stream_, kLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw picture::PictureError("zlib を初期化できません");
    }
    ~RawDeflate() { deflateEnd(&stream_); }
    RawDeflate(const RawDeflate&) = delete;
    RawDeflate& operator=(const RawDeflate&) = delete;

    void reset() { deflateReset(&stream_); }

    // Compresses `data` onto `out`, ending with a full flush (Z_FULL_FLUSH) or
    // the final block (Z_FINISH).
    void compress(const std::uint8_t* data, std::size_t size, int flush,
                  std::vector<std::uint8_t>& out) {
        stream_.next_in = const_cast<std::uint8_t*>(data);
        stream_.avail_in = uInt(size);
        for (;;) {
            const std::size_t used = out.size();
            const std::size_t room = deflateBound(&stream_, uLong(stream_.avail_in)) + 64;
            out.resize(used + room);
            stream_.next_out = out.data() + used;
            stream_.avail_out = uInt(room);
            const int result = deflate(&stream_, flush);
            out.resize(used + (room - stream_.avail_out));
            if (result == Z_STREAM_ERROR)
                throw picture::PictureError("zlib の圧縮に失敗しました");
            if (flush == Z_FINISH ? result == Z_STREAM_END
                                  : (stream_.avail_in == 0 && stream_.avail_out != 0))
                return;
        }
    }

private:
    z_stream stream_{};
};

// Compressed bytes with the Adler-32 and length of what they hold.
struct Segment {
    std::vector<std::uint8_t> bytes;
    uLong adler = 1;
    std::size_t rawSize = 0;
};

uLong combine(uLong adler, const std::uint8_t* data, std::size_t size) {
    return adler32_combine(adler, adler32(1, data, uInt(size)), z_off_t(size));
}

void appendBigEndian32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(std::uint8_t(value >> shift));
}

class PngBandEncoders final : public EncoderFactory {
public:
    PngBandEncoders(const picture::Bitmap& base, const stamp::TextFont& font,
                    std::uint32_t bandRows, int threads)
        : base_(base), font_(font), layout_(picture::pngLayoutFor(base)), bandRows_(bandRows) {
        picture::appendPngHeader(header_, base, layout_);
        std::vector<std::uint8_t> row(layout_.filteredRowBytes());
        RawDeflate deflater;
        fullRows_.resize(bandRows_);
        for (std::uint32_t y = 0; y < bandRows_; ++y) {
            picture::filterPngRow(base, layout_, y, row.data());
            deflater.compress(row.data(), row.size(), Z_FULL_FLUSH, fullRows_[y].bytes);
            fullRows_[y].adler = adler32(1, row.data(), uInt(row.size()));
            fullRows_[y].rawSize = row.size();
        }
        compressRest(std::max(1, threads));
        const std::uint32_t steps = (base.width() + kStep - 1) / kStep;
        tails_.resize(steps);
        tailsOnce_ = std::make_unique<std::once_flag[]>(steps);
    }

    std::unique_ptr<FileEncoder> makeEncoder() override;

    // Where a name's own compressed part of a row ends, in pixels: a step
    // boundary at least 8 pixels right of the ink, or the row's end.
    std::uint32_t boundaryFor(int inkRight) const {
        const std::uint32_t wanted = std::uint32_t(std::max(0, inkRight)) + 8;
        return std::min(base_.width(), (wanted + kStep - 1) / kStep * kStep);
    }
    // Bytes of a filtered row up to `boundary` pixels, the filter byte included.
    std::size_t headBytes(std::uint32_t boundary) const {
        if (boundary >= base_.width())
            return layout_.filteredRowBytes();
        return 1 + (layout_.colorType == 2 ? std::size_t(boundary) * 3
                                           : std::size_t(boundary) * layout_.bitDepth / 8);
    }
    // The band rows right of `boundary`, compressed; made once per boundary.
    const std::vector<Segment>& tailsFor(std::uint32_t boundary) {
        const std::size_t step = boundary / kStep - 1;
        std::call_once(tailsOnce_[step], [&] {
            const std::size_t head = headBytes(boundary);
            std::vector<std::uint8_t> row(layout_.filteredRowBytes());
            RawDeflate deflater;
            std::vector<Segment>& tails = tails_[step];
            tails.resize(bandRows_);
            for (std::uint32_t y = 0; y < bandRows_; ++y) {
                picture::filterPngRow(base_, layout_, y, row.data());
                deflater.compress(row.data() + head, row.size() - head, Z_FULL_FLUSH,
                                  tails[y].bytes);
                tails[y].adler = adler32(1, row.data() + head, uInt(row.size() - head));
                tails[y].rawSize = row.size() - head;
            }
        });
        return tails_[step];
    }

    const picture::Bitmap& base_;
    const stamp::TextFont font_;
    const picture::PngLayout layout_;
    const std::uint32_t bandRows_;
    std::vector<std::uint8_t> header_;
    std::vector<Segment> fullRows_;
    std::vector<std::uint8_t> restChunks_; // IDAT chunks of the rows below the band
    uLong restAdler_ = 1;
    std::size_t restSize_ = 0;

private:
    // The rows below the band in `threads` slices at once; every slice but the
    // last ends in a full flush, the last in the final block.
    void compressRest(int threads) {
        const std::uint32_t first = bandRows_, end = base_.height();
        const std::uint32_t slices = std::min<std::uint32_t>(std::uint32_t(threads), end - first);
        std::vector<Segment> parts(slices);
        auto work = [&](std::uint32_t slice) {
            const std::uint32_t from = first + (end - first) * slice / slices;
            const std::uint32_t to = first + (end - first) * (slice + 1) / slices;
            const std::size_t rowSize = layout_.filteredRowBytes();
            const std::uint32_t batch = std::max<std::uint32_t>(1, (1u << 20) / rowSize);
            std::vector<std::uint8_t> rows(std::size_t(batch) * rowSize);
            RawDeflate deflater;
            Segment& part = parts[slice];
            for (std::uint32_t y = from; y < to; y += batch) {
                const std::uint32_t count = std::min(batch, to - y);
                for (std::uint32_t k = 0; k < count; ++k)
                    picture::filterPngRow(base_, layout_, y + k, rows.data() + k * rowSize);
                const std::size_t size = std::size_t(count) * rowSize;
                const bool last = y + count == to && slice + 1 == slices;
                const int flush = last ? Z_FINISH : (y + count == to ? Z_FULL_FLUSH : Z_NO_FLUSH);
                deflater.compress(rows.data(), size, flush, part.bytes);
                part.adler = combine(part.adler, rows.data(), size);
                part.rawSize += size;
            }
        };
        std::vector<std::thread> helpers;
        for (std::uint32_t slice = 1; slice < slices; ++slice)
            helpers.emplace_back(work, slice);
        work(0);
        for (std::thread& helper : helpers)
            helper.join();

        std::vector<std::uint8_t> stream;
        for (const Segment& part : parts) {
            stream.insert(stream.end(), part.bytes.begin(), part.bytes.end());
            restAdler_ = adler32_combine(restAdler_, part.adler, z_off_t(part.rawSize));
            restSize_ += part.rawSize;
        }
        picture::appendIdatChunks(restChunks_, stream);
    }

    std::vector<std::vector<Segment>> tails_;
    std::unique_ptr<std::once_flag[]> tailsOnce_;
};

class PngBandEncoder final : public FileEncoder {
public:
    explicit PngBandEncoder(PngBandEncoders& shared)
        : shared_(shared), band_(shared.base_, shared.font_),
          row_(shared.layout_.filteredRowBytes()) {}

    FilePieces encode(const QString& name) override {
        const stamp::GlyphMask& mask = band_.stamp(name);
        const std::uint32_t boundary = shared_.boundaryFor(mask.inkRight);
        const std::size_t head = shared_.headBytes(boundary);
        const std::vector<Segment>* tails = mask.hasInk() && boundary < shared_.base_.width()
                                                ? &shared_.tailsFor(boundary)
                                                : nullptr;

        stream_.assign({0x78, 0xDA}); // deflate, 32K window, level 7 and up
        uLong adler = 1;
        deflater_.reset();
        for (std::uint32_t y = 0; y < shared_.bandRows_; ++y) {
            const bool inked = int(y) >= mask.inkTop && int(y) < mask.inkBottom;
            if (!inked) {
                const Segment& full = shared_.fullRows_[y];
                stream_.insert(stream_.end(), full.bytes.begin(), full.bytes.end());
                adler = adler32_combine(adler, full.adler, z_off_t(full.rawSize));
                continue;
            }
            picture::filterPngRow(band_.band(), shared_.layout_, y, row_.data());
            deflater_.compress(row_.data(), head, Z_FULL_FLUSH, stream_);
            adler = combine(adler, row_.data(), head);
            if (tails) {
                const Segment& tail = (*tails)[y];
                stream_.insert(stream_.end(), tail.bytes.begin(), tail.bytes.end());
                adler = adler32_combine(adler, tail.adler, z_off_t(tail.rawSize));
            }
        }
        adler = adler32_combine(adler, shared_.restAdler_, z_off_t(shared_.restSize_));

        bandChunks_.clear();
        picture::appendIdatChunks(bandChunks_, stream_);
        end_.clear();
        std::vector<std::uint8_t> adlerBytes;
        appendBigEndian32(adlerBytes, std::uint32_t(adler));
        picture::appendPngChunk(end_, "IDAT", adlerBytes);
        picture::appendPngEnd(end_);

        pieces_ = {std::span<const std::uint8_t>(shared_.header_), bandChunks_, shared_.restChunks_,
                   end_};
        return pieces_;
    }

private:
    PngBandEncoders& shared_;
    BandStamper band_;
    RawDeflate deflater_;
    std::vector<std::uint8_t> row_, stream_, bandChunks_, end_;
    std::array<std::span<const std::uint8_t>, 4> pieces_;
};

std::unique_ptr<FileEncoder> PngBandEncoders::makeEncoder() {
    return std::make_unique<PngBandEncoder>(*this);
}

} // namespace

std::unique_ptr<EncoderFactory> makePngBandEncoders(const picture::Bitmap& base,
                                                    const stamp::TextFont& font, int threads) {
    if (base.empty())
        return nullptr;
    const std::uint32_t bandRows = BandStamper::rowsFor(base, font);
    // Splicing pays only when most rows lie below the band.
    if (bandRows == 0 || std::uint64_t(bandRows) * 2 > base.height())
        return nullptr;
    return std::make_unique<PngBandEncoders>(base, font, bandRows, threads);
}

} // namespace pelvaro::generate
