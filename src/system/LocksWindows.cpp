#include "system/Locks.h"

#include "system/ErrorWindows.h"

#include <windows.h>

namespace pelvaro::system {

// Windows locks are mandatory: a locked byte cannot be read or written through
// another handle. The lock is taken this far past the byte, where no file's
// data lies, so it keeps others out of the lock and never out of the data.
constexpr std::uint64_t kLockOffset = std::uint64_t{1} << 62;

SystemError lockByte(const File& file, std::uint64_t byte, LockKind kind) {
    OVERLAPPED at{};
    const std::uint64_t offset = kLockOffset + byte;
    at.Offset = DWORD(offset);
    at.OffsetHigh = DWORD(offset >> 32);
    const DWORD flags =
        LOCKFILE_FAIL_IMMEDIATELY | (kind == LockKind::Exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
    if (::LockFileEx(static_cast<HANDLE>(file.native()), flags, 0, 1, 0, &at))
        return {};
    const DWORD code = ::GetLastError();
    if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING)
        return {ErrorKind::Busy, int(code)};
    return windowsError(code);
}

} // namespace pelvaro::system
