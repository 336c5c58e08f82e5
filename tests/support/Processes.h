// Other processes, this host and this process, as the save tests look at them
// from outside the system seam (so they do not check the seam against itself).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace pelvaro::test {

// The host name as the system's own name service gives it ("" when none).
std::string hostName();
// This process's number.
std::int64_t processNumber();

// Whether another open file of `path` is refused a shared lock on any of its
// bytes, as another run's sweep would be.
bool heldByAnother(const std::filesystem::path& path);

// The number of a process that has ended (and been waited for).
std::int64_t endedProcess();

// Work a child process can be started to do: a function of one text argument
// that never returns. Defined at namespace scope, one object per role.
class ChildRole {
public:
    using Work = void (*)(const std::string& argument);
    // On Windows, the child is this program started again: a role constructed
    // in that child runs its work at once, before main.
    ChildRole(const char* name, Work job);
    const char* name() const { return name_; }
    Work work() const { return work_; }

private:
    const char* name_;
    Work work_;
};

// How a child is stopped: killed outright (SIGKILL, TerminateProcess), or
// interrupted as a user stops a run (SIGINT, the console's Ctrl+Break).
enum class Stop { Kill, Interrupt };

// A child process doing one role's work; killed and waited for with the object.
class Child {
public:
    // A child that runs nothing until stopped (Windows: created suspended), to
    // stand for a process that is alive.
    Child();
    Child(const ChildRole& role, const std::string& argument);
    // The same, held inside its first write to a temporary file in `folder`
    // once part of it is written, until stopped: see heldFile().
    Child(const ChildRole& role, const std::string& argument, const std::filesystem::path& folder);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return id_ > 0; }
    std::int64_t id() const { return id_; }
    // Whether the child is still running (false once it has ended by itself).
    bool running();
    // Stops the child and waits for it to end; false when it could not be told.
    bool stop(Stop how);
    // For a held child: waits until it is held and returns the name of the file
    // it is writing, "" when it ended first. POSIX holds the child in its
    // write; Windows has no way in, and waits until a temporary file shows in
    // the folder, which the child may have finished by then.
    std::string heldFile();

private:
    std::int64_t id_ = 0;
    std::filesystem::path folder_;
    int report_ = -1, release_ = -1; // POSIX: the held child's pipes
    void* process_ = nullptr;        // Windows: the process's handle
    bool ended_ = false;
};

} // namespace pelvaro::test
