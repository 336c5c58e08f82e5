// This machine.
#pragma once

#include <string>

namespace pelvaro::system {

// The host name, or "" when the system gives none.
std::string hostName();

} // namespace pelvaro::system
