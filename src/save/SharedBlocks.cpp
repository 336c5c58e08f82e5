#include "save/SharedBlocks.h"

#include "save/TemporaryFiles.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <vector>

#ifdef __linux__
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif

namespace pelvaro::save {

namespace {

// Writes every byte that `vectors` point to, resuming after short writes and
// EINTR: at `offset`, or at the descriptor's position where `offset` is -1.
// Returns 0 or the errno.
int writeFully(int fd, std::span<iovec> vectors, off_t offset) {
    std::size_t next = 0;
    while (next < vectors.size()) {
        const int count = int(std::min<std::size_t>(vectors.size() - next, IOV_MAX));
        const ssize_t written = offset < 0 ? ::writev(fd, vectors.data() + next, count)
                                           : ::pwritev(fd, vectors.data() + next, count, offset);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (written == 0)
            return EIO;
        if (offset >= 0)
            offset += written;
        std::size_t left = std::size_t(written);
        while (next < vectors.size() && left >= vectors[next].iov_len)
            left -= vectors[next++].iov_len;
        if (left > 0) {
            vectors[next].iov_base = static_cast<char*>(vectors[next].iov_base) + left;
            vectors[next].iov_len -= left;
        }
    }
    return 0;
}

// Collects bytes to write and writes them with as few calls as it can.
class PlainWriter {
public:
    explicit PlainWriter(int fd) : fd_(fd) {}

    void add(const std::uint8_t* data, std::size_t size) {
        if (size > 0)
            vectors_.push_back({const_cast<std::uint8_t*>(data), size});
    }

    // Writes everything collected. Returns 0 or the errno.
    int flush() {
        const int error = writeFully(fd_, vectors_, -1);
        vectors_.clear();
        return error;
    }

private:
    int fd_;
    std::vector<iovec> vectors_;
};

#ifdef __linux__
// Errors that say this file system (or this pair of files) does not clone, as
// opposed to a failure that writing would meet as well.
bool cloneRefused(int error) {
    switch (error) {
    case EOPNOTSUPP:
#if ENOTSUP != EOPNOTSUPP
    case ENOTSUP:
#endif
    case EXDEV:
    case EINVAL:
    case ENOTTY:
    case ENOSYS:
    case EPERM:
    case EBADF:
    case ETXTBSY:
        return true;
    default:
        return false;
    }
}

// Clones `length` bytes; offsets and length are whole blocks. Returns 0 or the errno.
int cloneRange(int source, std::uint64_t from, std::uint64_t length, int target, std::uint64_t to) {
    file_clone_range range{};
    range.src_fd = source;
    range.src_offset = from;
    range.src_length = length;
    range.dest_offset = to;
    while (::ioctl(target, FICLONERANGE, &range) != 0) {
        if (errno != EINTR)
            return errno;
    }
    return 0;
}

int writeAllAt(int fd, std::span<const std::uint8_t> bytes, off_t offset) {
    iovec vector{const_cast<std::uint8_t*>(bytes.data()), bytes.size()};
    return writeFully(fd, std::span(&vector, 1), offset);
}
#endif

} // namespace

SharedTemplate::SharedTemplate(std::string folder, std::span<const std::uint8_t> bytes)
    : folder_(std::move(folder)), bytes_(bytes) {
    // Nothing to share below one whole block.
    if (bytes_.size() < kShareBlock)
        refuse();
}

SharedTemplate::~SharedTemplate() {
    if (const int fd = fd_.exchange(-1); fd >= 0)
        ::close(fd);
    removeFile();
}

void SharedTemplate::removeFile() noexcept {
    if (const char* path = created_.exchange(nullptr))
        ::unlink(path);
    unregisterTemporary(handle_);
    handle_ = -1;
}

void SharedTemplate::counted(std::uint64_t bytes) noexcept {
    clones_.fetch_add(1);
    clonedBytes_.fetch_add(bytes);
}

int SharedTemplate::sourceFd() {
    if (refused_.load())
        return -1;
    if (const int fd = fd_.load(); fd >= 0)
        return fd;
    std::lock_guard lock(mutex_);
    if (refused_.load())
        return -1;
    if (const int fd = fd_.load(); fd >= 0)
        return fd;
#ifdef __linux__
    // A temporary file like every other, so an interrupt removes it too and a
    // later run's sweep removes one left by a killed process.
    installInterruptCleanup();
    const int fd = createTemporary(folder_, O_RDWR, path_, handle_);
    if (fd < 0) {
        refuse();
        return -1;
    }
    created_.store(path_.c_str());
    // The probe clones the first block onto the second of the template itself,
    // so a file system that cannot clone costs one block, not a whole file.
    // Any failure here only turns sharing off: the files are written in full,
    // and a real write fault shows there.
    const bool ready = writeAllAt(fd, bytes_.first(kShareBlock), 0) == 0 &&
                       cloneRange(fd, 0, kShareBlock, fd, kShareBlock) == 0 &&
                       ::ftruncate(fd, off_t(kShareBlock)) == 0 &&
                       writeAllAt(fd, bytes_.subspan(kShareBlock), kShareBlock) == 0;
    // Reopened, and the writer closed: the close lets XFS trim the blocks it
    // reserved past the end while the file grew, which would otherwise stay for
    // the run. The same file, or none; the new descriptor takes up the lock
    // before the writer lets go of its own.
    int source = ready ? ::open(path_.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC) : -1;
    struct stat written {
    }, reopened{};
    if (source >= 0 && (::fstat(fd, &written) != 0 || ::fstat(source, &reopened) != 0 ||
                        written.st_dev != reopened.st_dev || written.st_ino != reopened.st_ino ||
                        holdTemporary(source, 1) != 0)) {
        ::close(source);
        source = -1;
    }
    ::close(fd);
    if (source < 0) {
        removeFile();
        refuse();
        return -1;
    }
    fd_.store(source);
    return source;
#else
    refuse();
    return -1;
#endif
}

int writePiecesSharing(int fd, FilePieces pieces, SharedTemplate* shared) {
    PlainWriter out(fd);
#ifdef __linux__
    std::uint64_t offset = 0;
    if (shared && shared->cloning()) {
        const off_t start = ::lseek(fd, 0, SEEK_CUR);
        if (start < 0)
            shared = nullptr;
        else
            offset = std::uint64_t(start);
    } else {
        shared = nullptr;
    }
    const auto base = shared ? reinterpret_cast<std::uintptr_t>(shared->bytes().data()) : 0;
    const std::size_t templateSize = shared ? shared->bytes().size() : 0;
    constexpr std::size_t kNotInTemplate = SIZE_MAX;
    // The piece's offset in the template, or kNotInTemplate.
    const auto templateOffset = [&](std::span<const std::uint8_t> piece) {
        const auto at = reinterpret_cast<std::uintptr_t>(piece.data());
        if (!shared || piece.empty() || at < base || at - base > templateSize ||
            piece.size() > templateSize - (at - base))
            return kNotInTemplate;
        return std::size_t(at - base);
    };

    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const std::size_t from = templateOffset(pieces[i]);
        if (from == kNotInTemplate) {
            out.add(pieces[i].data(), pieces[i].size());
            offset += pieces[i].size();
            continue;
        }
        // The run of pieces that continue one another in the template.
        std::size_t length = pieces[i].size();
        while (i + 1 < pieces.size() &&
               (pieces[i + 1].empty() || templateOffset(pieces[i + 1]) == from + length)) {
            length += pieces[++i].size();
        }
        const std::uint8_t* bytes = shared->bytes().data() + from;
        const std::uint64_t end = offset + length;
        const std::uint64_t cloneBegin = (offset + kShareBlock - 1) / kShareBlock * kShareBlock;
        const std::uint64_t cloneEnd = end / kShareBlock * kShareBlock;
        const bool aligned = (offset - from) % kShareBlock == 0;
        // Bytes from `written` on are still to be queued.
        std::uint64_t written = offset;
        if (aligned && cloneBegin < cloneEnd && shared->cloning()) {
            out.add(bytes, std::size_t(cloneBegin - offset));
            written = cloneBegin;
            if (const int error = out.flush())
                return error;
            if (const int source = shared->sourceFd(); source >= 0) {
                const std::uint64_t cloneLength = cloneEnd - cloneBegin;
                const int error =
                    cloneRange(source, from + (cloneBegin - offset), cloneLength, fd, cloneBegin);
                if (error == 0) {
                    if (::lseek(fd, off_t(cloneEnd), SEEK_SET) < 0)
                        return errno;
                    shared->counted(cloneLength);
                    written = cloneEnd;
                } else if (cloneRefused(error)) {
                    shared->refuse();
                } else {
                    return error;
                }
            }
        }
        out.add(bytes + (written - offset), std::size_t(end - written));
        offset = end;
    }
#else
    (void)shared;
    for (const auto& piece : pieces)
        out.add(piece.data(), piece.size());
#endif
    return out.flush();
}

} // namespace pelvaro::save
