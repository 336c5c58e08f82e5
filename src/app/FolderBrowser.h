// The system's own folder browser, where the window uses it instead of Qt's.
#pragma once

#include "app/WindowDialogs.h"

#include <QString>
#include <optional>

class QWidget;

namespace pelvaro::app {

// Whether this platform has a folder browser of its own that the window shows.
bool hasSystemFolderBrowser();

// The system's browser (Windows' SHBrowseForFolderW): the prompt above the
// tree, the tree from the desktop, file-system folders only, resizable and
// without a new-folder button; the chosen folder as the system spells it
// (C:\ for a drive, \\server\share\... for a share), nothing when cancelled.
std::optional<QString> browseForSystemFolder(QWidget* parent, const FolderRequest& request);

} // namespace pelvaro::app
