#include "system/BlockSharing.h"

#include "system/ErrorWindows.h"

namespace pelvaro::system {

// Off on Windows for now: ReFS can share blocks (FSCTL_DUPLICATE_EXTENTS_TO_FILE),
// which a later change may add here.
bool blockSharingBuilt() {
    return false;
}

SystemError cloneRange(const File&, std::uint64_t, std::uint64_t, const File&, std::uint64_t) {
    return errorOfKind(ErrorKind::NotSupported);
}

bool cloneRefused(const SystemError& error) {
    return error.kind == ErrorKind::NotSupported;
}

} // namespace pelvaro::system
