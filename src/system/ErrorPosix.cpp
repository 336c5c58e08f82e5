/*
 * Translates between errno values and the kinds the rest of the program tests, and gives their
 * text. errnoError sorts a code into a kind and keeps the code, so reasonText can still quote the
 * exact failure. errorOfKind goes the other way, picking one code for a kind and mostly passing it
 * back through errnoError, so the two switches must agree.
 */
#include "system/Error.h"

#include "system/ErrorPosix.h"

#include <cerrno>
#include <cstring>

namespace pelvaro::system {

SystemError errnoError(int code) {
    switch (code) {
    case 0:
        return {};
    case ENOENT:
        return {ErrorKind::NotFound, code};
    case EEXIST:
        return {ErrorKind::Exists, code};
    case EACCES:
    case EPERM:
        return {ErrorKind::Denied, code};
    case EROFS:
        return {ErrorKind::ReadOnly, code};
    case EISDIR:
        return {ErrorKind::IsFolder, code};
    case ENOTDIR:
        return {ErrorKind::NotFolder, code};
    case ENAMETOOLONG:
        return {ErrorKind::NameTooLong, code};
    case EINVAL:
        return {ErrorKind::InvalidName, code};
    case EAGAIN:
    case EBUSY:
    case ETXTBSY:
        return {ErrorKind::Busy, code};
    case EOPNOTSUPP:
#if ENOTSUP != EOPNOTSUPP
    // Where both names have one value, a second case label would not compile.
    case ENOTSUP:
#endif
    case ENOSYS:
    case ENOTTY:
    case EXDEV:
        return {ErrorKind::NotSupported, code};
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return {ErrorKind::NoSpace, code};
    case EMFILE:
    case ENFILE:
        return {ErrorKind::TooMany, code};
    default:
        return {ErrorKind::Other, code};
    }
}

SystemError lastError() {
    // Call it straight after the failing call, since a later library call may overwrite errno.
    return errnoError(errno);
}

SystemError errorOfKind(ErrorKind kind) {
    switch (kind) {
    case ErrorKind::None:
        return {};
    case ErrorKind::NotFound:
        return errnoError(ENOENT);
    case ErrorKind::Exists:
        return errnoError(EEXIST);
    case ErrorKind::Denied:
        return errnoError(EACCES);
    case ErrorKind::IsFolder:
        return errnoError(EISDIR);
    case ErrorKind::ReadOnly:
        return errnoError(EROFS);
    case ErrorKind::NotFolder:
        return errnoError(ENOTDIR);
    case ErrorKind::NotRegular:
        // Built by hand, because errnoError(EINVAL) would give InvalidName.
        return {ErrorKind::NotRegular, EINVAL};
    case ErrorKind::NameTooLong:
        return errnoError(ENAMETOOLONG);
    case ErrorKind::InvalidName:
        return errnoError(EINVAL);
    case ErrorKind::Busy:
        return errnoError(EAGAIN);
    case ErrorKind::NotSupported:
        return errnoError(EOPNOTSUPP);
    case ErrorKind::NoSpace:
        return errnoError(ENOSPC);
    case ErrorKind::TooMany:
        return errnoError(EMFILE);
    case ErrorKind::Other:
        break;
    }
    // Reached for Other and for a value outside the enum.
    return {ErrorKind::Other, EIO};
}

std::string reasonText(const SystemError& error) {
    // Only the code counts, so a NotRegular error reads as the text of EINVAL.
    return std::strerror(error.code);
}

} // namespace pelvaro::system
