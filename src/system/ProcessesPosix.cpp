/*
 * Returns the kernel's process and thread ids, which are equal on the main thread.
 */
#include "system/Processes.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace pelvaro::system {

std::int64_t processId() {
    return ::getpid();
}

std::int64_t threadId() noexcept {
    return ::syscall(SYS_gettid);
}

} // namespace pelvaro::system
