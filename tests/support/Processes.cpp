/*
 * Starts child processes that a test can watch, stop halfway through a write and end, and answers
 * small questions about locks, the host and process numbers. On POSIX a child is a fork that runs
 * its role's job and leaves by _exit; one given a folder also gets two pipes, one to report the
 * file it is writing and one to keep it waiting. On Windows this program is started again with the
 * role and argument in its environment, and the matching ChildRole runs the job while it is being
 * constructed. There the file is found by polling the folder. Both sides note in ended_ that the
 * child is gone, and the destructor kills one that still runs.
 */
#include "support/Processes.h"

#include "support/TestData.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#ifdef _WIN32
#include <winsock2.h>

#include <process.h>
#include <windows.h>
#else
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#endif

#ifndef _WIN32
// The writes of a held child, seen from inside them: this program defines
// writev() and pwritev(), so the save layer's writes come here first. Armed in
// the child, the first write to a temporary file writes only half of its first
// piece (a short write, as the kernel may make), tells the parent the file's
// name, one line on `holdReport`, and then waits, between that write and the
// next, until `holdRelease` ends.
namespace {
int holdReport = -1; // -1: not armed
int holdRelease = -1;

// The file `fd` writes to when it is one of our temporary files and a write to
// it is to be held; else "".
std::string heldWrite(int fd, const iovec* vectors, int count) {
    // Half of a one-byte piece would be nothing, so only a first piece of two bytes or more can be
    // cut short.
    if (holdReport < 0 || count < 1 || vectors[0].iov_len < 2)
        return {};
    // readlink adds no terminating zero; the zeroed array and the byte held back supply it.
    char target[4096] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    if (::readlink(link.c_str(), target, sizeof target - 1) < 0)
        return {};
    std::string name = std::filesystem::path(target).filename().string();
    return pelvaro::test::isTemporaryFileName(name) ? name : std::string();
}

[[noreturn]] void reportAndWait(const std::string& name) {
    const std::string line = name + "\n";
    // Reporting also disarms the hold, so any other write made from here on goes straight through.
    [[maybe_unused]] const auto sent =
        ::write(std::exchange(holdReport, -1), line.data(), line.size());
    char ignored;
    // Only a read of 0 ends the loop, which comes when the parent closes its end or dies; an
    // interrupted read goes round again.
    while (::read(holdRelease, &ignored, 1) != 0) {
    }
    ::_exit(1);
}

// `call` hides which of the two functions is being stood in for: it takes just the pieces, and the
// descriptor and any offset travel in the lambda.
template <typename Call> ssize_t writeHeld(int fd, const iovec* vectors, int count, Call call) {
    const std::string name = heldWrite(fd, vectors, count);
    if (name.empty())
        return call(vectors, count);
    // With a first piece of 4096 bytes, 2048 reach the file, and the later pieces are not written
    // at all.
    const iovec half{vectors[0].iov_base, vectors[0].iov_len / 2};
    if (call(&half, 1) > 0)
        reportAndWait(name);
    return -1;
}
} // namespace

extern "C" ssize_t writev(int fd, const iovec* vectors, int count) {
    // RTLD_NEXT finds the definition after this program's own; looking up the plain name could
    // lead back here and recurse without end.
    static const auto real =
        reinterpret_cast<ssize_t (*)(int, const iovec*, int)>(::dlsym(RTLD_NEXT, "writev"));
    return writeHeld(fd, vectors, count,
                     [&](const iovec* these, int many) { return real(fd, these, many); });
}

extern "C" ssize_t pwritev(int fd, const iovec* vectors, int count, off_t offset) {
    static const auto real =
        reinterpret_cast<ssize_t (*)(int, const iovec*, int, off_t)>(::dlsym(RTLD_NEXT, "pwritev"));
    // The offset needs no change for the short write, as the half piece starts where the whole one
    // would.
    return writeHeld(fd, vectors, count,
                     [&](const iovec* these, int many) { return real(fd, these, many, offset); });
}
#endif

namespace pelvaro::test {

#ifdef _WIN32

namespace {

// These two carry a role over to the new process, which shares no memory with this one.
constexpr wchar_t kRoleVariable[] = L"PELVARO_TEST_CHILD_ROLE";
constexpr wchar_t kArgumentVariable[] = L"PELVARO_TEST_CHILD_ARGUMENT";

// The first call only measures. The size is passed explicitly, so no terminating zero is counted,
// and text that is empty or cannot be converted gives an empty string.
std::wstring wideOf(const std::string& utf8) {
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    std::wstring wide(std::size_t(length > 0 ? length : 0), L'\0');
    if (length > 0)
        ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), wide.data(), length);
    return wide;
}

std::string utf8Of(const std::wstring& wide) {
    const int length = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0,
                                             nullptr, nullptr);
    std::string utf8(std::size_t(length > 0 ? length : 0), '\0');
    if (length > 0)
        ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), utf8.data(), length,
                              nullptr, nullptr);
    return utf8;
}

std::wstring variable(const wchar_t* name) {
    const DWORD length = ::GetEnvironmentVariableW(name, nullptr, 0);
    if (length == 0)
        return {};
    // The measured length counts the terminating zero and the second result does not: "abc" gives
    // 4, then 3, and the resize drops the spare character. An unset variable reads as empty.
    std::wstring value(length, L'\0');
    value.resize(::GetEnvironmentVariableW(name, value.data(), length));
    return value;
}

// This program started again, listing no test (a role, where the environment
// names one, runs before main). Returns the process's handle, or nullptr.
HANDLE startThisProgram(DWORD flags, DWORD& id) {
    wchar_t self[32768];
    // A result equal to the array's size means the path was cut off, so it counts as a failure
    // too.
    const DWORD length = ::GetModuleFileNameW(nullptr, self, DWORD(std::size(self)));
    if (length == 0 || length >= std::size(self))
        return nullptr;
    // CreateProcessW may write into its command line, hence a string of our own; the quotes keep a
    // path with spaces in one piece.
    std::wstring line =
        L"\"" + std::wstring(self, length) + L"\" --gtest_list_tests --gtest_filter=-*";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // With no environment block given, the child gets this process's variables as they stand now,
    // which is how a role reaches it.
    if (!::CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr,
                          &startup, &process))
        return nullptr;
    ::CloseHandle(process.hThread);
    id = process.dwProcessId;
    return process.hProcess;
}

} // namespace

std::string hostName() {
    WSADATA data;
    // Winsock has to be started before gethostname works, and each successful start needs its own
    // cleanup.
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0)
        return {};
    char host[256] = {};
    const bool known = ::gethostname(host, sizeof host - 1) == 0;
    ::WSACleanup();
    return known ? host : "";
}

std::int64_t processNumber() {
    return ::_getpid();
}

bool heldByAnother(const std::filesystem::path& path) {
    const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return true;
    // Every byte a lock can be put on, data or not.
    OVERLAPPED at{};
    // Without the exclusive flag this asks for a shared lock, so only another's exclusive lock
    // refuses it, and it is refused at once instead of waiting.
    const bool locked =
        ::LockFileEx(file, LOCKFILE_FAIL_IMMEDIATELY, 0, 0xFFFFFFFF, 0x7FFFFFFF, &at) != 0;
    if (locked)
        ::UnlockFileEx(file, 0, 0xFFFFFFFF, 0x7FFFFFFF, &at);
    ::CloseHandle(file);
    return !locked;
}

std::int64_t endedProcess() {
    DWORD id = 0;
    const HANDLE process = startThisProgram(0, id);
    if (!process)
        return 0;
    ::WaitForSingleObject(process, INFINITE);
    ::CloseHandle(process);
    // The process was waited for, so the number belongs to one that has already ended.
    return id;
}

ChildRole::ChildRole(const char* name, Work job) : name_(name), work_(job) {
    // In an ordinary run the variable is empty and the role is merely recorded. In a child the job
    // runs here and the process exits, so main is not reached; the job cannot count on static
    // objects of other source files being ready.
    if (variable(kRoleVariable) == wideOf(name)) {
        job(utf8Of(variable(kArgumentVariable)));
        ::ExitProcess(0);
    }
}

Child::Child() {
    DWORD id = 0;
    // Its first thread is never resumed, so the child stays alive, doing nothing, until it is
    // killed.
    process_ = startThisProgram(CREATE_SUSPENDED, id);
    id_ = process_ ? id : 0;
}

Child::Child(const ChildRole& role, const std::string& argument) {
    ::SetEnvironmentVariableW(kRoleVariable, wideOf(role.name()).c_str());
    ::SetEnvironmentVariableW(kArgumentVariable, wideOf(argument).c_str());
    // The variables must be set before the start and cleared after it, or a later child would take
    // up this role as well.
    DWORD id = 0;
    // A group of its own, so that Ctrl+Break reaches the child alone.
    process_ = startThisProgram(CREATE_NEW_PROCESS_GROUP, id);
    ::SetEnvironmentVariableW(kRoleVariable, nullptr);
    ::SetEnvironmentVariableW(kArgumentVariable, nullptr);
    id_ = process_ ? id : 0;
}

Child::Child(const ChildRole& role, const std::string& argument,
             const std::filesystem::path& folder)
    : Child(role, argument) {
    folder_ = folder;
}

Child::~Child() {
    if (started() && !ended_)
        stop(Stop::Kill);
    if (process_)
        ::CloseHandle(static_cast<HANDLE>(process_));
}

std::string Child::heldFile() {
    // Looks about once a millisecond, for a minute or somewhat more, and gives up early once the
    // child has ended.
    for (int attempt = 0; attempt < 60'000 && running(); ++attempt) {
        std::error_code error;
        // The folder may change or be missing while it is read; an error just ends this pass, and
        // the next attempt starts afresh.
        for (std::filesystem::directory_iterator entry(folder_, error), end; !error && entry != end;
             entry.increment(error)) {
            const std::string name = utf8Path(entry->path().filename());
            if (isTemporaryFileName(name))
                return name;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return {};
}

bool Child::running() {
    if (!started() || ended_)
        return false;
    ended_ = ::WaitForSingleObject(static_cast<HANDLE>(process_), 0) == WAIT_OBJECT_0;
    return !ended_;
}

bool Child::stop(Stop how) {
    const HANDLE process = static_cast<HANDLE>(process_);
    // The break event goes to a process group, whose number is that of the child started with
    // CREATE_NEW_PROCESS_GROUP.
    const bool told = how == Stop::Kill
                          ? ::TerminateProcess(process, 1) != 0
                          : ::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, DWORD(id_)) != 0;
    if (!told)
        return false;
    ::WaitForSingleObject(process, INFINITE);
    ended_ = true;
    return true;
}

#else

std::string hostName() {
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0)
        return {};
    return host;
}

std::int64_t processNumber() {
    return ::getpid();
}

bool heldByAnother(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return true;
    // The whole file, and past its end.
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    // An open-file-description lock belongs to this opening of the file, not to the process, so a
    // write lock taken through another descriptor of this same process is noticed too. Closing the
    // descriptor drops the lock.
    const bool refused = ::fcntl(fd, F_OFD_SETLK, &lock) != 0;
    ::close(fd);
    return refused;
}

std::int64_t endedProcess() {
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    // waitpid has collected the child, so not even a zombie is left under this number.
    return child;
}

ChildRole::ChildRole(const char* name, Work job) : name_(name), work_(job) {}

Child::Child() {
    const pid_t child = ::fork();
    if (child == 0) {
        // pause returns after a handled signal, so it is called again.
        for (;;)
            ::pause();
    }
    id_ = child > 0 ? child : 0;
}

Child::Child(const ChildRole& role, const std::string& argument) {
    const pid_t child = ::fork();
    if (child == 0) {
        // _exit afterwards skips the exit handlers and buffered output copied from the parent,
        // which would otherwise run or appear twice.
        role.work()(argument);
        ::_exit(0);
    }
    id_ = child > 0 ? child : 0;
}

Child::Child(const ChildRole& role, const std::string& argument,
             const std::filesystem::path& folder)
    : folder_(folder) {
    // `report` runs from child to parent, `release` from parent to child.
    int report[2], release[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return;
    if (::pipe2(release, O_CLOEXEC) != 0) {
        ::close(report[0]);
        ::close(report[1]);
        return;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(report[0]);
        ::close(release[1]);
        // Set after the fork, so only the child's copies are armed and the parent's own writes are
        // never held.
        holdRelease = release[0];
        holdReport = report[1];
        role.work()(argument);
        ::_exit(0);
    }
    ::close(report[1]);
    ::close(release[0]);
    // The parent has closed its copy of the writing end, so a child that finishes without a held
    // write ends the pipe, and heldFile() returns "" instead of blocking.
    report_ = report[0];
    release_ = release[1];
    id_ = child > 0 ? child : 0;
}

Child::~Child() {
    // started() is asked first because kill with the number 0 would signal this process's whole
    // group.
    if (started() && !ended_)
        stop(Stop::Kill);
    for (const int fd : {report_, release_})
        if (fd >= 0)
            ::close(fd);
}

bool Child::running() {
    if (!started() || ended_)
        return false;
    // waitpid gives 0 while the child runs. Once it gives the number, the child is collected and
    // the number may be reused, so ended_ keeps it from being waited for or killed again by the
    // destructor.
    ended_ = ::waitpid(pid_t(id_), nullptr, WNOHANG) == id_;
    return !ended_;
}

std::string Child::heldFile() {
    std::string line;
    char chunk[256];
    // The name may arrive in parts, so reading goes on to the newline. Ask once per child: after
    // its one line it waits with the pipe open, and a second call would block.
    while (report_ >= 0 && !line.ends_with('\n')) {
        const ssize_t got = ::read(report_, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return {};
        line.append(chunk, std::size_t(got));
    }
    line.pop_back();
    return line;
}

// SIGTERM rather than SIGINT: a shell starts background jobs with SIGINT
// ignored, and an ignored interrupt is left ignored.
bool Child::stop(Stop how) {
    // Either signal is followed by a wait without a time limit, so on a true result the child is
    // gone, however long it took over SIGTERM.
    if (::kill(pid_t(id_), how == Stop::Kill ? SIGKILL : SIGTERM) != 0)
        return false;
    ::waitpid(pid_t(id_), nullptr, 0);
    ended_ = true;
    return true;
}

#endif

} // namespace pelvaro::test
