// This machine.
#pragma once

#include <string>

namespace pelvaro::system {

// The host name, or "" when the system gives none.
std::string hostName();

// The folder of the system's own font files (C:\Windows\Fonts), for a font
// database that reads files; "" where the system finds fonts itself (fontconfig).
std::string systemFontsFolder();

} // namespace pelvaro::system
