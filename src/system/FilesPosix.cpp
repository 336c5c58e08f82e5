/*
 * Implements the file and folder operations on POSIX, looking names up relative to an open folder
 * descriptor, so that a folder renamed while open is still the one used. openFolder and
 * openFolderWithoutLinks give a Folder, fdOf turns it into what the *at calls take, and openAt
 * makes the File that the reading, writing and seeking functions then use. Functions that report
 * failure do so with a SystemError, returned or left in `error`, and it must be built before
 * another system call changes errno. Sequential reads and writes share the descriptor's position,
 * while the calls that take an offset to read or write leave it alone.
 */
#include "system/Files.h"

#include "system/ErrorPosix.h"
#include "system/Paths.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#if __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#include <sys/syscall.h>
#endif
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/uio.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace pelvaro::system {

namespace {

// The current folder has no descriptor: AT_FDCWD makes each call start from the working directory
// of that moment, so a chdir in between changes what it means.
int fdOf(const Folder& folder) {
    return folder.isCurrent() ? AT_FDCWD : folder.handle().native();
}

// A NUL would cut the name short: such a name is never used.
bool hasNul(const std::string& name) {
    // The search covers the string's whole size: "a\0b" is caught here, where a system call given
    // c_str() would act on "a".
    return name.find('\0') != std::string::npos;
}

// Link can come out only when `st` was filled without following links; otherwise `st` describes
// the link's target.
EntryInfo infoFrom(const struct stat& st) {
    EntryInfo info;
    info.type = S_ISREG(st.st_mode)   ? EntryType::Regular
                : S_ISDIR(st.st_mode) ? EntryType::Folder
                : S_ISLNK(st.st_mode) ? EntryType::Link
                                      : EntryType::Other;
    // An inode number is unique only within its file system, so the device belongs to the
    // identity.
    info.identity = {std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)};
    info.size = std::uint64_t(st.st_size);
    // Drops the file type bits but keeps setuid, setgid and sticky: 0100644 becomes 0644.
    info.mode = std::uint32_t(st.st_mode & 07777);
    info.owner = std::uint32_t(st.st_uid);
    info.group = std::uint32_t(st.st_gid);
    return info;
}

// What a stat call that returned `result` into `st` tells.
EntryInfo infoOrError(int result, const struct stat& st, SystemError& error) {
    // Callers make the stat call in the argument list; `st` is a reference, so it is filled by the
    // time this body runs, whatever the order of the arguments.
    if (result != 0) {
        error = lastError();
        return {};
    }
    error = {};
    return infoFrom(st);
}

File openAt(const Folder& folder, const std::string& name, int flags, SystemError& error) {
    if (hasNul(name)) {
        error = errnoError(EINVAL);
        return File();
    }
    // The mode counts only with O_CREAT: a new file starts out open to its owner alone. O_CLOEXEC
    // keeps the descriptor from programs started later.
    const int fd = ::openat(fdOf(folder), name.c_str(), flags | O_CLOEXEC, 0600);
    error = fd < 0 ? lastError() : SystemError{};
    return File(fd);
}

// Writes every byte `vectors` point to, at `offset`, or at the position where
// `offset` is -1.
SystemError writeVectors(int fd, std::span<iovec> vectors, off_t offset) {
    // Uses `vectors` up: after a partial write the entries themselves are moved forward. With
    // pieces of 4 and 6 bytes and 7 written, the first is passed, 3 bytes are left over, and the
    // second then starts 3 bytes in with 3 to go.
    std::size_t next = 0;
    while (next < vectors.size()) {
        // More than IOV_MAX vectors in one call would fail with EINVAL, so longer lists go out in
        // batches.
        const int count = int(std::min<std::size_t>(vectors.size() - next, IOV_MAX));
        const ssize_t written = offset < 0 ? ::writev(fd, vectors.data() + next, count)
                                           : ::pwritev(fd, vectors.data() + next, count, offset);
        if (written < 0) {
            // Interrupted before anything was written: the same vectors are tried again.
            if (errno == EINTR)
                continue;
            return lastError();
        }
        // No progress and no error would repeat for ever, so it ends as an I/O error.
        if (written == 0)
            return errnoError(EIO);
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
    return {};
}

} // namespace

SystemError File::close() {
    if (native_ < 0)
        return {};
    // Marked closed before the result is known: after a failed close the number may already belong
    // to another file, and closing it again would hit that one.
    const int result = ::close(std::exchange(native_, kClosed));
    return result == 0 ? SystemError{} : lastError();
}

const Folder& currentFolder() {
    static const Folder current;
    return current;
}

Folder openFolder(const Folder& from, const std::string& path, SystemError& error) {
    Folder folder;
    // Opened to be looked in and written in, not read: a folder we may not list
    // still takes files.
    folder.handle_ = openAt(from, path, O_PATH | O_DIRECTORY, error);
    // A closed handle never leaves here without an error, so testing `error` is enough.
    if (!error && !folder.handle_.isOpen())
        error = errnoError(EBADF);
    return folder;
}

namespace {

// The path one part at a time, each opened without following a link: for a
// kernel without openat2, and to tell which part is the link.
File openPartByPart(const Folder& from, const std::string& path, SystemError& error,
                    std::string& link) {
    // The folder reached so far; until one is open, a step starts at `from`. An absolute path
    // opens the root first, or "/a" would be looked up as "a" in `from`.
    File reached;
    if (path.starts_with('/') &&
        !(reached = openAt(from, "/", O_PATH | O_DIRECTORY, error)).isOpen())
        return File();
    for (const PathStep& step : stepsOf(path)) {
        const int here = reached.isOpen() ? reached.native() : fdOf(from);
        // O_NOFOLLOW guards only the last part of a path, which is why each open gets a single
        // part.
        const int fd =
            ::openat(here, step.name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            reached = File(fd);
            continue;
        }
        // Kept before fstatat below can overwrite errno; it stands unless the part proves to be a
        // link.
        error = lastError();
        // A link, not followed, gives ENOTDIR; which it is only names it.
        struct stat st {};
        if (::fstatat(here, step.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(st.st_mode)) {
            // The path up to and including the link: for "a/b/c" with b the link and step.end 3,
            // "a/b".
            link = path.substr(0, step.end);
            error = errnoError(ELOOP);
        }
        return File();
    }
    // No step was taken and the path is not absolute, as with an empty one: the result is `from`
    // itself, opened anew.
    if (!reached.isOpen())
        return openAt(from, ".", O_PATH | O_DIRECTORY, error);
    error = {};
    return reached;
}

} // namespace

Folder openFolderWithoutLinks(const Folder& from, const std::string& path, SystemError& error,
                              std::string& link) {
    // Cleared first, so a name in it afterwards means that a link was refused.
    link.clear();
    if (hasNul(path)) {
        error = errnoError(EINVAL);
        return Folder();
    }
#ifdef SYS_openat2
    // Zeroed as a whole: openat2 refuses a nonzero mode when no file is to be created.
    open_how how{};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    // Refuses a link in any part of the path, in one call, where O_NOFOLLOW would look at the last
    // part only.
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const long fd =
        ::syscall(SYS_openat2, fdOf(from), path.empty() ? "." : path.c_str(), &how, sizeof how);
    if (fd >= 0) {
        Folder folder;
        folder.handle_ = File(int(fd));
        error = {};
        return folder;
    }
    // ELOOP: a link, to be named part by part; the others: no openat2 here.
    if (errno != ELOOP && errno != ENOSYS && errno != EPERM && errno != E2BIG) {
        error = lastError();
        return Folder();
    }
#endif
    Folder folder;
    // The walk looks at the folders afresh, so it can still succeed if the link was replaced by a
    // folder since openat2 met it.
    folder.handle_ = openPartByPart(from, path, error, link);
    return folder;
}

// With `followLinks` a link whose target is gone is an error; without it the link itself is
// described.
EntryInfo entryInfo(const Folder& folder, const std::string& name, bool followLinks,
                    SystemError& error) {
    if (hasNul(name)) {
        error = errnoError(EINVAL);
        return {};
    }
    struct stat st {};
    return infoOrError(
        ::fstatat(fdOf(folder), name.c_str(), &st, followLinks ? 0 : AT_SYMLINK_NOFOLLOW), st,
        error);
}

EntryInfo fileInfo(const File& file, SystemError& error) {
    struct stat st {};
    return infoOrError(::fstat(file.native(), &st), st, error);
}

EntryInfo folderInfo(const Folder& folder, SystemError& error) {
    // Asked through "." because the current folder has no handle to give to fstat.
    return entryInfo(folder, ".", true, error);
}

long nameLimit(const Folder& folder) {
    const long limit = folder.isCurrent() ? ::pathconf(".", _PC_NAME_MAX)
                                          : ::fpathconf(folder.handle().native(), _PC_NAME_MAX);
    // -1 means either a failure or no fixed limit; both fall back to NAME_MAX.
    return limit > 0 ? limit : NAME_MAX;
}

std::size_t nameLength(std::string_view name) {
    // In bytes, as POSIX limits count them: "é" in UTF-8 is 2.
    return name.size();
}

std::size_t pathLimit() {
    return PATH_MAX;
}

File openForReading(const Folder& folder, const std::string& name, SystemError& error) {
    // Non-blocking, so a FIFO with no writer or a device cannot hang the open.
    File file = openAt(folder, name, O_RDONLY | O_NONBLOCK | O_NOCTTY, error);
    if (error)
        return file;
    // The type is asked of the open file, not of the name, so what was checked is what will be
    // read even if the name is replaced meanwhile.
    const EntryInfo info = fileInfo(file, error);
    if (error)
        return File();
    // Opening a folder with O_RDONLY succeeds, so it has to be refused here.
    if (info.type == EntryType::Folder) {
        error = errnoError(EISDIR);
        return File();
    }
    if (info.type != EntryType::Regular) {
        error = errorOfKind(ErrorKind::NotRegular);
        return File();
    }
    // Non-blocking mode was for the open only; the other status flags are kept.
    const int flags = ::fcntl(file.native(), F_GETFL);
    if (flags < 0 || ::fcntl(file.native(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        error = lastError();
        return File();
    }
    return file;
}

File createNew(const Folder& folder, const std::string& name, bool alsoRead, SystemError& error) {
    // O_EXCL makes an existing name fail with EEXIST, even a link that leads nowhere, so nothing
    // already there is opened or changed.
    return openAt(folder, name, (alsoRead ? O_RDWR : O_WRONLY) | O_CREAT | O_EXCL, error);
}

File openForWriting(const Folder& folder, const std::string& name, bool alsoRead,
                    SystemError& error) {
    // Neither creates nor truncates: a missing name is an error, and old contents stay until
    // overwritten or cut with truncateTo. A link as the last part fails with ELOOP.
    File file = openAt(folder, name,
                       (alsoRead ? O_RDWR : O_WRONLY) | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, error);
    if (error)
        return file;
    const EntryInfo info = fileInfo(file, error);
    if (error)
        return File();
    if (info.type != EntryType::Regular) {
        error = errorOfKind(ErrorKind::NotRegular);
        return File();
    }
    return file;
}

File openToLook(const Folder& folder, const std::string& name, SystemError& error) {
    // No check of the type follows, unlike in openForReading: a folder or a FIFO can come back,
    // and the descriptor stays non-blocking.
    return openAt(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, error);
}

File duplicate(const File& file, SystemError& error) {
    // The copy shares position and status flags with the original: a read or seek through one
    // moves the other. Closing one leaves the other open.
    const int fd = ::fcntl(file.native(), F_DUPFD_CLOEXEC, 0);
    error = fd < 0 ? lastError() : SystemError{};
    return File(fd);
}

std::size_t readSome(const File& file, void* into, std::size_t size, SystemError& error) {
    return readHandle(file.native(), into, size, error);
}

bool refusesWindowsCharacters(const Folder& folder) {
    struct statfs info {};
    const int handle = folder.isCurrent() ? -1 : folder.handle().native();
    // A file system that cannot be asked counts as one that takes these characters.
    if ((handle >= 0 ? ::fstatfs(handle, &info) : ::statfs(".", &info)) != 0)
        return false;
    // By their statfs() magic.
    switch (static_cast<unsigned long>(info.f_type)) {
    case 0x4d44UL:     // FAT (msdos, vfat)
    case 0x2011BAB0UL: // exFAT
    case 0x5346544eUL: // NTFS (ntfs, ntfs3)
    case 0xFF534D42UL: // CIFS
    case 0xFE534D42UL: // SMB2
    case 0x517BUL:     // SMB
        return true;
    default:
        return false;
    }
}

std::size_t readSomeAt(const File& file, void* into, std::size_t size, std::uint64_t offset,
                       SystemError& error) {
    // Pieces of at most 1 GiB: what one read takes everywhere.
    size = std::min<std::size_t>(size, std::size_t{1} << 30);
    // pread leaves the position alone. It may give fewer bytes than asked for; 0 for a nonzero
    // size is the end of the file.
    for (;;) {
        const ssize_t n = ::pread(file.native(), into, size, off_t(offset));
        if (n >= 0) {
            error = {};
            return std::size_t(n);
        }
        if (errno != EINTR) {
            error = lastError();
            return 0;
        }
    }
}

std::uint64_t dataFrom(const File& file, std::uint64_t offset) {
    // This moves the file's position when it succeeds, so a sequential read or write afterwards
    // needs seekTo first. For a file whose first 4096 bytes are a hole, asking from 0 gives 4096;
    // UINT64_MAX says that no data follows.
    const off_t data = ::lseek(file.native(), off_t(offset), SEEK_DATA);
    if (data >= 0)
        return std::uint64_t(data);
    // ENXIO: nothing but a hole from there on; a file system that cannot tell says EINVAL.
    return errno == ENXIO ? UINT64_MAX : offset;
}

SystemError seekTo(const File& file, std::uint64_t offset) {
    return ::lseek(file.native(), off_t(offset), SEEK_SET) < 0 ? lastError() : SystemError{};
}

std::uint64_t positionOf(const File& file, SystemError& error) {
    // A seek by 0 only reports the position; a pipe has none and fails with ESPIPE.
    const off_t at = ::lseek(file.native(), 0, SEEK_CUR);
    if (at < 0) {
        error = lastError();
        return 0;
    }
    error = {};
    return std::uint64_t(at);
}

SystemError writeAll(const File& file, FilePieces pieces) {
    std::vector<iovec> vectors;
    vectors.reserve(pieces.size());
    // Empty pieces are left out: a batch of them alone would write 0 bytes, which writeVectors
    // takes for a failure. The const_cast is there because iovec has no const form; writing only
    // reads the bytes.
    for (const auto& piece : pieces)
        if (!piece.empty())
            vectors.push_back({const_cast<std::uint8_t*>(piece.data()), piece.size()});
    return writeVectors(file.native(), vectors, -1);
}

SystemError writeAllAt(const File& file, std::span<const std::uint8_t> bytes,
                       std::uint64_t offset) {
    iovec vector{const_cast<std::uint8_t*>(bytes.data()), bytes.size()};
    // `offset` must fit in off_t: a negative value would make writeVectors write at the current
    // position instead.
    return writeVectors(file.native(), std::span(&vector, 1), off_t(offset));
}

SystemError truncateTo(const File& file, std::uint64_t size) {
    // Growing a file this way fills the new part with zeros. The position does not move, even when
    // it ends up past the end.
    return ::ftruncate(file.native(), off_t(size)) == 0 ? SystemError{} : lastError();
}

SystemError renameEntry(const Folder& fromFolder, const std::string& from, const Folder& toFolder,
                        const std::string& to) {
    if (hasNul(from) || hasNul(to))
        return errnoError(EINVAL);
    // Replaces an existing `to` in one step, so others see either the old file or the new one.
    // Between file systems it fails with EXDEV; nothing is copied.
    return ::renameat(fdOf(fromFolder), from.c_str(), fdOf(toFolder), to.c_str()) == 0
               ? SystemError{}
               : lastError();
}

SystemError removeEntry(const Folder& folder, const std::string& name) {
    if (hasNul(name))
        return errnoError(EINVAL);
    // Without AT_REMOVEDIR a folder is refused. A link is removed itself, not its target, and a
    // file still open keeps its data until the last descriptor closes.
    return ::unlinkat(fdOf(folder), name.c_str(), 0) == 0 ? SystemError{} : lastError();
}

// Takes a raw handle and a C string and calls nothing but unlinkat, which is async-signal-safe: no
// allocation, no lock, and the result is dropped.
void removeEntryNow(NativeHandle folder, const char* name) noexcept {
    ::unlinkat(folder < 0 ? AT_FDCWD : folder, name, 0);
}

SystemError checkWritable(const Folder& folder, const std::string& name) {
    if (hasNul(name))
        return errnoError(EINVAL);
    // AT_EACCESS checks with the effective user and group, as an open would; the default is the
    // real ones. The answer holds only for this moment.
    return ::faccessat(fdOf(folder), name.c_str(), W_OK, AT_EACCESS) == 0 ? SystemError{}
                                                                          : lastError();
}

SystemError forEachEntry(const Folder& folder, const std::function<void(std::string_view)>& each) {
    // The folder handle may not read: a listing needs its own.
    const int fd = ::openat(fdOf(folder), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return lastError();
    // On success the stream owns `fd`, and closedir closes both; on failure `fd` is still ours to
    // close.
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        // Taken before close, which may change errno.
        const SystemError error = lastError();
        ::close(fd);
        return error;
    }
    // `name` points into readdir's own buffer, which the next call may overwrite: `each` must copy
    // what it wants to keep.
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            each(name);
    }
    ::closedir(dir);
    return {};
}

NativeHandle streamHandle(Stream stream) {
    return stream == Stream::Input    ? STDIN_FILENO
           : stream == Stream::Output ? STDOUT_FILENO
                                      : STDERR_FILENO;
}

EntryInfo streamInfo(Stream stream, SystemError& error) {
    struct stat st {};
    return infoOrError(::fstat(streamHandle(stream), &st), st, error);
}

bool isTerminal(Stream stream) {
    return ::isatty(streamHandle(stream)) == 1;
}

std::size_t readHandle(NativeHandle handle, void* into, std::size_t size, SystemError& error) {
    // Repeats only when a signal came before any byte. A short count is normal; 0 for a nonzero
    // size means the end.
    for (;;) {
        const ssize_t n = ::read(handle, into, size);
        if (n >= 0) {
            error = {};
            return std::size_t(n);
        }
        if (errno != EINTR) {
            error = lastError();
            return 0;
        }
    }
}

bool openClosedStreams() {
    bool inputWasClosed = false;
    // In rising order, because open gives the lowest free number: with 0 closed, it normally lands
    // on 0 itself. Left closed, the number would go to the next file opened, and output meant for
    // a stream could end up in that file.
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        // Only EBADF means closed.
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        if (fd == STDIN_FILENO)
            inputWasClosed = true;
        const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        // Landed on another number: it is copied to the one wanted and the spare is closed.
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
    return inputWasClosed;
}

void splitPath(const std::string& path, std::string& folder, std::string& leaf) {
    // "a/b/c" gives "a/b" and "c"; "a/" gives "a" and an empty leaf; "c" gives an empty folder and
    // "c".
    const std::size_t slash = path.find_last_of(pathSeparators());
    if (slash == std::string::npos) {
        folder.clear();
        leaf = path;
        return;
    }
    // For "/c" the part before the slash is empty, which would read as no folder at all, so the
    // root is kept as "/".
    folder = slash == 0 ? "/" : path.substr(0, slash);
    leaf = path.substr(slash + 1);
}

} // namespace pelvaro::system
