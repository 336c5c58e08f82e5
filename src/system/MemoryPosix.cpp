/*
 * Answers from the process's stack limit and from a trial mapping.
 */
#include "system/Memory.h"

#include <sys/mman.h>
#include <sys/resource.h>

namespace pelvaro::system {

std::size_t threadStackBytes() {
    rlimit stack{};
    if (::getrlimit(RLIMIT_STACK, &stack) == 0 && stack.rlim_cur != RLIM_INFINITY)
        return std::size_t(stack.rlim_cur);
    // An unlimited or unreadable limit counts as 8 MiB.
    return std::size_t(8) << 20;
}

bool addressSpaceFree(std::size_t bytes) {
    // mmap rejects a length of 0, so zero bytes gives false.
    void* probe =
        ::mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (probe == MAP_FAILED)
        return false;
    ::munmap(probe, bytes);
    return true;
}

} // namespace pelvaro::system
