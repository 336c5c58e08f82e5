// A forked child's report to its parent: what it wrote on a pipe until it
// ended, and how it ended. POSIX only.
#pragma once

#ifndef _WIN32

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace pelvaro::test {

struct ChildReport {
    pid_t pid = 0;
    bool started = false; // a pipe and a child could be made
    bool exited = false;  // ended by exiting, not by a signal
    int status = 0;       // its exit status when it exited, else the signal
    std::string text;     // everything it wrote on the pipe
};

// Writes all of `text` on `fd`; false when a write fails.
inline bool sendAll(int fd, const std::string& text) {
    for (std::size_t sent = 0; sent < text.size();) {
        const ssize_t n = ::write(fd, text.data() + sent, text.size() - sent);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += std::size_t(n);
    }
    return true;
}

// Runs `work` in a forked child, given the writing end of a pipe; the child
// exits with what `work` returns (`work` may also exec or exit itself). The
// parent reads the pipe until every copy of that end is closed, then waits.
inline ChildReport reportOfChild(const std::function<int(int report)>& work) {
    ChildReport report;
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0)
        return report;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe[0]);
        ::_exit(work(pipe[1]));
    }
    ::close(pipe[1]);
    if (child < 0) {
        ::close(pipe[0]);
        return report;
    }
    char piece[4096];
    for (ssize_t n; (n = ::read(pipe[0], piece, sizeof piece)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        report.text.append(piece, std::size_t(n));
    }
    ::close(pipe[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    report.started = true;
    report.exited = WIFEXITED(status);
    report.status = report.exited ? WEXITSTATUS(status) : WTERMSIG(status);
    report.pid = child;
    return report;
}

} // namespace pelvaro::test

#endif
