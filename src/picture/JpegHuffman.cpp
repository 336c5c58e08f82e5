/*
 * Huffman-codes quantised DCT blocks as sequential JPEG scan data and joins them, bit by bit, with
 * ranges of data coded earlier. The constructor turns the layout's tables into codes looked up by
 * symbol; reset starts a run, write and append add to it, and finish pads the last byte. They
 * share the output bytes_ and a bit buffer, buffer_ with count_ valid low bits, where an
 * incomplete byte waits for the next call, so pieces meet without a gap. The DC predictors are
 * advanced by write alone; append leaves them as they are.
 */
#include "picture/JpegHuffman.h"

#include "picture/PictureError.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace pelvaro::picture {

namespace {

// Zigzag position -> natural position.
constexpr std::array<std::uint8_t, 64> kNaturalOrder = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Bits needed for the magnitude of `value`: the JPEG "size" category.
int magnitudeBits(int value) {
    // Both 5 and -5 need 3 bits; 0 needs none.
    const unsigned magnitude = unsigned(value < 0 ? -value : value);
    return magnitude == 0 ? 0 : std::bit_width(magnitude);
}

// The low `size` bits that follow a size category: the value itself, or one
// less than it when negative (its one's complement).
std::uint32_t magnitudeCode(int value, int size) {
    // In size 3, 5 gives 101 and -5 gives 010 (-6 cut to three bits). A leading 0 thus marks a
    // negative value, and size 0 yields no bits.
    const int coded = value < 0 ? value - 1 : value;
    return std::uint32_t(coded) & ((1u << size) - 1);
}

} // namespace

// Copies up to and including each 0xFF, then adds a zero, so that 12 FF 34 becomes 12 FF 00 34.
// `bytes` must not point into `out`, which may reallocate.
void appendStuffed(std::vector<std::uint8_t>& out, const std::uint8_t* bytes, std::size_t size) {
    const std::uint8_t* end = bytes + size;
    while (bytes < end) {
        const std::uint8_t* ff =
            static_cast<const std::uint8_t*>(std::memchr(bytes, 0xFF, std::size_t(end - bytes)));
        const std::uint8_t* stop = ff ? ff + 1 : end;
        out.insert(out.end(), bytes, stop);
        if (ff)
            out.push_back(0x00);
        bytes = stop;
    }
}

// Canonical codes, as jpeg_make_c_derived_tbl makes them.
JpegEntropyWriter::Codes JpegEntropyWriter::codesFor(const JpegHuffmanTable& table, bool dc) {
    Codes codes;
    std::size_t count = 0;
    for (int length = 1; length <= 16; ++length)
        count += table.bits[std::size_t(length)];
    // Checked before the loop below, which reads values[k] without a test of its own.
    if (count > 256 || count > table.values.size())
        throw PictureError(kJpegBrokenHuffmanTable);
    // Codes count upwards within a length and double on moving to the next. One 2-bit and five
    // 3-bit codes come out as 00, then 010 to 110.
    std::uint32_t code = 0;
    std::size_t k = 0;
    for (int length = 1; length <= 16; ++length) {
        for (int i = 0; i < table.bits[std::size_t(length)]; ++i, ++k) {
            const std::uint8_t symbol = table.values[k];
            // A third code of length 1 would be 2, which does not fit in one bit. DC symbols are
            // size categories, so they end at 15.
            if (code >= (1u << length) || (dc && symbol > 15))
                throw PictureError(kJpegBrokenHuffmanTable);
            codes.code[symbol] = std::uint16_t(code++);
            codes.size[symbol] = std::uint8_t(length);
        }
        code <<= 1;
    }
    return codes;
}

JpegEntropyWriter::JpegEntropyWriter(const JpegScanLayout& layout, bool stuffed)
    : stuffed_(stuffed), blockComponent_(layout.blockComponent) {
    // Four is also the number of predictors that reset takes.
    if (layout.dcTables.size() != layout.acTables.size() || layout.dcTables.size() > 4)
        throw PictureError(kJpegBrokenHuffmanTable);
    for (std::size_t c = 0; c < layout.dcTables.size(); ++c) {
        dc_.push_back(codesFor(layout.dcTables[c], true));
        ac_.push_back(codesFor(layout.acTables[c], false));
    }
    // Checked once here so that write can index the tables and predictors freely.
    for (int component : blockComponent_)
        if (component < 0 || std::size_t(component) >= dc_.size())
            throw PictureError(kJpegComponentNotInTable);
}

// The predictors are the DC values of the blocks coded just before the run, per component, which
// lets coding begin in the middle of a scan. Bits still waiting in the buffer are dropped.
void JpegEntropyWriter::reset(const std::array<int, 4>& predictors) {
    predictors_ = predictors;
    bytes_.clear();
    buffer_ = 0;
    count_ = 0;
}

void JpegEntropyWriter::emitWholeBytes() {
    // Four bytes at once while none of them needs stuffing.
    while (count_ >= 32) {
        // The oldest bits are the highest; the cast drops those already written above them.
        const auto word = std::uint32_t(buffer_ >> (count_ - 32));
        const std::uint32_t inverted = ~word; // a 0xFF byte is a zero byte here
        // Non-zero exactly when some byte of the word is 0xFF: 12FF3456 inverts to ED00CBA9, and
        // the test leaves 00800000. The byte loop below then takes over.
        if (stuffed_ && ((inverted - 0x01010101u) & ~inverted & 0x80808080u) != 0)
            break;
        count_ -= 32;
        const std::uint8_t four[4] = {std::uint8_t(word >> 24), std::uint8_t(word >> 16),
                                      std::uint8_t(word >> 8), std::uint8_t(word)};
        bytes_.insert(bytes_.end(), four, four + 4);
    }
    // Leaves at most 7 bits in the buffer, which finish relies on.
    while (count_ >= 8) {
        count_ -= 8;
        const auto byte = std::uint8_t(buffer_ >> count_);
        bytes_.push_back(byte);
        if (stuffed_ && byte == 0xFF)
            bytes_.push_back(0x00);
    }
}

// At most 16 code bits and 11 value bits at once; the buffer keeps fewer than 32.
inline void JpegEntropyWriter::put(std::uint32_t bits, int size) {
    // `bits` must be clear above `size`, or it would spoil bits already queued.
    buffer_ = (buffer_ << size) | bits;
    count_ += size;
    if (count_ >= 32)
        emitWholeBytes();
}

void JpegEntropyWriter::writeBlock(const std::int16_t* block, int& predictor, const Codes& dc,
                                   const Codes& ac) {
    // With predictor 10 and a DC of 7 the difference is -3: the code for size 2, then the bits 00.
    const int difference = block[0] - predictor;
    predictor = block[0];
    int size = magnitudeBits(difference);
    put((std::uint32_t(dc.code[std::size_t(size)]) << size) | magnitudeCode(difference, size),
        dc.size[std::size_t(size)] + size);

    // The AC coefficients in zigzag order, and which of them are not zero.
    std::array<std::int16_t, 64> zigzag;
    // Bit k stands for zigzag position k. Bit 0 stays clear because DC is coded above, so
    // zigzag[0] is not read.
    std::uint64_t nonZero = 0;
    for (std::size_t k = 1; k < 64; ++k) {
        zigzag[k] = block[kNaturalOrder[k]];
        nonZero |= std::uint64_t(zigzag[k] != 0) << k;
    }
    int previous = 0;
    while (nonZero != 0) {
        const int k = std::countr_zero(nonZero);
        // Clears the lowest set bit, so the loop steps from one non-zero coefficient to the next.
        nonZero &= nonZero - 1;
        int run = k - previous - 1;
        // A symbol holds a run of at most 15; 0xF0 stands for 16 zeros. From position 3 to 24 the
        // run is 20: one 0xF0, then run 4.
        for (; run > 15; run -= 16)
            put(ac.code[0xF0], ac.size[0xF0]);
        const int value = zigzag[std::size_t(k)];
        size = magnitudeBits(value);
        const std::size_t symbol = std::size_t(run << 4) + std::size_t(size);
        put((std::uint32_t(ac.code[symbol]) << size) | magnitudeCode(value, size),
            ac.size[symbol] + size);
        previous = k;
    }
    // End of block covers the trailing zeros, and is left out when position 63 itself was coded.
    if (previous != 63)
        put(ac.code[0], ac.size[0]);
}

void JpegEntropyWriter::write(const std::int16_t* blocks, std::size_t count) {
    const std::size_t perMcu = blockComponent_.size();
    // The most an MCU can take: 64 symbols of 27 bits per block, each byte stuffed.
    const std::size_t worstMcuBytes = perMcu * 64 * 27 / 8 * 2 + 16;
    for (std::size_t m = 0; m < count; ++m) {
        // Growing by at least the present size keeps reallocations rare.
        if (bytes_.capacity() - bytes_.size() < worstMcuBytes)
            bytes_.reserve(bytes_.size() + std::max(bytes_.size(), worstMcuBytes * 64));
        for (std::size_t b = 0; b < perMcu; ++b, blocks += kJpegBlockSize) {
            const auto component = std::size_t(blockComponent_[b]);
            writeBlock(blocks, predictors_[component], dc_[component], ac_[component]);
        }
    }
    emitWholeBytes();
}

// Bits count from the top bit of byte 0, and `to` is exclusive. The source must be unstuffed:
// stuffing is applied anew here, since bytes fall differently after a shift.
void JpegEntropyWriter::append(const std::vector<std::uint8_t>& bits, std::uint64_t from,
                               std::uint64_t to) {
    if (to > std::uint64_t(bits.size()) * 8 || from > to)
        throw PictureError(kJpegBadBitRange);
    const std::size_t size = bits.size();
    bytes_.reserve(bytes_.size() + std::size_t((to - from) / 8) * 2 + 8);
    // 24 bits at a time from the 32 that start at the byte holding `from`.
    while (to - from >= 24) {
        const std::size_t at = std::size_t(from / 8);
        std::uint32_t window = 0;
        for (std::size_t k = 0; k < 4; ++k)
            window = (window << 8) | (at + k < size ? bits[at + k] : 0u);
        // An offset of up to 7 plus 24 bits always fits the 32-bit window. For `from` 13 the
        // window starts at byte 1 and its first five bits are shifted out.
        put((window << (from % 8)) >> 8, 24);
        from += 24;
    }
    for (; from < to; ++from)
        put((bits[std::size_t(from / 8)] >> (7 - from % 8)) & 1u, 1);
    emitWholeBytes();
}

void JpegEntropyWriter::finish() {
    // Pads with 1 bits as JPEG requires: three waiting bits are followed by 11111. A resulting
    // 0xFF is stuffed like others.
    if (count_ > 0)
        put((1u << (8 - count_)) - 1, 8 - count_);
    emitWholeBytes();
}

} // namespace pelvaro::picture
