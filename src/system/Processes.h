// This process, its threads and others on this host.
#pragma once

#include <cstdint>

namespace pelvaro::system {

std::int64_t processId();
// The calling thread's id, safe inside a signal handler.
std::int64_t threadId() noexcept;

// False only when no process of that id runs here now; true also when one
// runs that we may not signal.
bool processMayRun(std::int64_t id);

} // namespace pelvaro::system
