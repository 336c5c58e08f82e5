/*
 * Widens the system's unsigned 32-bit ids to 64 bits, so none turns negative.
 */
#include "system/Processes.h"

#include <windows.h>

namespace pelvaro::system {

std::int64_t processId() {
    return ::GetCurrentProcessId();
}

std::int64_t threadId() noexcept {
    return ::GetCurrentThreadId();
}

} // namespace pelvaro::system
