/*
 * Turns a picture path or bytes in memory into a decoded bitmap. The load functions open the path
 * as a byte source, pick the decoder from the path's extension, not from the content, and hand
 * both to the matching decode function; the overloads for bytes wrap them in a memory source and
 * take the same route. Reading a whole file undecoded is a separate path that shares just the
 * opening step and its error.
 */
#include "picture/Load.h"

#include "picture/PictureError.h"
#include "system/Paths.h"

#include <algorithm>
#include <utility>

namespace pelvaro::picture {

std::string_view extensionOf(std::string_view path) {
    const std::string name = system::lastPartOf(std::string(path));
    const std::size_t dot = name.find_last_of('.');
    // The view returned points into the caller's `path`, not into the local `name`, so it lasts as
    // long as the caller's text. For "a/b.tar.gz" the sizes are 10 and 8 and the dot is at 5, so
    // the view starts at 7: ".gz".
    return dot == std::string::npos ? std::string_view{}
                                    : path.substr(path.size() - name.size() + dot);
}

Decoder decoderFor(std::string_view path) {
    return formatForExtension(extensionOf(path));
}

namespace {

/* The one place a picture file is read from the system. It never reads past
   the size the file had when it was opened, so a file that grows meanwhile
   is held to what was checked. */
class FileSource final : public ByteSource {
public:
    explicit FileSource(const std::string& path) : file_(openInput(path, size_)) {}

    std::uint64_t size() const override { return size_; }
    std::uint64_t position() const override { return at_; }
    std::size_t read(std::uint8_t* to, std::size_t count) override {
        // Both read() and seek() keep at_ at or below size_, so this subtraction cannot wrap. With
        // size 100 and position 90, a request for 64 bytes becomes 10; at the end it becomes 0.
        count = std::size_t(std::min<std::uint64_t>(count, size_ - at_));
        std::size_t done = 0;
        while (done < count) {
            system::SystemError error;
            const std::size_t n =
                system::readSomeAt(file_, to + done, count - done, at_ + done, error);
            if (error)
                throw PictureError(kStreamReadError, PictureFault::ReadFailed);
            if (n == 0)
                break; // the file shrank: it ends here
            done += n;
        }
        // Moved only after the loop, so a read that throws leaves the position where it was.
        at_ += done;
        return done;
    }
    void seek(std::uint64_t offset) override { at_ = std::min(offset, size_); }
    std::uint64_t dataFrom(std::uint64_t offset) override {
        return offset >= size_ ? size_ : std::min(system::dataFrom(file_, offset), size_);
    }

private:
    // Must stay declared before file_: members are initialised in this order, and openInput()
    // fills size_ while file_ is being made. The other way round, the 0 here would overwrite the
    // size.
    std::uint64_t size_ = 0;
    system::File file_;
    std::uint64_t at_ = 0;
};

} // namespace

system::File openInput(const std::string& path, std::uint64_t& size) {
    std::string refusal;
    system::File file = system::openInput(path, size, refusal);
    if (!refusal.empty())
        throw PictureError(openErrorText(path, refusal), PictureFault::CannotOpen);
    return file;
}

std::vector<std::uint8_t> readWholeFile(const std::string& path) {
    std::uint64_t size = 0;
    const system::File file = openInput(path, size);
    std::vector<std::uint8_t> bytes;
    // Only saves regrowing; the length returned is what was actually read, even if the file
    // changed size since it was opened.
    bytes.reserve(static_cast<std::size_t>(size));
    system::SystemError error;
    const auto take = [&](const std::uint8_t* chunk, std::size_t n) {
        bytes.insert(bytes.end(), chunk, chunk + n);
        return true;
    };
    switch (system::readChunks(file.native(), system::kMaxInputFileBytes, take, error)) {
    case system::ChunkedRead::Failed:
        throw PictureError(kStreamReadError, PictureFault::ReadFailed);
    case system::ChunkedRead::TooLarge:
        throw PictureError(openErrorText(path, system::kFileTooLarge), PictureFault::CannotOpen);
    case system::ChunkedRead::Ended:
    case system::ChunkedRead::Stopped:
        break;
    }
    return bytes;
}

Bitmap decodePicture(Decoder decoder, ByteSource& source) {
    // With null, the endedEarly note has nowhere to go; decodePictureWithNotes() passes a place
    // for it.
    return pictureFormat(decoder).decode(source, nullptr);
}

Bitmap decodePicture(Decoder decoder, const std::vector<std::uint8_t>& bytes) {
    MemorySource source(bytes);
    return decodePicture(decoder, source);
}

Bitmap loadPicture(const std::string& path) {
    FileSource source(path);
    return decodePicture(decoderFor(path), source);
}

LoadResult decodePictureWithNotes(Decoder decoder, ByteSource& source) {
    LoadResult result;
    result.picture = pictureFormat(decoder).decode(source, &result.endedEarly);
    return result;
}

LoadResult decodePictureWithNotes(Decoder decoder, const std::vector<std::uint8_t>& bytes) {
    MemorySource source(bytes);
    return decodePictureWithNotes(decoder, source);
}

LoadResult loadPictureWithNotes(const std::string& path) {
    FileSource source(path);
    return decodePictureWithNotes(decoderFor(path), source);
}

} // namespace pelvaro::picture
