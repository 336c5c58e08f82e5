// Locks held by an open file (not by a process), seen from other processes,
// other PID namespaces and, where the file system passes them on, other
// machines.
#pragma once

#include "system/Files.h"

#include <cstdint>

namespace pelvaro::system {

enum class LockKind { Shared, Exclusive };

// Takes a lock on one byte of the file without waiting. Busy when another open
// file holds it; NotSupported where the file system has no locks. Released when
// the last handle on that open file closes.
SystemError lockByte(const File& file, std::uint64_t byte, LockKind kind);

} // namespace pelvaro::system
