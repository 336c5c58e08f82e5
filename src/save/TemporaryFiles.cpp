#include "save/TemporaryFiles.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <string_view>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace pelvaro::save {

namespace {

// The registry is read by the signal handler, so it is fixed-size storage and
// lock-free atomics only. A slot goes Free -> Claimed (path being copied) ->
// Registered -> Creating (open in flight) -> Registered -> Free.
enum SlotState : int { Free, Claimed, Registered, Creating };

struct Slot {
    std::atomic<int> state{Free};
    std::atomic<pid_t> creator{0};
    char path[PATH_MAX];
};

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<pid_t>::is_always_lock_free);

constexpr std::size_t kSlots = 8;
std::array<Slot, kSlots> registry;
std::atomic<bool> interrupted{false};

pid_t currentThread() {
    return pid_t(::syscall(SYS_gettid));
}

// Async-signal-safe from here to the end of onInterrupt.
void removeRegistered() {
    const pid_t self = currentThread();
    for (Slot& slot : registry) {
        int state = slot.state.load();
        // Another thread may be inside open(): wait for it, so the file it
        // makes is removed too; a thread stuck in our own handler never
        // finishes, hence the bound.
        for (int waited = 0; state == Creating && slot.creator.load() != self && waited < 1000;
             ++waited) {
            const timespec pause{0, 1000000};
            ::nanosleep(&pause, nullptr);
            state = slot.state.load();
        }
        if (state == Registered || state == Creating)
            ::unlink(slot.path);
    }
}

void onInterrupt(int signal) {
    // A second signal on another thread waits for the first cleanup to end us.
    if (interrupted.exchange(true))
        for (;;)
            ::pause();
    removeRegistered();
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signal, &fallback, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
    // Still here: PID 1 of a namespace ignores its own default-action signals.
    ::_exit(128 + signal);
}

constexpr int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The host name as it appears in temporary names: unambiguous and safe in a
// file name.
const std::string& hostPart() {
    static const std::string part = [] {
        char name[256] = {};
        if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0')
            std::strcpy(name, "localhost");
        std::string safe;
        for (const char* c = name; *c != '\0'; ++c) {
            const unsigned char byte = static_cast<unsigned char>(*c);
            if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                (byte >= '0' && byte <= '9') || byte == '.' || byte == '_' || byte == '-') {
                safe += char(byte);
            } else {
                static const char hex[] = "0123456789ABCDEF";
                safe += '%';
                safe += hex[byte >> 4];
                safe += hex[byte & 15];
            }
        }
        return safe;
    }();
    return part;
}

bool allDigits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

} // namespace

void installInterruptCleanup() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction handler {};
        handler.sa_handler = onInterrupt;
        handler.sa_flags = SA_RESTART;
        sigemptyset(&handler.sa_mask);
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

std::string temporaryFileName() {
    static std::atomic<unsigned> counter{0};
    return ".pelvaro-" + hostPart() + "-" + std::to_string(::getpid()) + "-" +
           std::to_string(counter.fetch_add(1)) + ".tmp";
}

int registerTemporary(const std::string& path) {
    if (path.find('\0') != std::string::npos) {
        errno = EINVAL;
        return -1;
    }
    if (path.size() >= PATH_MAX) {
        errno = ENAMETOOLONG;
        return -1;
    }
    for (std::size_t i = 0; i < kSlots; ++i) {
        int expected = Free;
        if (registry[i].state.compare_exchange_strong(expected, Claimed)) {
            std::memcpy(registry[i].path, path.c_str(), path.size() + 1);
            registry[i].state.store(Registered);
            return int(i);
        }
    }
    errno = EMFILE;
    return -1;
}

int createRegisteredTemporary(int handle, int flags, mode_t mode) {
    if (handle < 0 || std::size_t(handle) >= kSlots) {
        errno = EINVAL;
        return -1;
    }
    Slot& slot = registry[std::size_t(handle)];
    slot.creator.store(currentThread());
    slot.state.store(Creating);
    // The handler has already looked at this slot: make nothing it would miss.
    if (interrupted.load())
        for (;;)
            ::pause();
    const int fd = ::open(slot.path, flags | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    const int error = errno;
    slot.state.store(Registered);
    errno = error;
    return fd;
}

void unregisterTemporary(int handle) {
    if (handle >= 0 && std::size_t(handle) < kSlots)
        registry[std::size_t(handle)].state.store(Free);
}

void removeStaleTemporaries(const std::string& folder) {
    const std::string prefix = ".pelvaro-" + hostPart() + "-";
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr)
        return;
    const int dirFd = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (!name.starts_with(prefix) || !name.ends_with(".tmp") || name.size() < prefix.size() + 4)
            continue;
        // Exactly "<pid>-<n>" between the host and ".tmp".
        const std::string_view middle = name.substr(prefix.size(), name.size() - prefix.size() - 4);
        const std::size_t dash = middle.find('-');
        if (dash == std::string_view::npos || !allDigits(middle.substr(0, dash)) ||
            !allDigits(middle.substr(dash + 1)))
            continue;
        pid_t pid = 0;
        const auto [end, error] = std::from_chars(middle.data(), middle.data() + dash, pid);
        if (error != std::errc() || pid <= 0 || pid == ::getpid())
            continue;
        if (::kill(pid, 0) == 0 || errno != ESRCH)
            continue;
        struct stat info {};
        if (::fstatat(dirFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(info.st_mode))
            continue;
        ::unlinkat(dirFd, entry->d_name, 0);
    }
    ::closedir(dir);
}

} // namespace pelvaro::save
