#include "system/Signals.h"

#include <atomic>
#include <mutex>
#include <windows.h>

namespace pelvaro::system {

namespace {

std::atomic<void (*)() noexcept> cleanupCall{nullptr};

// Runs on a thread the system starts for the event. Returning FALSE hands the
// event on to the default handler, which ends the process as the event ends it
// (STATUS_CONTROL_C_EXIT).
BOOL WINAPI onControl(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        if (const auto cleanup = cleanupCall.load())
            cleanup();
        return FALSE;
    default:
        return FALSE;
    }
}

} // namespace

void onInterrupt(void (*cleanup)() noexcept) {
    static std::once_flag once;
    std::call_once(once, [cleanup] {
        cleanupCall.store(cleanup);
        // A Ctrl+C ignored by the parent (start /b, or a handler of NULL)
        // reaches no handler, so it stays ignored.
        ::SetConsoleCtrlHandler(onControl, TRUE);
    });
}

void ignoreFileSizeSignal() {
    // Windows has no such signal: a write past a limit fails as a write.
}

void waitForever() noexcept {
    for (;;)
        ::Sleep(INFINITE);
}

void pauseBriefly() noexcept {
    ::Sleep(1);
}

} // namespace pelvaro::system
