// Where a decoder reads a picture's bytes from: the file itself (Load.cpp, the
// only code here that talks to the system) or bytes already in memory. Every
// decoder reads only through this, as far as the file's own structure says
// it must, so a file is never read whole just because it is large.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace pelvaro::picture {

class ByteSource {
public:
    virtual ~ByteSource() = default;

    // The bytes there are, as when the source was opened; reads stop there.
    virtual std::uint64_t size() const = 0;
    // Where the next read starts, from the first byte.
    virtual std::uint64_t position() const = 0;
    // Reads `count` bytes into `to`, fewer only where the source ends; returns
    // how many. Throws PictureError (ReadFailed) when the system fails.
    virtual std::size_t read(std::uint8_t* to, std::size_t count) = 0;
    // Moves to `offset`, at most size(), without reading what is passed over.
    virtual void seek(std::uint64_t offset) = 0;
    // The first offset from `offset` on where the bytes may be other than
    // zeros: a sparse file's holes are passed over unread. A source that
    // cannot tell gives `offset`.
    virtual std::uint64_t dataFrom(std::uint64_t offset) { return std::min(offset, size()); }

    std::uint64_t left() const { return size() - position(); }
};

// Bytes in memory, for decoders given a whole file.
class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::uint64_t size() const override { return bytes_.size(); }
    std::uint64_t position() const override { return at_; }
    std::size_t read(std::uint8_t* to, std::size_t count) override {
        const std::size_t n = std::min(count, bytes_.size() - at_);
        if (n > 0)
            std::memcpy(to, bytes_.data() + at_, n);
        at_ += n;
        return n;
    }
    void seek(std::uint64_t offset) override {
        at_ = std::size_t(std::min<std::uint64_t>(offset, bytes_.size()));
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

} // namespace pelvaro::picture
