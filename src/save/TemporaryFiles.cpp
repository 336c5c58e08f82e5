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

// A decimal number as we write one: digits without a leading zero, in range.
template <typename Number> bool decimalAsWritten(std::string_view text, Number& value) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos ||
        (text.size() > 1 && text.front() == '0'))
        return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

// The lock that says a temporary file is in use: a write lock on one byte,
// held by an open file description, so it does not depend on process ids and
// reaches other machines through the file system's own locks.
int lockByte(int fd, off_t byte) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = byte;
    lock.l_len = 1;
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0 ? 0 : errno;
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Remembers `path` for removal on an interrupt. Returns a handle, or -1 with
// errno set (ENAMETOOLONG, EMFILE when every slot is taken, EINVAL for a NUL).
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

// Creates the registered file, open(path, flags | O_CREAT | O_EXCL | O_CLOEXEC,
// mode), so that an interrupt handled meanwhile on another thread still removes
// it. Returns the descriptor, or -1 with errno set.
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
    return std::string(kTemporaryPrefix) + hostPart() + "-" + std::to_string(::getpid()) + "-" +
           std::to_string(counter.fetch_add(1)) + std::string(kTemporarySuffix);
}

void unregisterTemporary(int handle) {
    if (handle >= 0 && std::size_t(handle) < kSlots)
        registry[std::size_t(handle)].state.store(Free);
}

int createTemporary(const std::string& folder, int flags, std::string& path, int& handle) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        path = folder + temporaryFileName();
        handle = registerTemporary(path);
        if (handle < 0)
            return -1;
        const int fd = createRegisteredTemporary(handle, flags, 0600);
        if (fd < 0) {
            const int error = errno;
            unregisterTemporary(handle);
            handle = -1;
            errno = error;
            if (error != EEXIST)
                return -1;
            continue;
        }
        // Between the create and the lock, a sweep elsewhere may have taken the
        // file for a leftover: one that holds it now removes it, one that was
        // quicker has removed it already. Either way the name is given up.
        const int locked = lockByte(fd, 0);
        struct stat made {
        }, named{};
        const bool taken = locked == EAGAIN || locked == EACCES;
        const bool gone = !taken && (::fstat(fd, &made) != 0 ||
                                     ::lstat(path.c_str(), &named) != 0 || !sameFile(made, named));
        if (!taken && !gone)
            return fd;
        if (taken)
            ::unlink(path.c_str());
        ::close(fd);
        unregisterTemporary(handle);
        handle = -1;
    }
    errno = EEXIST;
    return -1;
}

int holdTemporary(int fd, off_t byte) {
    return lockByte(fd, byte);
}

void removeStaleTemporaries(const std::string& folder) {
    const std::string prefix = std::string(kTemporaryPrefix) + hostPart() + "-";
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr)
        return;
    const int dirFd = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (!name.starts_with(prefix) || !name.ends_with(kTemporarySuffix) ||
            name.size() < prefix.size() + kTemporarySuffix.size())
            continue;
        // Exactly "<pid>-<n>" between the host and the suffix, as we write them.
        const std::string_view middle =
            name.substr(prefix.size(), name.size() - prefix.size() - kTemporarySuffix.size());
        const std::size_t dash = middle.find('-');
        pid_t pid = 0;
        unsigned counter = 0;
        if (dash == std::string_view::npos || !decimalAsWritten(middle.substr(0, dash), pid) ||
            !decimalAsWritten(middle.substr(dash + 1), counter) || pid <= 0)
            continue;
        // The number proves nothing: PID 1 runs in every namespace, and other
        // namespaces reuse ours. The lock is the proof of life.
        struct stat info {};
        if (::fstatat(dirFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(info.st_mode))
            continue;
        // Only a file no one holds is a leftover. A read lock will do to find
        // out, and needs no write permission.
        const int fd = ::openat(dirFd, entry->d_name,
                                O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct flock lock {};
        lock.l_type = F_RDLCK;
        lock.l_whence = SEEK_SET;
        struct stat opened {
        }, still{};
        if (::fstat(fd, &opened) == 0 && sameFile(opened, info) &&
            ::fcntl(fd, F_OFD_SETLK, &lock) == 0 &&
            ::fstatat(dirFd, entry->d_name, &still, AT_SYMLINK_NOFOLLOW) == 0 &&
            sameFile(still, opened))
            ::unlinkat(dirFd, entry->d_name, 0);
        ::close(fd);
    }
    ::closedir(dir);
}

} // namespace pelvaro::save
