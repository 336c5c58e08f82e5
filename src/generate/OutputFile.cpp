/*
 * Replaces a file in one step: the target is checked, a temporary file is filled beside it, and a
 * rename puts that in its place, so the old content stays until the new is complete. The helpers
 * report an errno, which becomes a FileError naming the target path, not the temporary one. The
 * counter for temporary names is shared between calls and atomic, so concurrent calls draw
 * different numbers.
 */
#include "generate/OutputFile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <vector>

namespace pelvaro::generate {

std::string createErrorText(const std::string& path, int error) {
    // The closing space has a lower code than ".", so errorBoxText adds no full stop to this text.
    return "ファイル " + path + " を作成できません。 " + std::strerror(error) + " ";
}

std::string writeErrorText(const std::string& path, int error) {
    return "ファイル " + path + " に書き込めません。 " + std::strerror(error) + " ";
}

namespace {

// Writes every piece, resuming after short writes. Returns 0 or the errno.
int writeAll(int fd, FilePieces pieces) {
    std::vector<iovec> vectors;
    vectors.reserve(pieces.size());
    // Empty pieces are dropped: a writev of nothing but empty pieces would return 0, which is
    // taken as EIO below.
    for (const auto& piece : pieces)
        if (!piece.empty())
            vectors.push_back({const_cast<std::uint8_t*>(piece.data()), piece.size()});
    std::size_t next = 0;
    while (next < vectors.size()) {
        const int count = int(std::min<std::size_t>(vectors.size() - next, IOV_MAX));
        const ssize_t written = ::writev(fd, vectors.data() + next, count);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (written == 0)
            return EIO;
        // Pass the pieces that went out whole, then move into the one cut short. With pieces of 10
        // and 20 bytes and 15 written, the first is passed, left is 5, and the second resumes at
        // byte 5 with 15 to go.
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

// Creates a temporary file next to `path`, readable and writable as a plain
// create would make it. Returns the descriptor, or -1 with errno set.
int createTemporary(const std::string& path, std::string& temporary) {
    static std::atomic<unsigned> counter{0};
    const std::size_t slash = path.find_last_of('/');
    const std::string folder =
        slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = folder + ".pelvaro-" + std::to_string(::getpid()) + "-" +
                    std::to_string(counter.fetch_add(1)) + ".tmp";
        // O_EXCL makes open fail on a name already in use, so no other file is overwritten. Only
        // that failure tries the next number; after the last attempt errno is still EEXIST.
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

} // namespace

void writeFileAtomically(const std::string& path, FilePieces pieces) {
    if (const std::size_t nul = path.find('\0'); nul != std::string::npos) {
        // Shown, not used: a NUL would cut the message short.
        std::string shown = path;
        for (std::size_t at = nul; at != std::string::npos; at = shown.find('\0', at))
            shown.replace(at, 1, "\\0");
        throw FileError(createErrorText(shown, EINVAL));
    }

    std::optional<mode_t> keepMode;
    struct stat existing {};
    if (::lstat(path.c_str(), &existing) == 0) {
        if (S_ISDIR(existing.st_mode))
            throw FileError(createErrorText(path, EISDIR));
        // Root may write anything; the write bits still say the file is read-only.
        if (S_ISREG(existing.st_mode) &&
            ((existing.st_mode & 0222) == 0 || ::access(path.c_str(), W_OK) != 0))
            throw FileError(createErrorText(path, EACCES));
        if (S_ISREG(existing.st_mode))
            keepMode = existing.st_mode & 07777;
    } else if (errno != ENOENT) {
        throw FileError(createErrorText(path, errno));
    }

    std::string temporary;
    const int fd = createTemporary(path, temporary);
    if (fd < 0)
        throw FileError(createErrorText(path, errno));

    int error = writeAll(fd, pieces);
    // The umask limits the 0666 given to open but not fchmod. Setting the mode before the rename
    // means the target does not appear with a different one first.
    if (error == 0 && keepMode && ::fchmod(fd, *keepMode) != 0)
        error = errno;
    // close can report a write error that came late; an earlier error takes precedence.
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error != 0) {
        ::unlink(temporary.c_str());
        throw FileError(writeErrorText(path, error));
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        // Saved first, because unlink may change errno.
        error = errno;
        ::unlink(temporary.c_str());
        throw FileError(createErrorText(path, error));
    }
}

} // namespace pelvaro::generate
