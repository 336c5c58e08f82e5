#include "app/FolderBrowser.h"

namespace pelvaro::app {

// Elsewhere the window shows Qt's own browser.
bool hasSystemFolderBrowser() {
    return false;
}

std::optional<QString> browseForSystemFolder(QWidget*, const FolderRequest&) {
    return std::nullopt;
}

} // namespace pelvaro::app
