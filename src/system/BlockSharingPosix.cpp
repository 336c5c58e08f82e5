/*
 * Shares blocks through the Linux FICLONERANGE ioctl, answers EOPNOTSUPP in other builds, and
 * tells a refusal to clone from other failures.
 */
#include "system/BlockSharing.h"

#include "system/ErrorPosix.h"

#include <cerrno>

#ifdef __linux__
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif

namespace pelvaro::system {

bool blockSharingBuilt() {
#ifdef __linux__
    return true;
#else
    return false;
#endif
}

SystemError cloneRange(const File& source, std::uint64_t from, std::uint64_t length,
                       const File& target, std::uint64_t to) {
#ifdef __linux__
    file_clone_range range{};
    range.src_fd = source.native();
    range.src_offset = from;
    // The kernel reads a length of 0 as everything from the source offset to the end of the file.
    range.src_length = length;
    range.dest_offset = to;
    while (::ioctl(target.native(), FICLONERANGE, &range) != 0) {
        if (errno != EINTR)
            return lastError();
    }
    return {};
#else
    (void)source, (void)from, (void)length, (void)target, (void)to;
    return errnoError(EOPNOTSUPP);
#endif
}

bool cloneRefused(const SystemError& error) {
    // Goes by the errno value because the kind is too coarse: EPERM arrives as Denied and EINVAL
    // as InvalidName, yet both count as refusals here.
    switch (error.code) {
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

} // namespace pelvaro::system
