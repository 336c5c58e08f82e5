// Files and folders through handles. A Folder is an open folder (a directory
// descriptor on POSIX, a directory HANDLE on Windows); names relative to it are
// resolved from the folder itself, so moving or replacing its path afterwards
// changes nothing. Paths and names are bytes on POSIX and UTF-8 on Windows.
// Files are always binary; nothing here translates line ends.
#pragma once

#include "system/Error.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace pelvaro::system {

#ifdef _WIN32
using NativeHandle = void*; // HANDLE
#else
using NativeHandle = int; // file descriptor
#endif

// The bytes of one file, as pieces written in order.
using FilePieces = std::span<const std::span<const std::uint8_t>>;

// Which file a handle or a name is, whatever it is called: device and inode on
// POSIX, volume serial and file index on Windows.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t file = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
    friend auto operator<=>(const FileIdentity&, const FileIdentity&) = default;
};

enum class EntryType { Regular, Folder, Link, Other };

// What a file or a name is. `mode`, `owner` and `group` are POSIX's; on Windows
// `mode` is 0444 for a read-only file and 0666 otherwise.
struct EntryInfo {
    EntryType type = EntryType::Other;
    FileIdentity identity;
    std::uint64_t size = 0;
    std::uint32_t mode = 0; // permission bits with set-uid, set-gid and sticky
    std::uint32_t owner = 0;
    std::uint32_t group = 0;
};

// An open file, closed with the object.
class File {
public:
    File() = default;
    explicit File(NativeHandle native) : native_(native) {}
    File(File&& other) noexcept : native_(std::exchange(other.native_, kClosed)) {}
    File& operator=(File&& other) noexcept {
        if (this != &other) {
            close();
            native_ = std::exchange(other.native_, kClosed);
        }
        return *this;
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File() { close(); }

    bool isOpen() const { return native_ != kClosed; }
    NativeHandle native() const { return native_; }
    // Closes now, returning what the close said (where a network file system
    // tells of a failed write).
    SystemError close();

private:
    NativeHandle native_ = kClosed;
#ifdef _WIN32
    static constexpr NativeHandle kClosed = nullptr;
#else
    static constexpr NativeHandle kClosed = -1;
#endif
};

// An open folder, closed with the object. A default Folder is the process's
// current folder as it is when a call uses it.
class Folder {
public:
    Folder() = default;
    Folder(Folder&& other) noexcept = default;
    Folder& operator=(Folder&& other) noexcept = default;
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    bool isCurrent() const { return !handle_.isOpen(); }
    const File& handle() const { return handle_; }

private:
    friend Folder openFolder(const Folder& from, const std::string& path, SystemError& error);
    friend Folder openFolderWithoutLinks(const Folder& from, const std::string& path,
                                         SystemError& error, std::string& link);
    File handle_;
};

// The process's current folder, looked up by each call that uses it.
const Folder& currentFolder();

// Opens the folder at `path`, relative to `from` unless absolute, following
// links in it. A path that names a file gives NotFolder.
Folder openFolder(const Folder& from, const std::string& path, SystemError& error);

// Opens the folder at `path`, relative to `from`, following no symbolic link
// in any of its parts (on Windows no reparse point: no junction either). A
// ".." is the parent of the folder reached so far, as the system sees it,
// which without links is the folder the path names. Where a part is a link,
// the error is the system's for a link met and `link` is the path up to and
// including that part; otherwise `link` is left empty.
Folder openFolderWithoutLinks(const Folder& from, const std::string& path, SystemError& error,
                              std::string& link);

// Splits `path` at its last separator into the folder part, as openFolder
// takes it ("" for a bare name), and the last part. POSIX separates at '/';
// Windows at '/' and '\', and a drive ("C:name") ends a folder part too. A
// root keeps its separator ("/", "\", "C:\").
void splitPath(const std::string& path, std::string& folder, std::string& leaf);

// Everything about `name` in `folder` (a link as itself unless `followLinks`).
EntryInfo entryInfo(const Folder& folder, const std::string& name, bool followLinks,
                    SystemError& error);
EntryInfo fileInfo(const File& file, SystemError& error);
EntryInfo folderInfo(const Folder& folder, SystemError& error);

// The longest name the folder's file system takes, counted as nameLength()
// counts: bytes here, UTF-16 units on Windows.
long nameLimit(const Folder& folder);
// How long the UTF-8 `name` is for nameLimit() and pathLimit().
std::size_t nameLength(std::string_view name);
// Whether the folder's file system refuses the characters Windows refuses in
// names (FAT, exFAT, NTFS, SMB: always so on Windows).
bool refusesWindowsCharacters(const Folder& folder);
// The longest path a call takes, counted as nameLength() counts.
std::size_t pathLimit();

// Opens an existing regular file for reading, without waiting on a FIFO or a
// device: those give Other, a folder IsFolder.
File openForReading(const Folder& folder, const std::string& name, SystemError& error);

// Creates `name` in `folder`, failing with Exists when it is there: readable
// and writable by its owner only, opened for writing (and reading with
// `alsoRead`).
File createNew(const Folder& folder, const std::string& name, bool alsoRead, SystemError& error);

// Opens an existing regular file for writing (and reading with `alsoRead`)
// without following a link at `name` and without waiting on a FIFO.
File openForWriting(const Folder& folder, const std::string& name, bool alsoRead,
                    SystemError& error);

// Opens an existing file of any kind for reading, without following a link at
// `name` or waiting on it, so that it can be looked at and locked.
File openToLook(const Folder& folder, const std::string& name, SystemError& error);

// A second handle on the same open file.
File duplicate(const File& file, SystemError& error);

// Reads up to `size` bytes at the file's position: the count, 0 at the end.
std::size_t readSome(const File& file, void* into, std::size_t size, SystemError& error);
// Reads up to `size` bytes at `offset` from the start, leaving the position
// alone: the count, 0 at the end.
std::size_t readSomeAt(const File& file, void* into, std::size_t size, std::uint64_t offset,
                       SystemError& error);
// Where data starts again at or after `offset`, passing over a sparse file's
// holes: `offset` itself where the system cannot tell, UINT64_MAX for nothing
// but a hole to the end.
std::uint64_t dataFrom(const File& file, std::uint64_t offset);
// Moves the position to `offset` from the start.
SystemError seekTo(const File& file, std::uint64_t offset);
// Where the file's position is, from the start.
std::uint64_t positionOf(const File& file, SystemError& error);

// Writes every byte of `pieces` at the file's position, resuming after short
// writes; or at `offset` from the start, leaving the position alone.
SystemError writeAll(const File& file, FilePieces pieces);
SystemError writeAllAt(const File& file, std::span<const std::uint8_t> bytes, std::uint64_t offset);
SystemError truncateTo(const File& file, std::uint64_t size);

// Renames `from` in `fromFolder` to `to` in `toFolder`, replacing a file at
// `to` (also a read-only one, and a link, which is not followed).
SystemError renameEntry(const Folder& fromFolder, const std::string& from, const Folder& toFolder,
                        const std::string& to);
// Removes the file (not a folder) `name` from `folder`.
SystemError removeEntry(const Folder& folder, const std::string& name);
// The same, for a signal or console handler: no allocation, no lock.
void removeEntryNow(NativeHandle folder, const char* name) noexcept;

// Whether this process may write the file `name` in `folder`, by its rights
// as the system checks them for a write (root is not exempt from read-only
// file systems).
SystemError checkWritable(const Folder& folder, const std::string& name);

// Calls `each` with every name in the folder but "." and "..".
SystemError forEachEntry(const Folder& folder, const std::function<void(std::string_view)>& each);

// The standard streams.
enum class Stream { Input, Output, Error };
NativeHandle streamHandle(Stream stream);
EntryInfo streamInfo(Stream stream, SystemError& error);
bool isTerminal(Stream stream);
// Reads through a handle this code does not own (a stream, a pipe it was
// given) as readSome does from a file.
std::size_t readHandle(NativeHandle handle, void* into, std::size_t size, SystemError& error);
// Gives every closed standard stream a null device, so that no file the
// process opens later becomes one of them. Returns whether the input was closed.
bool openClosedStreams();

} // namespace pelvaro::system
