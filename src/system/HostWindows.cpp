/*
 * Reads the DNS host name as UTF-16 and returns it as UTF-8.
 */
#include "system/Host.h"

#include "system/ErrorWindows.h"

#include <windows.h>

namespace pelvaro::system {

std::string hostName() {
    wchar_t name[256] = {};
    DWORD size = sizeof name / sizeof name[0];
    if (!::GetComputerNameExW(ComputerNameDnsHostname, name, &size))
        return {};
    // On success size is the length without the terminating null.
    return toUtf8(std::wstring_view(name, size));
}

} // namespace pelvaro::system
