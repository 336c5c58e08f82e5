// Address space.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pelvaro::system {

// The stack a new thread gets.
std::size_t threadStackBytes();

// Whether `bytes` of address space can still be reserved now.
bool addressSpaceFree(std::size_t bytes);

// What more this process may take now, by the two measures its limits use;
// SIZE_MAX where nothing limits it.
struct MemoryRoom {
    // Address space left under its limit (RLIMIT_AS), reserved or in use.
    std::size_t addressSpace = SIZE_MAX;
    // Memory in use that may still be added: what its control group
    // (memory.max, of every group above it too) leaves, and at most half the
    // physical memory less what the process holds already.
    std::size_t resident = SIZE_MAX;
};

MemoryRoom memoryRoom();

} // namespace pelvaro::system
