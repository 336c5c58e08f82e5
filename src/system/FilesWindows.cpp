#include "system/Files.h"

#include "system/ErrorWindows.h"
#include "system/Paths.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>
#include <windows.h>

/*
 * Windows has no openat: a Folder is a directory HANDLE, and a name in it is
 * opened through the folder's path as the system reports it for that handle
 * (GetFinalPathNameByHandleW), so a folder renamed while open is still found,
 * though not atomically as on POSIX. Every handle is opened sharing read, write
 * and delete, so that a file we hold open can still be renamed or removed, as
 * POSIX allows. Paths longer than MAX_PATH take the \\?\ form.
 */

namespace pelvaro::system {

namespace {

HANDLE handleOf(const File& file) {
    return static_cast<HANDLE>(file.native());
}

// FileDispositionInfoEx, which MinGW-w64 declares only for a later _WIN32_WINNT.
constexpr auto kDispositionInfoEx = FILE_INFO_BY_HANDLE_CLASS(21);

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The folder's path without the \\?\ prefix GetFinalPathNameByHandleW adds
// (\\?\UNC\server\share becomes \\server\share).
bool folderPath(HANDLE folder, std::wstring& path) {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetFinalPathNameByHandleW(
            folder, buffer.data(), DWORD(buffer.size()), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0)
            return false;
        if (length < buffer.size()) {
            buffer.resize(length);
            break;
        }
        buffer.resize(length + 1);
    }
    if (buffer.rfind(L"\\\\?\\UNC\\", 0) == 0)
        path = L"\\\\" + buffer.substr(8);
    else if (buffer.rfind(L"\\\\?\\", 0) == 0)
        path = buffer.substr(4);
    else
        path = std::move(buffer);
    return true;
}

bool isAbsolute(std::wstring_view path) {
    return (path.size() >= 1 && (path[0] == L'\\' || path[0] == L'/')) ||
           (path.size() >= 2 && path[1] == L':');
}

// The wide path of `name` in `folder`, long paths in the \\?\ form.
SystemError pathIn(const Folder& folder, const std::string& name, std::wstring& path) {
    std::wstring wide;
    if (!toWide(name, wide))
        return windowsError(ERROR_INVALID_NAME);
    if (wide.empty())
        return windowsError(ERROR_FILE_NOT_FOUND);
    if (folder.isCurrent()) {
        // A drive's colon only: any other names an alternate data stream of
        // another file ("a:b" is the stream b of a).
        const std::size_t drive = wide.rfind(L"\\\\?\\", 0) == 0 ? 5 : 1;
        const std::size_t colon = wide.find(L':');
        if (colon != std::wstring::npos &&
            (colon != drive || wide.find(L':', colon + 1) != wide.npos))
            return windowsError(ERROR_INVALID_NAME);
        path = std::move(wide);
    } else {
        // A name in an open folder stays in it: from a root or a drive it
        // would leave it, and a colon names a stream of another file.
        if (isAbsolute(wide) || wide.find(L':') != std::wstring::npos)
            return windowsError(ERROR_INVALID_NAME);
        if (!folderPath(handleOf(folder.handle()), path))
            return lastError();
        if (path.back() != L'\\')
            path += L'\\';
        path += wide;
    }
    if (path.size() >= MAX_PATH && path.rfind(L"\\\\?\\", 0) != 0) {
        const DWORD length = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
        std::wstring full(length, L'\0');
        const DWORD got = ::GetFullPathNameW(path.c_str(), length, full.data(), nullptr);
        if (got == 0 || got >= length)
            return lastError();
        full.resize(got);
        path = full.rfind(L"\\\\", 0) == 0 ? L"\\\\?\\UNC\\" + full.substr(2) : L"\\\\?\\" + full;
    }
    return {};
}

File openPath(const std::wstring& path, DWORD access, DWORD disposition, DWORD flags,
              SystemError& error, SECURITY_ATTRIBUTES* security = nullptr) {
    const HANDLE handle =
        ::CreateFileW(path.c_str(), access, kShareAll, security, disposition, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = lastError();
        return File();
    }
    error = {};
    return File(handle);
}

File openIn(const Folder& folder, const std::string& name, DWORD access, DWORD disposition,
            DWORD flags, SystemError& error) {
    std::wstring path;
    if ((error = pathIn(folder, name, path)))
        return File();
    return openPath(path, access, disposition, flags, error);
}

DWORD attributesOf(const std::wstring& path) {
    return ::GetFileAttributesW(path.c_str());
}

bool isFolderAt(const Folder& folder, const std::string& name) {
    std::wstring path;
    if (pathIn(folder, name, path))
        return false;
    const DWORD attributes = attributesOf(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

EntryInfo infoOf(HANDLE handle, bool asLink, SystemError& error) {
    EntryInfo info;
    if (::GetFileType(handle) != FILE_TYPE_DISK) {
        info.type = EntryType::Other;
        info.mode = 0666;
        error = {};
        return info;
    }
    BY_HANDLE_FILE_INFORMATION data{};
    if (!::GetFileInformationByHandle(handle, &data)) {
        error = lastError();
        return {};
    }
    const DWORD attributes = data.dwFileAttributes;
    info.type = asLink && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? EntryType::Link
                : (attributes & FILE_ATTRIBUTE_DIRECTORY)             ? EntryType::Folder
                                                                      : EntryType::Regular;
    info.identity = {data.dwVolumeSerialNumber,
                     (std::uint64_t(data.nFileIndexHigh) << 32) | data.nFileIndexLow};
    info.size = (std::uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    info.mode = (attributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
    error = {};
    return info;
}

// Clears the read-only attribute at `path`, as POSIX lets a rename or an
// unlink replace or remove a read-only file; false when there was none.
bool clearReadOnly(const std::wstring& path, DWORD& attributes) {
    attributes = attributesOf(path);
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_READONLY))
        return false;
    return ::SetFileAttributesW(path.c_str(), attributes & ~DWORD(FILE_ATTRIBUTE_READONLY));
}

} // namespace

SystemError File::close() {
    if (native_ == kClosed)
        return {};
    return ::CloseHandle(std::exchange(native_, kClosed)) ? SystemError{} : lastError();
}

const Folder& currentFolder() {
    static const Folder current;
    return current;
}

Folder openFolder(const Folder& from, const std::string& path, SystemError& error) {
    Folder folder;
    // Held to find names in, not to read: FILE_TRAVERSE and the attributes.
    folder.handle_ = openIn(from, path, FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, error);
    if (error)
        return folder;
    const EntryInfo info = infoOf(handleOf(folder.handle_), false, error);
    if (error)
        return Folder();
    if (info.type != EntryType::Folder) {
        error = windowsError(ERROR_DIRECTORY);
        return Folder();
    }
    return folder;
}

Folder openFolderWithoutLinks(const Folder& from, const std::string& path, SystemError& error,
                              std::string& link) {
    link.clear();
    // Part by part, each opened as itself: a junction or a symbolic link is a
    // reparse point, which is refused rather than followed.
    Folder reached;
    bool atFrom = true;
    // Every part is relative, as a name's parts after the folder's separator are.
    for (const PathStep& step : stepsOf(path)) {
        Folder next;
        next.handle_ = openIn(atFrom ? from : reached, step.name,
                              FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, error);
        if (error)
            return Folder();
        BY_HANDLE_FILE_INFORMATION data{};
        if (!::GetFileInformationByHandle(handleOf(next.handle_), &data)) {
            error = lastError();
            return Folder();
        }
        // Only junctions and symbolic links lead elsewhere; other reparse
        // points (cloud files, deduplication) are the folder itself.
        FILE_ATTRIBUTE_TAG_INFO tag{};
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
            !::GetFileInformationByHandleEx(handleOf(next.handle_), FileAttributeTagInfo, &tag,
                                            sizeof tag)) {
            error = lastError();
            return Folder();
        }
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
            (tag.ReparseTag == IO_REPARSE_TAG_MOUNT_POINT ||
             tag.ReparseTag == IO_REPARSE_TAG_SYMLINK)) {
            link = path.substr(0, step.end);
            error = windowsError(ERROR_CANT_RESOLVE_FILENAME);
            return Folder();
        }
        if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
            error = windowsError(ERROR_DIRECTORY);
            return Folder();
        }
        reached = std::move(next);
        atFrom = false;
    }
    if (atFrom)
        return openFolder(from, ".", error);
    error = {};
    return reached;
}

EntryInfo entryInfo(const Folder& folder, const std::string& name, bool followLinks,
                    SystemError& error) {
    const File file = openIn(
        folder, name, FILE_READ_ATTRIBUTES, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), error);
    if (error)
        return {};
    return infoOf(handleOf(file), !followLinks, error);
}

EntryInfo fileInfo(const File& file, SystemError& error) {
    return infoOf(handleOf(file), false, error);
}

EntryInfo folderInfo(const Folder& folder, SystemError& error) {
    if (folder.isCurrent())
        return entryInfo(folder, ".", true, error);
    return infoOf(handleOf(folder.handle()), false, error);
}

bool refusesWindowsCharacters(const Folder&) {
    return true;
}

long nameLimit(const Folder& folder) {
    DWORD limit = 0;
    const BOOL known =
        folder.isCurrent()
            ? ::GetVolumeInformationW(nullptr, nullptr, 0, nullptr, &limit, nullptr, nullptr, 0)
            : ::GetVolumeInformationByHandleW(handleOf(folder.handle()), nullptr, 0, nullptr,
                                              &limit, nullptr, nullptr, 0);
    // In UTF-16 units, as the file systems count them.
    return known && limit > 0 ? long(limit) : 255;
}

std::size_t nameLength(std::string_view name) {
    // A name that is not UTF-8 cannot be opened anyway; its bytes are an upper bound.
    std::wstring wide;
    return toWide(name, wide) ? wide.size() : name.size();
}

std::size_t pathLimit() {
    return 32767;
}

File openForReading(const Folder& folder, const std::string& name, SystemError& error) {
    File file = openIn(folder, name, GENERIC_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, error);
    if (error) {
        // A folder cannot be opened as a file: the system says only "access denied".
        if (error.kind == ErrorKind::Denied && isFolderAt(folder, name))
            error = errorOfKind(ErrorKind::IsFolder);
        return file;
    }
    const EntryInfo info = fileInfo(file, error);
    if (error)
        return File();
    if (info.type != EntryType::Regular) {
        error = errorOfKind(ErrorKind::NotRegular);
        return File();
    }
    return file;
}

File createNew(const Folder& folder, const std::string& name, bool alsoRead, SystemError& error) {
    // The folder's inheritable rights, which Windows gives a new file by itself.
    return openIn(folder, name,
                  GENERIC_WRITE | DELETE | READ_CONTROL | WRITE_DAC | (alsoRead ? GENERIC_READ : 0),
                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, error);
}

File openForWriting(const Folder& folder, const std::string& name, bool alsoRead,
                    SystemError& error) {
    File file = openIn(folder, name, GENERIC_WRITE | (alsoRead ? GENERIC_READ : 0), OPEN_EXISTING,
                       FILE_FLAG_OPEN_REPARSE_POINT, error);
    if (error)
        return file;
    const EntryInfo info = infoOf(handleOf(file), true, error);
    if (error)
        return File();
    if (info.type != EntryType::Regular) {
        error = errorOfKind(ErrorKind::NotRegular);
        return File();
    }
    return file;
}

File openToLook(const Folder& folder, const std::string& name, SystemError& error) {
    return openIn(folder, name, GENERIC_READ, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, error);
}

File duplicate(const File& file, SystemError& error) {
    HANDLE copy = nullptr;
    const HANDLE process = ::GetCurrentProcess();
    if (!::DuplicateHandle(process, handleOf(file), process, &copy, 0, FALSE,
                           DUPLICATE_SAME_ACCESS)) {
        error = lastError();
        return File();
    }
    error = {};
    return File(copy);
}

namespace {

std::size_t readFrom(HANDLE handle, void* into, std::size_t size, SystemError& error) {
    DWORD got = 0;
    const DWORD wanted = DWORD(std::min<std::size_t>(size, 1u << 30));
    if (!::ReadFile(handle, into, wanted, &got, nullptr)) {
        const DWORD code = ::GetLastError();
        // The other end of a pipe closed: the end of the stream.
        if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) {
            error = {};
            return 0;
        }
        error = windowsError(code);
        return 0;
    }
    error = {};
    return got;
}

SystemError writeHandle(HANDLE handle, const std::uint8_t* bytes, std::size_t size) {
    while (size > 0) {
        DWORD written = 0;
        const DWORD chunk = DWORD(std::min<std::size_t>(size, 1u << 30));
        if (!::WriteFile(handle, bytes, chunk, &written, nullptr))
            return lastError();
        if (written == 0)
            return windowsError(ERROR_WRITE_FAULT);
        bytes += written;
        size -= written;
    }
    return {};
}

} // namespace

std::size_t readSome(const File& file, void* into, std::size_t size, SystemError& error) {
    return readFrom(handleOf(file), into, size, error);
}

std::size_t readSomeAt(const File& file, void* into, std::size_t size, std::uint64_t offset,
                       SystemError& error) {
    OVERLAPPED at{};
    at.Offset = DWORD(offset);
    at.OffsetHigh = DWORD(offset >> 32);
    DWORD got = 0;
    const DWORD wanted = DWORD(std::min<std::size_t>(size, 1u << 30));
    if (!::ReadFile(handleOf(file), into, wanted, &got, &at)) {
        const DWORD code = ::GetLastError();
        error = code == ERROR_HANDLE_EOF ? SystemError{} : windowsError(code);
        return 0;
    }
    error = {};
    return got;
}

// Holes are not looked for: every byte is read as data.
std::uint64_t dataFrom(const File&, std::uint64_t offset) {
    return offset;
}

SystemError seekTo(const File& file, std::uint64_t offset) {
    LARGE_INTEGER to;
    to.QuadPart = LONGLONG(offset);
    return ::SetFilePointerEx(handleOf(file), to, nullptr, FILE_BEGIN) ? SystemError{}
                                                                       : lastError();
}

std::uint64_t positionOf(const File& file, SystemError& error) {
    LARGE_INTEGER zero{}, at{};
    if (!::SetFilePointerEx(handleOf(file), zero, &at, FILE_CURRENT)) {
        error = lastError();
        return 0;
    }
    error = {};
    return std::uint64_t(at.QuadPart);
}

SystemError writeAll(const File& file, FilePieces pieces) {
    for (const auto& piece : pieces)
        if (const SystemError error = writeHandle(handleOf(file), piece.data(), piece.size()))
            return error;
    return {};
}

SystemError writeAllAt(const File& file, std::span<const std::uint8_t> bytes,
                       std::uint64_t offset) {
    // A write at an offset moves the position on Windows; pwrite leaves it.
    SystemError error;
    const std::uint64_t position = positionOf(file, error);
    if (error)
        return error;
    error = seekTo(file, offset);
    if (!error)
        error = writeHandle(handleOf(file), bytes.data(), bytes.size());
    const SystemError back = seekTo(file, position);
    return error ? error : back;
}

SystemError truncateTo(const File& file, std::uint64_t size) {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = LONGLONG(size);
    return ::SetFileInformationByHandle(handleOf(file), FileEndOfFileInfo, &end, sizeof end)
               ? SystemError{}
               : lastError();
}

namespace {

// FileRenameInfoEx and its flags, which MinGW-w64 declares only for a later
// _WIN32_WINNT.
constexpr auto kRenameInfoEx = FILE_INFO_BY_HANDLE_CLASS(22);
constexpr DWORD kRenameReplaceIfExists = 0x1;
constexpr DWORD kRenamePosixSemantics = 0x2;
constexpr DWORD kRenameIgnoreReadOnly = 0x40;

// Renames with POSIX semantics (Windows 10 1809 and later, NTFS): the file at
// `target` is replaced even while others have it open (sharing deletion), and
// they keep reading the old one, as on POSIX. False where the system or the
// file system does not do it, or refuses.
bool renamePosixStyle(const std::wstring& source, const std::wstring& target) {
    SystemError error;
    const File file = openPath(source, DELETE | SYNCHRONIZE, OPEN_EXISTING,
                               FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, error);
    if (error)
        return false;
    const std::size_t nameBytes = target.size() * sizeof(wchar_t);
    std::vector<std::uint8_t> buffer(sizeof(FILE_RENAME_INFO) + nameBytes);
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->RootDirectory = nullptr;
    rename->FileNameLength = DWORD(nameBytes);
    std::copy(target.begin(), target.end(), rename->FileName);
    rename->FileName[target.size()] = L'\0';
    // Replacing a read-only file needs a later Windows (1903); without the flag
    // the rename is tried again, and MoveFileExW clears the attribute.
    for (const DWORD flags :
         {kRenameReplaceIfExists | kRenamePosixSemantics | kRenameIgnoreReadOnly,
          kRenameReplaceIfExists | kRenamePosixSemantics}) {
        // The flags share the first field with ReplaceIfExists (declared so only
        // for a later _WIN32_WINNT).
        std::memcpy(buffer.data(), &flags, sizeof flags);
        if (::SetFileInformationByHandle(handleOf(file), kRenameInfoEx, buffer.data(),
                                         DWORD(buffer.size())))
            return true;
        if (::GetLastError() != ERROR_INVALID_PARAMETER)
            return false;
    }
    return false;
}

// Whether another handle has the file at `path` open (a viewer, an editor),
// which a rename without POSIX semantics cannot replace: the system then says
// only "access denied".
bool inUse(const std::wstring& path) {
    const HANDLE handle =
        ::CreateFileW(path.c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                      FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        ::CloseHandle(handle);
        return false;
    }
    return ::GetLastError() == ERROR_SHARING_VIOLATION;
}

} // namespace

SystemError renameEntry(const Folder& fromFolder, const std::string& from, const Folder& toFolder,
                        const std::string& to) {
    std::wstring source, target;
    if (SystemError error = pathIn(fromFolder, from, source))
        return error;
    if (SystemError error = pathIn(toFolder, to, target))
        return error;
    if (renamePosixStyle(source, target))
        return {};
    constexpr DWORD kReplace = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
    if (::MoveFileExW(source.c_str(), target.c_str(), kReplace))
        return {};
    const DWORD code = ::GetLastError();
    // POSIX's rename replaces a read-only file; Windows refuses until the
    // attribute is gone. It comes back when the rename still fails.
    DWORD attributes = 0;
    if (code != ERROR_ACCESS_DENIED || !clearReadOnly(target, attributes))
        return code == ERROR_ACCESS_DENIED && inUse(target) ? windowsError(ERROR_SHARING_VIOLATION)
                                                            : windowsError(code);
    if (::MoveFileExW(source.c_str(), target.c_str(), kReplace))
        return {};
    const SystemError error = lastError();
    ::SetFileAttributesW(target.c_str(), attributes);
    return error;
}

SystemError removeEntry(const Folder& folder, const std::string& name) {
    std::wstring path;
    if (SystemError error = pathIn(folder, name, path))
        return error;
    // POSIX semantics (Windows 10 1709 and later): the name goes at once, even
    // while the file is open, and a read-only file goes too, as unlink does.
    // Elsewhere the name stays until the last handle closes.
    SystemError error;
    const File file = openPath(path, DELETE, OPEN_EXISTING,
                               FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, error);
    if (error)
        return error;
    const EntryInfo info = infoOf(handleOf(file), true, error);
    if (error)
        return error;
    if (info.type == EntryType::Folder)
        return errorOfKind(ErrorKind::IsFolder);
    FILE_DISPOSITION_INFO_EX disposition{};
    disposition.Flags = FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS |
                        FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE;
    if (::SetFileInformationByHandle(handleOf(file), kDispositionInfoEx, &disposition,
                                     sizeof disposition))
        return {};
    FILE_DISPOSITION_INFO plain{};
    plain.DeleteFile = TRUE;
    if (::SetFileInformationByHandle(handleOf(file), FileDispositionInfo, &plain, sizeof plain))
        return {};
    const DWORD code = ::GetLastError();
    DWORD attributes = 0;
    if (code != ERROR_ACCESS_DENIED || !clearReadOnly(path, attributes))
        return windowsError(code);
    if (::SetFileInformationByHandle(handleOf(file), FileDispositionInfo, &plain, sizeof plain))
        return {};
    error = lastError();
    ::SetFileAttributesW(path.c_str(), attributes);
    return error;
}

void removeEntryNow(NativeHandle folder, const char* name) noexcept {
    // Called from the console's control handler, a thread of its own: the
    // buffers are on its stack, and nothing here waits on another thread.
    wchar_t path[MAX_PATH * 4];
    DWORD length = 0;
    if (folder != nullptr) {
        length = ::GetFinalPathNameByHandleW(static_cast<HANDLE>(folder), path, MAX_PATH * 2,
                                             FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0 || length >= MAX_PATH * 2)
            return;
        if (path[length - 1] != L'\\')
            path[length++] = L'\\';
    }
    const int added = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, path + length,
                                            int(MAX_PATH * 4 - length));
    if (added > 0)
        ::DeleteFileW(path);
}

SystemError checkWritable(const Folder& folder, const std::string& name) {
    std::wstring path;
    if (SystemError error = pathIn(folder, name, path))
        return error;
    const DWORD attributes = attributesOf(path);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return lastError();
    // A folder is writable when files can be added to it; a file, when its
    // data can be written (a read-only file cannot).
    const bool isFolder = attributes & FILE_ATTRIBUTE_DIRECTORY;
    SystemError error;
    const File probe =
        openPath(path, isFolder ? FILE_ADD_FILE : FILE_WRITE_DATA, OPEN_EXISTING,
                 isFolder ? FILE_FLAG_BACKUP_SEMANTICS : FILE_ATTRIBUTE_NORMAL, error);
    return error;
}

SystemError forEachEntry(const Folder& folder, const std::function<void(std::string_view)>& each) {
    std::wstring pattern;
    if (SystemError error = pathIn(folder, "*", pattern))
        return error;
    WIN32_FIND_DATAW entry;
    const HANDLE search = ::FindFirstFileW(pattern.c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        return code == ERROR_FILE_NOT_FOUND ? SystemError{} : windowsError(code);
    }
    do {
        const std::wstring_view name = entry.cFileName;
        if (name != L"." && name != L"..")
            each(toUtf8(name));
    } while (::FindNextFileW(search, &entry));
    const DWORD code = ::GetLastError();
    ::FindClose(search);
    return code == ERROR_NO_MORE_FILES ? SystemError{} : windowsError(code);
}

namespace {

DWORD standardHandleOf(Stream stream) {
    return stream == Stream::Input    ? STD_INPUT_HANDLE
           : stream == Stream::Output ? STD_OUTPUT_HANDLE
                                      : STD_ERROR_HANDLE;
}

} // namespace

NativeHandle streamHandle(Stream stream) {
    const HANDLE handle = ::GetStdHandle(standardHandleOf(stream));
    return handle == INVALID_HANDLE_VALUE ? nullptr : handle;
}

EntryInfo streamInfo(Stream stream, SystemError& error) {
    const HANDLE handle = static_cast<HANDLE>(streamHandle(stream));
    if (handle == nullptr) {
        error = windowsError(ERROR_INVALID_HANDLE);
        return {};
    }
    return infoOf(handle, false, error);
}

bool isTerminal(Stream stream) {
    DWORD mode = 0;
    return ::GetConsoleMode(static_cast<HANDLE>(streamHandle(stream)), &mode) != 0;
}

std::size_t readHandle(NativeHandle handle, void* into, std::size_t size, SystemError& error) {
    if (handle == nullptr) {
        error = windowsError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return readFrom(static_cast<HANDLE>(handle), into, size, error);
}

bool openClosedStreams() {
    bool inputWasClosed = false;
    for (const Stream stream : {Stream::Input, Stream::Output, Stream::Error}) {
        if (streamHandle(stream) != nullptr)
            continue;
        if (stream == Stream::Input)
            inputWasClosed = true;
        const HANDLE null =
            ::CreateFileW(L"NUL", stream == Stream::Input ? GENERIC_READ : GENERIC_WRITE, kShareAll,
                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (null != INVALID_HANDLE_VALUE)
            ::SetStdHandle(standardHandleOf(stream), null);
    }
    return inputWasClosed;
}

void splitPath(const std::string& path, std::string& folder, std::string& leaf) {
    const std::size_t end = path.find_last_of(pathSeparators());
    const bool drive = path.size() >= 2 && path[1] == ':' &&
                       ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
    if (end == std::string::npos) {
        // "C:name": the name in drive C's current folder.
        folder = drive ? path.substr(0, 2) : std::string();
        leaf = drive ? path.substr(2) : path;
        return;
    }
    leaf = path.substr(end + 1);
    folder = path.substr(0, end);
    // "\name" and "C:\name" (also "\\?\C:\name"): without its separator a
    // root would be the current folder (of the drive).
    if (folder.empty() || folder.back() == ':')
        folder = path.substr(0, end + 1);
}

} // namespace pelvaro::system
