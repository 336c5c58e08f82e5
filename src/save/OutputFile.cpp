#include "save/OutputFile.h"

#include "save/FileRights.h"
#include "save/SharedBlocks.h"
#include "save/TemporaryFiles.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace pelvaro::save {

std::string createErrorText(const std::string& path, int error) {
    return "ファイル " + path + " を作成できません。 " + std::strerror(error) + " ";
}

std::string writeErrorText(const std::string& path, int error) {
    return "ファイル " + path + " に書き込めません。 " + std::strerror(error) + " ";
}

namespace {

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Leftovers are looked for once per folder and process.
void removeStaleTemporariesOnce(const std::string& folder) {
    static std::mutex mutex;
    static std::set<std::string> seen;
    {
        std::lock_guard lock(mutex);
        if (!seen.insert(folder).second)
            return;
    }
    removeStaleTemporaries(folder);
}

// Writes over the existing file itself, for when the folder refuses new files
// or a new file could not keep the old one's owner. Not atomic: a fault
// part-way leaves the file damaged, and is reported.
void overwriteInPlace(const std::string& path, FilePieces pieces) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw FileError(createErrorText(path, errno));
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        const int error = S_ISREG(opened.st_mode) ? errno : EINVAL;
        ::close(fd);
        throw FileError(createErrorText(path, error));
    }
    // Root opens a read-only file for writing all the same; its bits still refuse.
    if ((opened.st_mode & 0222) == 0) {
        ::close(fd);
        throw FileError(createErrorText(path, EACCES));
    }
    off_t total = 0;
    for (const auto& piece : pieces)
        total += off_t(piece.size());
    // Written over the old bytes, then cut: rewriting blocks the file already
    // has needs no free space.
    int error = writePiecesSharing(fd, pieces, nullptr);
    if (error == 0 && ::ftruncate(fd, total) != 0)
        error = errno;
    // Root's writes keep set-uid and set-gid bits; new contents never get them.
    if (error == 0 && (opened.st_mode & 07000) != 0)
        ::fchmod(fd, opened.st_mode & 0777);
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error != 0)
        throw FileError(writeErrorText(path, error));
}

// The temporary file on every way out of the safe write: removed unless it was
// renamed into place, and held under its lock until then.
class Temporary {
public:
    explicit Temporary(const std::string& folder) : folder_(folder == "/" ? "/" : folder + "/") {}
    ~Temporary() {
        if (created_ && !renamed_)
            ::unlink(path_.c_str());
        if (fd_ >= 0)
            ::close(fd_);
        if (held_ >= 0)
            ::close(held_);
        unregisterTemporary(handle_);
    }
    Temporary(const Temporary&) = delete;
    Temporary& operator=(const Temporary&) = delete;

    // Creates the file, readable and writable by its owner only until it is
    // complete. Returns false with errno set.
    bool create() {
        fd_ = createTemporary(folder_, O_WRONLY, path_, handle_);
        return created_ = fd_ >= 0;
    }
    int fd() const { return fd_; }
    // Closes the descriptor and returns its result (where a network file
    // system reports a failed write), while a copy of it keeps the lock, which
    // lives as long as the open file, up to the rename.
    int close() {
        held_ = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
        const int result = ::close(fd_);
        fd_ = -1;
        return result;
    }
    const std::string& path() const { return path_; }
    void renamed() { renamed_ = true; }

private:
    std::string folder_;
    std::string path_;
    int handle_ = -1;
    int fd_ = -1;
    int held_ = -1;
    bool created_ = false;
    bool renamed_ = false;
};

} // namespace

std::string folderErrorText(const std::string& folder, int error) {
    return "フォルダ " + folder + " にファイルを作成できません。 " + std::strerror(error) + " ";
}

void writeFileAtomically(const std::string& path, FilePieces pieces, SharedTemplate* shared) {
    if (const std::size_t nul = path.find('\0'); nul != std::string::npos) {
        // Shown, not used: a NUL would cut the message short.
        std::string shown = path;
        for (std::size_t at = nul; at != std::string::npos; at = shown.find('\0', at))
            shown.replace(at, 1, "\\0");
        throw FileError(createErrorText(shown, EINVAL));
    }
    installInterruptCleanup();
    const std::string folder = folderOf(path);
    removeStaleTemporariesOnce(folder);

    // A symbolic link at `path` is replaced by the file, never followed.
    std::optional<struct stat> existing;
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode))
            throw FileError(createErrorText(path, EISDIR));
        if (S_ISREG(info.st_mode)) {
            // A read-only file is kept, unless every file made here is read-only
            // (umask 0222): then it is an earlier line's or another shard's, and
            // the rename needs no write permission on it.
            const bool unmarked = (info.st_mode & 0222) == 0 && createdFilesAreReadOnly(folder);
            // Root may write anything; the write bits still say the file is read-only.
            if (!unmarked && ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0)
                throw FileError(createErrorText(path, errno));
            if (!unmarked && (info.st_mode & 0222) == 0)
                throw FileError(createErrorText(path, EACCES));
            existing = info;
        }
    } else if (errno != ENOENT) {
        throw FileError(createErrorText(path, errno));
    }

    Temporary temporary(folder);
    if (!temporary.create()) {
        const int error = errno;
        if (error != EACCES && error != EPERM)
            throw FileError(createErrorText(path, error));
        if (!existing)
            throw FileError(folderErrorText(folder, error));
        overwriteInPlace(path, pieces);
        return;
    }
    const int fd = temporary.fd();

    if (existing) {
        struct stat made {};
        if (::fstat(fd, &made) != 0)
            throw FileError(createErrorText(path, errno));
        // A replacement with another owner or group would hand the file to
        // someone else; where we may not keep them, the file is written in place.
        if ((made.st_uid != existing->st_uid || made.st_gid != existing->st_gid) &&
            ::fchown(fd, existing->st_uid, existing->st_gid) != 0) {
            overwriteInPlace(path, pieces);
            return;
        }
    }

    int error = writePiecesSharing(fd, pieces, shared);
    if (error == 0)
        error = existing ? giveReplacedRights(fd, path, *existing) : giveCreatedRights(fd, folder);
    if (temporary.close() != 0 && error == 0)
        error = errno;
    if (error != 0)
        throw FileError(writeErrorText(path, error));
    if (::rename(temporary.path().c_str(), path.c_str()) != 0)
        throw FileError(createErrorText(path, errno));
    temporary.renamed();
}

void probeNewFile(const std::string& path) {
    installInterruptCleanup();
    const std::string folder = folderOf(path);
    Temporary temporary(folder);
    if (temporary.create())
        return;
    const int error = errno;
    struct stat existing {};
    if (::lstat(path.c_str(), &existing) == 0 || errno != ENOENT)
        return;
    // The write's own texts: the folder's refusal, or the file's with the reason.
    if (error == EACCES || error == EPERM)
        throw FileError(folderErrorText(folder, error));
    throw FileError(createErrorText(path, error));
}

} // namespace pelvaro::save
