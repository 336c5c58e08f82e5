// Inside the seam only: Windows error codes as SystemErrors, and the UTF-16
// names the wide API takes.
#pragma once

#include "system/Error.h"

#include <string>
#include <string_view>

namespace pelvaro::system {

SystemError windowsError(unsigned long code);
// GetLastError() now.
SystemError lastError();

// UTF-8 to UTF-16; false for text that is not UTF-8 or holds a NUL.
bool toWide(std::string_view utf8, std::wstring& wide);
std::string toUtf8(std::wstring_view wide);

} // namespace pelvaro::system
