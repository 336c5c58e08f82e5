/*
 * Maps the request onto a non-blocking fcntl lock.
 */
#include "system/Locks.h"

#include "system/ErrorPosix.h"

#include <cerrno>
#include <fcntl.h>

namespace pelvaro::system {

SystemError lockByte(const File& file, std::uint64_t byte, LockKind kind) {
    // The zeroed struct also leaves l_pid at 0, which F_OFD_SETLK requires.
    struct flock lock {};
    lock.l_type = kind == LockKind::Exclusive ? F_WRLCK : F_RDLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = off_t(byte);
    // A length of 0 would lock through to the end of the file.
    lock.l_len = 1;
    if (::fcntl(file.native(), F_OFD_SETLK, &lock) == 0)
        return {};
    // Held elsewhere: EAGAIN or EACCES, by the system.
    if (errno == EACCES)
        return {ErrorKind::Busy, EACCES};
    return lastError();
}

} // namespace pelvaro::system
