// The entropy-coded part of a baseline JPEG scan, written by hand, so that a
// file can be put together from runs of MCUs coded at different times.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace pelvaro::picture {

// A Huffman table as a DHT segment states it.
struct JpegHuffmanTable {
    std::array<std::uint8_t, 17> bits{}; // bits[n]: how many codes are n bits long, n = 1..16
    std::vector<std::uint8_t> values;    // the symbols, shortest codes first

    friend bool operator==(const JpegHuffmanTable&, const JpegHuffmanTable&) = default;
};

// How the one interleaved scan of a baseline file is made up.
struct JpegScanLayout {
    std::uint32_t mcusPerRow = 0, mcuRows = 0;
    // The scan component of each block of an MCU, in coding order (for 4:2:0:
    // four luma blocks, then one of each chroma component).
    std::vector<int> blockComponent;
    std::vector<JpegHuffmanTable> dcTables, acTables; // per scan component
    std::size_t entropyStart = 0;                     // the first byte after the SOS segment

    std::size_t blocksPerMcu() const { return blockComponent.size(); }
    std::size_t mcus() const { return std::size_t{mcusPerRow} * mcuRows; }
};

// Coefficients per 8x8 block, in natural (row by row) order, quantised.
inline constexpr std::size_t kJpegBlockSize = 64;

/* Writes MCUs exactly as libjpeg's sequential Huffman encoder (jchuff.c) does:
   each block's DC as the difference from the previous block of its component
   (the "predictor", 0 at the start of a scan without restart markers), then
   the AC coefficients in zigzag order as (zero run, size) symbols, with ZRL
   for every 16 zeros before a non-zero one and EOB after the last non-zero.
   Bits go most significant first. Inside a file every 0xFF byte is followed
   by a 0x00 ("stuffed"), and the last byte is padded with 1 bits. */
class JpegEntropyWriter {
public:
    // Throws PictureError for a table that does not make a prefix code.
    JpegEntropyWriter(const JpegScanLayout& layout, bool stuffed);

    // Forgets everything written; the predictors start at `predictors` (per scan component).
    void reset(const std::array<int, 4>& predictors = {});
    // `count` MCUs, each blocksPerMcu() blocks of kJpegBlockSize coefficients.
    void write(const std::int16_t* blocks, std::size_t count);
    // Sets the predictors, as after an MCU written elsewhere.
    void setPredictors(const std::array<int, 4>& predictors) { predictors_ = predictors; }
    // Bits [from, to) of an unstuffed writer's bytes, as coded already.
    void append(const std::vector<std::uint8_t>& bits, std::uint64_t from, std::uint64_t to);
    // Pads the last byte with 1 bits, as the end of a scan does.
    void finish();

    // Whole bytes so far.
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    // The bits after them (0 to 7, in the low bits of pendingBits()).
    int pendingBitCount() const { return count_; }
    unsigned pendingBits() const { return unsigned(buffer_ & ((1u << count_) - 1)); }
    const std::array<int, 4>& predictors() const { return predictors_; }
    // Bits written so far, for a writer that does not stuff.
    std::uint64_t bitCount() const {
        return std::uint64_t(bytes_.size()) * 8 + std::uint64_t(count_);
    }

private:
    struct Codes {
        std::array<std::uint16_t, 256> code{};
        std::array<std::uint8_t, 256> size{};
    };
    static Codes codesFor(const JpegHuffmanTable& table, bool dc);
    void put(std::uint32_t bits, int size);
    void emitWholeBytes();
    void writeBlock(const std::int16_t* block, int& predictor, const Codes& dc, const Codes& ac);

    bool stuffed_;
    std::vector<int> blockComponent_;
    std::vector<Codes> dc_, ac_;
    std::array<int, 4> predictors_{};
    std::vector<std::uint8_t> bytes_;
    std::uint64_t buffer_ = 0; // the low count_ bits are pending
    int count_ = 0;
};

// Appends `bytes` with a 0x00 after every 0xFF.
void appendStuffed(std::vector<std::uint8_t>& out, const std::uint8_t* bytes, std::size_t size);

} // namespace pelvaro::picture
