// Starting pelvaro-batch from a test: every way the tests run it, in one place.
// On Windows, through QProcess and with what Windows has of a launch (arguments,
// input, output files, environment); the POSIX side has the rest.
#pragma once

#include "support/TestData.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <string>
#include <utility>
#include <vector>

#ifdef _WIN32

#include <QProcess>
#include <QProcessEnvironment>

namespace pelvaro::test {

struct ToolResult {
    int exitCode; // -1 when the tool did not exit normally
    QString out, err;
};

struct ToolLaunch {
    QStringList arguments;
    QByteArray input; // given on standard input, which is then closed
    // Standard input is this file, opened for reading, instead of a pipe.
    std::string inputFile;
    // Where standard output goes instead of a pipe (a file).
    std::string outputFile;
    // Standard output and error both go to this file instead of pipes.
    std::string log;
    std::vector<std::pair<std::string, std::string>> environment; // set; the last one wins
    std::vector<std::string> unset;                               // removed
};

inline ToolResult runTool(const ToolLaunch& launch) {
    QProcess tool;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const std::string& name : launch.unset)
        environment.remove(QString::fromStdString(name));
    for (const auto& [name, value] : launch.environment)
        environment.insert(QString::fromStdString(name), QString::fromStdString(value));
    tool.setProcessEnvironment(environment);
    if (!launch.inputFile.empty())
        tool.setStandardInputFile(QString::fromStdString(launch.inputFile));
    if (!launch.log.empty()) {
        tool.setProcessChannelMode(QProcess::MergedChannels);
        tool.setStandardOutputFile(QString::fromStdString(launch.log));
    } else if (!launch.outputFile.empty()) {
        tool.setStandardOutputFile(QString::fromStdString(launch.outputFile));
    }
    tool.start(QString::fromUtf8(PELVARO_BATCH_PATH), launch.arguments);
    if (!tool.waitForStarted(-1))
        return {-1, {}, QStringLiteral("could not start: ") + tool.errorString()};
    if (launch.inputFile.empty()) {
        tool.write(launch.input);
        tool.closeWriteChannel();
    }
    tool.waitForFinished(-1);
    ToolResult result{tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1,
                      QString::fromUtf8(tool.readAllStandardOutput()),
                      QString::fromUtf8(tool.readAllStandardError())};
    // The status a crash ended it with (0xC0000005, ...) says where to look.
    if (result.exitCode == -1)
        result.err += QStringLiteral("\n[ended with status 0x%1]")
                          .arg(uint(tool.exitCode()), 8, 16, QLatin1Char('0'));
    return result;
}

// The tool with `arguments`, given `input` on standard input.
inline ToolResult runTool(const QStringList& arguments, const QByteArray& input = {}) {
    ToolLaunch launch;
    launch.arguments = arguments;
    launch.input = input;
    return runTool(launch);
}

} // namespace pelvaro::test

#else

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

namespace pelvaro::test {

struct ToolResult {
    int exitCode; // -1 when the tool did not exit normally
    QString out, err;
};

struct ToolLaunch {
    QStringList arguments;
    QByteArray input; // given on standard input, which is then closed
    // Standard input is this file, opened for reading, instead of a pipe.
    std::string inputFile;
    // Standard input stays open and silent until the tool ends.
    bool silentInput = false;
    // Where standard output goes instead of a pipe (a file, "/dev/full").
    std::string outputFile;
    // Standard output and error both go to this file instead of pipes.
    std::string log;
    // Descriptors closed before the tool starts (0, 1, 2).
    std::vector<int> closed;
    std::vector<std::pair<std::string, std::string>> environment; // set; the last one wins
    std::vector<std::string> unset;                               // removed
    // Another program that runs the tool: `program` then `programArguments`,
    // then the tool's path and arguments.
    std::string program;
    QStringList programArguments;
    int umask = -1;
    bool asNobody = false;
    rlim_t processLimit = RLIM_INFINITY; // set once the user is nobody
    rlim_t fileSizeLimit = RLIM_INFINITY;
    rlim_t addressSpaceLimit = RLIM_INFINITY;
    // The tool as PID 1 of a new PID namespace; our child then waits for it and
    // exits with its exit status, or 200 + the signal that ended it.
    bool pidOne = false;
};

// A started tool. The pipes are ours until finish().
class ToolProcess {
public:
    explicit ToolProcess(const ToolLaunch& launch) : input_(launch.input) { start(launch); }
    ToolProcess(const ToolProcess&) = delete;
    ToolProcess& operator=(const ToolProcess&) = delete;
    ~ToolProcess() {
        if (pid_ > 0 && !waited_) {
            ::kill(tool_, SIGKILL);
            ::kill(pid_, SIGKILL);
            waitStatus();
        }
        for (int fd : {in_, out_, err_, silent_})
            if (fd >= 0)
                ::close(fd);
    }

    pid_t pid() const { return pid_; }   // the one to wait for
    pid_t tool() const { return tool_; } // the one to send signals to
    const std::string& whyNot() const { return whyNot_; }

    // The raw wait status, once the process has ended.
    int waitStatus() {
        if (!waited_) {
            while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
            }
            waited_ = true;
        }
        return status_;
    }

    // Writes `bytes` to a silent standard input and closes it.
    void giveInput(const QByteArray& bytes) {
        if (silent_ < 0)
            return;
        [[maybe_unused]] const auto written = ::write(silent_, bytes.constData(), bytes.size());
        ::close(silent_);
        silent_ = -1;
    }

    // Returns once the tool has read from its silent standard input, which stays
    // open: more line breaks than the pipe holds cannot all be written before
    // the tool takes some. They are empty lines, which a names list skips.
    // False when the tool ended without reading.
    bool awaitReading() {
        if (silent_ < 0)
            return false;
        ::fcntl(silent_, F_SETPIPE_SZ, 4096);
        const int capacity = ::fcntl(silent_, F_GETPIPE_SZ);
        if (capacity <= 0)
            return false;
        const std::string breaks(std::size_t(capacity) + 1, '\n');
        for (std::size_t given = 0; given < breaks.size();) {
            const ssize_t n = ::write(silent_, breaks.data() + given, breaks.size() - given);
            if (n < 0 && errno != EINTR)
                return false;
            given += std::size_t(std::max<ssize_t>(n, 0));
        }
        return true;
    }

    // Gives the input, collects both outputs and waits for the end.
    ToolResult finish() {
        QByteArray out, err;
        std::size_t given = 0;
        if (in_ >= 0 && input_.isEmpty()) {
            ::close(in_);
            in_ = -1;
        }
        while (out_ >= 0 || err_ >= 0 || in_ >= 0) {
            pollfd fds[3] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}, {in_, POLLOUT, 0}};
            if (::poll(fds, 3, -1) < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            for (int i = 0; i < 2; ++i) {
                int& fd = i == 0 ? out_ : err_;
                if (fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                char chunk[65536];
                const ssize_t n = ::read(fd, chunk, sizeof chunk);
                if (n > 0) {
                    (i == 0 ? out : err).append(chunk, n);
                } else if (n == 0 || errno != EINTR) {
                    ::close(fd);
                    fd = -1;
                }
            }
            if (in_ >= 0 && (fds[2].revents & (POLLOUT | POLLHUP | POLLERR))) {
                const ssize_t n = ::write(in_, input_.constData() + given, input_.size() - given);
                if (n > 0)
                    given += std::size_t(n);
                if ((n < 0 && errno != EINTR && errno != EAGAIN) ||
                    given == std::size_t(input_.size())) {
                    ::close(in_);
                    in_ = -1;
                }
            }
        }
        const int status = waitStatus();
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, QString::fromUtf8(out),
                QString::fromUtf8(err)};
    }

private:
    void start(const ToolLaunch& launch) {
        // A tool that ends before taking all its input must not end us.
        ::signal(SIGPIPE, SIG_IGN);
        std::vector<std::string> all;
        if (!launch.program.empty()) {
            all.push_back(launch.program);
            for (const QString& argument : launch.programArguments)
                all.push_back(argument.toStdString());
        }
        all.push_back(PELVARO_BATCH_PATH);
        for (const QString& argument : launch.arguments)
            all.push_back(argument.toStdString());
        std::vector<char*> argv;
        for (std::string& argument : all)
            argv.push_back(argument.data());
        argv.push_back(nullptr);

        std::vector<std::string> variables;
        for (char** entry = environ; *entry; ++entry) {
            const std::string variable = *entry;
            const std::string name = variable.substr(0, variable.find('='));
            bool dropped = false;
            for (const std::string& unset : launch.unset)
                dropped = dropped || name == unset;
            for (const auto& [set, value] : launch.environment)
                dropped = dropped || name == set;
            if (!dropped)
                variables.push_back(variable);
        }
        // A later setting of a name replaces an earlier one.
        for (std::size_t i = 0; i < launch.environment.size(); ++i) {
            bool later = false;
            for (std::size_t j = i + 1; j < launch.environment.size(); ++j)
                later = later || launch.environment[j].first == launch.environment[i].first;
            if (!later)
                variables.push_back(launch.environment[i].first + "=" +
                                    launch.environment[i].second);
        }
        std::vector<char*> envp;
        for (std::string& variable : variables)
            envp.push_back(variable.data());
        envp.push_back(nullptr);
        const char* program = argv[0];
        const bool search = !launch.program.empty();

        int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1}, report[2] = {-1, -1};
        const bool logged = !launch.log.empty();
        if (::pipe2(report, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0 ||
            (!logged && (::pipe2(err, O_CLOEXEC) != 0 ||
                         (launch.outputFile.empty() && ::pipe2(out, O_CLOEXEC) != 0)))) {
            whyNot_ = "pipe failed";
            return;
        }
        const uid_t uid = nobody();
        const gid_t gid = nogroup();
        const std::string outputFile = logged ? launch.log : launch.outputFile;

        const pid_t child = ::fork();
        if (child == 0) {
            // Only system calls from here: the child of a threaded process.
            const auto fail = [&](int error) {
                const int message = -error;
                [[maybe_unused]] const auto sent = ::write(report[1], &message, sizeof message);
                ::_exit(127);
            };
            int source = -1;
            if (!launch.inputFile.empty() &&
                (source = ::open(launch.inputFile.c_str(), O_RDONLY | O_CLOEXEC)) < 0)
                fail(errno);
            int file = -1;
            if (!outputFile.empty() &&
                (file = ::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                               0644)) < 0)
                fail(errno);
            if (::dup2(source >= 0 ? source : in[0], 0) < 0 ||
                ::dup2(file >= 0 ? file : out[1], 1) < 0 || ::dup2(logged ? file : err[1], 2) < 0)
                fail(errno);
            // The other ends stay ours: a copy here would keep a pipe from ending.
            for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1], report[0], file, source})
                if (fd > 2)
                    ::close(fd);
            for (int fd : launch.closed)
                ::close(fd);
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            // As from an interactive shell: a background job of a script starts
            // with SIGINT and SIGQUIT ignored, and the tool keeps what is ignored.
            for (int signal : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP})
                ::signal(signal, SIG_DFL);
            const rlimit noCore{0, 0};
            ::setrlimit(RLIMIT_CORE, &noCore);
            if (launch.fileSizeLimit != RLIM_INFINITY) {
                const rlimit limit{launch.fileSizeLimit, launch.fileSizeLimit};
                if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                    fail(errno);
            }
            if (launch.addressSpaceLimit != RLIM_INFINITY) {
                const rlimit limit{launch.addressSpaceLimit, launch.addressSpaceLimit};
                if (::setrlimit(RLIMIT_AS, &limit) != 0)
                    fail(errno);
            }
            if (launch.umask >= 0)
                ::umask(mode_t(launch.umask));
            if (launch.asNobody &&
                (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0))
                fail(errno);
            if (launch.processLimit != RLIM_INFINITY) {
                const rlimit limit{launch.processLimit, launch.processLimit};
                if (::setrlimit(RLIMIT_NPROC, &limit) != 0)
                    fail(errno);
            }
            if (launch.pidOne) {
                if (::unshare(CLONE_NEWPID) != 0)
                    fail(errno);
                const pid_t tool = ::fork();
                if (tool == 0) {
                    ::execve(program, argv.data(), envp.data());
                    ::_exit(127);
                }
                if (tool < 0)
                    fail(errno);
                [[maybe_unused]] const auto sent = ::write(report[1], &tool, sizeof tool);
                for (int fd : {0, 1, 2})
                    ::close(fd);
                int status = 0;
                while (::waitpid(tool, &status, 0) < 0 && errno == EINTR) {
                }
                ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 200 + WTERMSIG(status));
            }
            if (search)
                ::execvpe(program, argv.data(), envp.data());
            else
                ::execve(program, argv.data(), envp.data());
            fail(errno);
        }
        for (int fd : {report[1], in[0], out[1], err[1]})
            if (fd >= 0)
                ::close(fd);
        out_ = out[0];
        err_ = err[0];
        (launch.silentInput ? silent_ : in_) = in[1];
        int message = 0;
        const ssize_t got = ::read(report[0], &message, sizeof message);
        ::close(report[0]);
        if (child < 0) {
            whyNot_ = "fork failed";
            return;
        }
        if (got == sizeof message && message < 0) {
            while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
            }
            whyNot_ = std::strerror(-message);
            return;
        }
        pid_ = child;
        tool_ = launch.pidOne ? pid_t(message) : child;
    }

    QByteArray input_;
    pid_t pid_ = -1, tool_ = -1;
    std::string whyNot_;
    int in_ = -1, out_ = -1, err_ = -1, silent_ = -1;
    int status_ = 0;
    bool waited_ = false;
};

// Why the user nobody could not start the tool (empty when it can): a folder
// above it that others may not enter, as in a clone under a private folder.
inline std::string whyNobodyCannotRunTheTool() {
    if (::geteuid() != 0)
        return "needs root to run the tool as another user";
    std::string path = PELVARO_BATCH_PATH;
    while (!path.empty()) {
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0 || (info.st_mode & S_IXOTH) == 0)
            return "the user nobody cannot reach " + path + ", on the way to the tool";
        const auto slash = path.find_last_of('/');
        path.resize(slash == std::string::npos || slash == 0 ? 0 : slash);
    }
    return {};
}

inline ToolResult runTool(const ToolLaunch& launch) {
    ToolProcess process(launch);
    if (process.pid() < 0)
        return {-1, {}, QString::fromStdString("could not start: " + process.whyNot())};
    return process.finish();
}

// The tool with `arguments`, given `input` on standard input.
inline ToolResult runTool(const QStringList& arguments, const QByteArray& input = {}) {
    ToolLaunch launch;
    launch.arguments = arguments;
    launch.input = input;
    return runTool(launch);
}

} // namespace pelvaro::test

#endif
