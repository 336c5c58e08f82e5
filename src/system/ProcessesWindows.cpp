#include "system/Processes.h"

#include <windows.h>

namespace pelvaro::system {

std::int64_t processId() {
    return ::GetCurrentProcessId();
}

std::int64_t threadId() noexcept {
    return ::GetCurrentThreadId();
}

bool processMayRun(std::int64_t id) {
    if (id <= 0 || DWORD(id) != id)
        return true;
    const HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(id));
    if (process == nullptr)
        return ::GetLastError() != ERROR_INVALID_PARAMETER;
    DWORD code = 0;
    const bool running = !::GetExitCodeProcess(process, &code) || code == STILL_ACTIVE;
    ::CloseHandle(process);
    return running;
}

} // namespace pelvaro::system
