#include "system/Processes.h"

#include <cerrno>
#include <csignal>
#include <sys/syscall.h>
#include <unistd.h>

namespace pelvaro::system {

std::int64_t processId() {
    return ::getpid();
}

std::int64_t threadId() noexcept {
    return ::syscall(SYS_gettid);
}

bool processMayRun(std::int64_t id) {
    if (id <= 0 || pid_t(id) != id)
        return true;
    return ::kill(pid_t(id), 0) == 0 || errno != ESRCH;
}

} // namespace pelvaro::system
