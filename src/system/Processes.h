// This process, its threads and others on this host.
#pragma once

#include <cstdint>

namespace pelvaro::system {

std::int64_t processId();
// The calling thread's id, safe inside a signal handler.
std::int64_t threadId() noexcept;

} // namespace pelvaro::system
