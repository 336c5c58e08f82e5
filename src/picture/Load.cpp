#include "picture/Load.h"

#include "picture/Bmp.h"
#include "picture/Jpeg.h"
#include "picture/PictureError.h"
#include "picture/Png.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pelvaro::picture {

namespace {

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

constexpr const char* kNotARegularFile = "通常のファイルではありません";
constexpr const char* kFileTooLarge = "ファイルが大きすぎます";

// Closes the descriptor however the read ends.
struct FileDescriptor {
    int fd;
    ~FileDescriptor() {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

std::string_view extensionOf(std::string_view path) {
    const std::size_t slash = path.find_last_of('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.find_last_of('.');
    return dot == std::string_view::npos ? std::string_view{} : name.substr(dot);
}

Decoder decoderFor(std::string_view path) {
    const std::string_view ext = extensionOf(path);
    if (equalsIgnoringAsciiCase(ext, ".jpg") || equalsIgnoringAsciiCase(ext, ".jpeg"))
        return Decoder::Jpeg;
    if (equalsIgnoringAsciiCase(ext, ".png"))
        return Decoder::Png;
    return Decoder::Bmp;
}

std::vector<std::uint8_t> readWholeFile(const std::string& path) {
    auto fail = [&path](const std::string& reason) -> std::vector<std::uint8_t> {
        throw PictureError(openErrorText(path, reason), PictureFault::CannotOpen);
    };
    // Non-blocking, so a FIFO with no writer or a device cannot hang the open.
    FileDescriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    if (file.fd < 0)
        return fail(std::strerror(errno));
    struct stat info {};
    if (::fstat(file.fd, &info) != 0)
        return fail(std::strerror(errno));
    if (S_ISDIR(info.st_mode))
        return fail(std::strerror(EISDIR));
    if (!S_ISREG(info.st_mode))
        return fail(kNotARegularFile);
    if (std::uint64_t(info.st_size) > kMaxInputFileBytes)
        return fail(kFileTooLarge);
    const int flags = ::fcntl(file.fd, F_GETFL);
    if (flags < 0 || ::fcntl(file.fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return fail(std::strerror(errno));

    std::vector<std::uint8_t> bytes;
    bytes.reserve(static_cast<std::size_t>(info.st_size));
    std::uint8_t chunk[1 << 16];
    for (;;) {
        const ssize_t n = ::read(file.fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw PictureError(kStreamReadError, PictureFault::ReadFailed);
        }
        if (n == 0)
            break;
        // A file that grows while it is read is still held to the bound.
        if (bytes.size() + std::size_t(n) > kMaxInputFileBytes)
            return fail(kFileTooLarge);
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    return bytes;
}

Bitmap decodePicture(Decoder decoder, const std::vector<std::uint8_t>& bytes) {
    switch (decoder) {
    case Decoder::Jpeg:
        return readJpeg(bytes);
    case Decoder::Png:
        return readPng(bytes);
    case Decoder::Bmp:
        break;
    }
    return readBmp(bytes);
}

Bitmap loadPicture(const std::string& path) {
    return decodePicture(decoderFor(path), readWholeFile(path));
}

LoadResult decodePictureFile(Decoder decoder, const std::vector<std::uint8_t>& bytes) {
    LoadResult result;
    if (decoder == Decoder::Jpeg)
        result.picture = readJpeg(bytes, &result.endedEarly);
    else
        result.picture = decodePicture(decoder, bytes);
    return result;
}

LoadResult loadPictureFile(const std::string& path) {
    return decodePictureFile(decoderFor(path), readWholeFile(path));
}

} // namespace pelvaro::picture
