// Address space.
#pragma once

#include <cstddef>

namespace pelvaro::system {

// The stack a new thread gets.
std::size_t threadStackBytes();

// Whether `bytes` of address space can still be reserved now.
bool addressSpaceFree(std::size_t bytes);

} // namespace pelvaro::system
