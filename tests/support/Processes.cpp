/*
 * Starts, watches and ends real child processes, and asks the system about the host, this process
 * and file locks, once for Windows and once for POSIX. On Windows a role's child is this program
 * started again, told its role and argument through two environment variables that the ChildRole
 * constructor reads; on POSIX it is a fork that calls the role's function directly. A failed start
 * leaves id_ at 0. Once ended_ is set, running() and the destructor no longer touch the process.
 */
#include "support/Processes.h"

#include <cstdint>
#include <string>
#ifdef _WIN32
#include <winsock2.h>

#include <process.h>
#include <windows.h>
#else
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace pelvaro::test {

#ifdef _WIN32

namespace {

constexpr wchar_t kRoleVariable[] = L"PELVARO_TEST_CHILD_ROLE";
constexpr wchar_t kArgumentVariable[] = L"PELVARO_TEST_CHILD_ARGUMENT";

std::wstring wideOf(const std::string& utf8) {
    // The first call only measures. The size is passed, so no closing null is counted; empty text
    // measures 0 and gives an empty string.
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
    // The measured length counts the closing null, the second call's result does not: for "save"
    // they are 5 and 4, and resize drops the extra character.
    std::wstring value(length, L'\0');
    value.resize(::GetEnvironmentVariableW(name, value.data(), length));
    return value;
}

// This program started again, listing no test (a role, where the environment
// names one, runs before main). Returns the process's handle, or nullptr.
HANDLE startThisProgram(DWORD flags, DWORD& id) {
    wchar_t self[32768];
    const DWORD length = ::GetModuleFileNameW(nullptr, self, DWORD(std::size(self)));
    // A result as large as the buffer means the path was cut short.
    if (length == 0 || length >= std::size(self))
        return nullptr;
    // Quotes keep a path with spaces in one piece. The line is a mutable string because
    // CreateProcessW may write into it.
    std::wstring line = L"\"" + std::wstring(self, length) + L"\" --gtest_list_tests --gtest_filter=-*";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr,
                          &startup, &process))
        return nullptr;
    ::CloseHandle(process.hThread);
    id = process.dwProcessId;
    // The caller must close this handle.
    return process.hProcess;
}

} // namespace

std::string hostName() {
    WSADATA data;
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
    // All three share modes, so that another open for writing or deletion is no reason to refuse
    // this one; the lock below decides.
    const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return true;
    // Every byte a lock can be put on, data or not.
    OVERLAPPED at{};
    // Without the exclusive flag this asks for a shared lock, which other shared locks allow and
    // an exclusive one refuses.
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
    return id;
}

ChildRole::ChildRole(const char* name, Work job) : name_(name), work_(job) {
    // In an ordinary run the variable is unset and reads as empty, so no named role matches. In a
    // child, ExitProcess ends the program before main can start gtest.
    if (variable(kRoleVariable) == wideOf(name)) {
        job(utf8Of(variable(kArgumentVariable)));
        ::ExitProcess(0);
    }
}

Child::Child() {
    DWORD id = 0;
    process_ = startThisProgram(CREATE_SUSPENDED, id);
    id_ = process_ ? id : 0;
}

// The child inherits this process's environment, so the variables are set just before the start
// and removed right after; left in place, they would give the role to later children too.
Child::Child(const ChildRole& role, const std::string& argument) {
    ::SetEnvironmentVariableW(kRoleVariable, wideOf(role.name()).c_str());
    ::SetEnvironmentVariableW(kArgumentVariable, wideOf(argument).c_str());
    DWORD id = 0;
    // A group of its own, so that Ctrl+Break reaches the child alone.
    process_ = startThisProgram(CREATE_NEW_PROCESS_GROUP, id);
    ::SetEnvironmentVariableW(kRoleVariable, nullptr);
    ::SetEnvironmentVariableW(kArgumentVariable, nullptr);
    id_ = process_ ? id : 0;
}

// The order matters: stop() still waits on the handle that is closed after it.
Child::~Child() {
    if (started() && !ended_)
        stop(Stop::Kill);
    if (process_)
        ::CloseHandle(static_cast<HANDLE>(process_));
}

bool Child::running() {
    if (!started() || ended_)
        return false;
    ended_ = ::WaitForSingleObject(static_cast<HANDLE>(process_), 0) == WAIT_OBJECT_0;
    return !ended_;
}

bool Child::stop(Stop how) {
    const HANDLE process = static_cast<HANDLE>(process_);
    // The id serves as the group number for Ctrl+Break because the role constructor started the
    // child as the head of its own group.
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
    // The last byte is kept out of the size passed on, so even a name that was cut short ends in a
    // null.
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
    // The empty braces leave l_pid at 0, which F_OFD_SETLK demands, and l_len at 0, which means no
    // end.
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    // This lock belongs to the open file, not to the process, so it also meets locks this process
    // holds through another descriptor. A plain F_SETLK would not see those.
    const bool refused = ::fcntl(fd, F_OFD_SETLK, &lock) != 0;
    ::close(fd);
    return refused;
}

std::int64_t endedProcess() {
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    // The wait has removed the zombie, which would still count as an existing process.
    return child;
}

ChildRole::ChildRole(const char* name, Work job) : name_(name), work_(job) {}

Child::Child() {
    const pid_t child = ::fork();
    if (child == 0) {
        // pause() returns after a handled signal, hence the loop.
        for (;;)
            ::pause();
    }
    id_ = child > 0 ? child : 0;
}

Child::Child(const ChildRole& role, const std::string& argument) {
    // The fork has its own copy of the role and argument, so nothing needs passing. _exit then
    // skips the exit handlers and buffered output copied from the parent.
    const pid_t child = ::fork();
    if (child == 0) {
        role.work()(argument);
        ::_exit(0);
    }
    id_ = child > 0 ? child : 0;
}

Child::~Child() {
    if (started() && !ended_)
        stop(Stop::Kill);
}

bool Child::running() {
    if (!started() || ended_)
        return false;
    // WNOHANG gives 0 while the child runs and its id once it has ended. That call also frees the
    // number for reuse, so ended_ must be kept to stop a later kill from reaching another process.
    ended_ = ::waitpid(pid_t(id_), nullptr, WNOHANG) == id_;
    return !ended_;
}

// SIGTERM rather than SIGINT: a shell starts background jobs with SIGINT
// ignored, and an ignored interrupt is left ignored.
bool Child::stop(Stop how) {
    // A signal that could not be sent returns before the wait, which might otherwise never end.
    if (::kill(pid_t(id_), how == Stop::Kill ? SIGKILL : SIGTERM) != 0)
        return false;
    ::waitpid(pid_t(id_), nullptr, 0);
    ended_ = true;
    return true;
}

#endif

} // namespace pelvaro::test
