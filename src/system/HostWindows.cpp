#include "system/Host.h"

#include "system/ErrorWindows.h"

#include <windows.h>
// After windows.h.
#include <knownfolders.h>
#include <shlobj.h>

namespace pelvaro::system {

std::string hostName() {
    wchar_t name[256] = {};
    DWORD size = sizeof name / sizeof name[0];
    if (!::GetComputerNameExW(ComputerNameDnsHostname, name, &size))
        return {};
    // On success size is the length without the terminating null.
    return toUtf8(std::wstring_view(name, size));
}

std::string systemFontsFolder() {
    wchar_t* folder = nullptr;
    std::string found;
    if (::SHGetKnownFolderPath(FOLDERID_Fonts, 0, nullptr, &folder) == S_OK)
        found = toUtf8(folder);
    ::CoTaskMemFree(folder);
    return found;
}

} // namespace pelvaro::system
