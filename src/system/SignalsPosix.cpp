/*
 * Runs a cleanup when an interrupt signal arrives, then lets that signal end the process.
 * onInterrupt stores the callback before it installs onSignal, which reads it through the atomic
 * pointer, restores the default action and raises the signal again.
 */
#include "system/Signals.h"

#include <atomic>
#include <csignal>
#include <ctime>
#include <mutex>
#include <unistd.h>

namespace pelvaro::system {

namespace {

constexpr int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

std::atomic<void (*)() noexcept> cleanupCall{nullptr};

void onSignal(int signal) {
    if (const auto cleanup = cleanupCall.load())
        cleanup();
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signal, &fallback, nullptr);
    // A signal is blocked while its handler runs; without this, raise() would only leave it
    // pending and _exit would set the status.
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
    // Still here: PID 1 of a namespace ignores its own default-action signals.
    ::_exit(128 + signal);
}

} // namespace

void onInterrupt(void (*cleanup)() noexcept) {
    static std::once_flag once;
    std::call_once(once, [cleanup] {
        cleanupCall.store(cleanup);
        struct sigaction handler {};
        handler.sa_handler = onSignal;
        handler.sa_flags = SA_RESTART;
        sigemptyset(&handler.sa_mask);
        // Blocking all four keeps a second interrupt on this thread from cutting into the cleanup.
        for (int signal : kInterrupts)
            sigaddset(&handler.sa_mask, signal);
        for (int signal : kInterrupts) {
            struct sigaction current {};
            if (::sigaction(signal, nullptr, &current) == 0 && !(current.sa_flags & SA_SIGINFO) &&
                current.sa_handler == SIG_DFL)
                ::sigaction(signal, &handler, nullptr);
        }
    });
}

void ignoreFileSizeSignal() {
    static std::once_flag once;
    std::call_once(once, [] { std::signal(SIGXFSZ, SIG_IGN); });
}

void waitForever() noexcept {
    // pause() returns after each handled signal, hence the loop.
    for (;;)
        ::pause();
}

void pauseBriefly() noexcept {
    const timespec pause{0, 1000000};
    ::nanosleep(&pause, nullptr);
}

} // namespace pelvaro::system
