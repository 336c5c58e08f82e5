#include "app/FolderBrowser.h"

#include <QWidget>
#include <string>
#include <vector>
#include <windows.h>
// After windows.h.
#include <shlobj.h>

namespace pelvaro::app {

namespace {

// Selects the request's folder once the browser is up; none when it is empty.
int CALLBACK onBrowserEvent(HWND browser, UINT event, LPARAM, LPARAM preselected) {
    if (event == BFFM_INITIALIZED && preselected)
        ::SendMessageW(browser, BFFM_SETSELECTIONW, TRUE, preselected);
    return 0;
}

} // namespace

bool hasSystemFolderBrowser() {
    return true;
}

std::optional<QString> browseForSystemFolder(QWidget* parent, const FolderRequest& request) {
    const std::wstring prompt = request.prompt.toStdWString();
    const std::wstring preselected = request.preselected.toStdWString();
    BROWSEINFOW info{};
    info.hwndOwner = parent ? reinterpret_cast<HWND>(parent->window()->winId()) : nullptr;
    info.pidlRoot = nullptr; // the desktop: the tree's root whatever startFolder says
    info.lpszTitle = prompt.c_str();
    info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE | BIF_NONEWFOLDERBUTTON;
    info.lpfn = onBrowserEvent;
    info.lParam = preselected.empty() ? 0 : reinterpret_cast<LPARAM>(preselected.c_str());
    // The new style needs COM in a single-threaded apartment; Qt's windows
    // platform has set that up on this thread already, and a second call is harmless.
    const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    PIDLIST_ABSOLUTE chosen = ::SHBrowseForFolderW(&info);
    std::optional<QString> folder;
    if (chosen) {
        // Long paths too: up to the wide calls' limit.
        std::vector<wchar_t> path(32768);
        if (::SHGetPathFromIDListEx(chosen, path.data(), DWORD(path.size()), GPFIDL_DEFAULT))
            folder = QString::fromWCharArray(path.data());
        ::CoTaskMemFree(chosen);
    }
    if (SUCCEEDED(com))
        ::CoUninitialize();
    return folder;
}

} // namespace pelvaro::app
