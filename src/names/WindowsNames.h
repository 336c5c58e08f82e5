// What Windows refuses in a file name, or silently changes: the one home for
// the names check (a warning on every system) and for the output path (on
// Windows, a name that would not become its own file stops the run).
#pragma once

#include <QChar>
#include <QString>
#include <QStringView>

namespace pelvaro::names {

// One of <>:"\|?* or U+0001..U+001F; U+0000 is a rule of its own.
bool isWindowsRefusedCharacter(QChar c);

// The device name that a path component names on Windows, as written ("con" of
// "con.txt"), or "" for none: CON, PRN, AUX, NUL, COM1..COM9 and LPT1..LPT9
// (with ¹, ² or ³ too) in any case, whatever follows the first dot and with
// spaces before it ignored.
QString windowsDeviceName(QStringView component);

// A folder component that Windows would drop a trailing '.' or ' ' from, so
// that it names another folder ("." and ".." are the folder and its parent).
bool windowsDropsEnding(QStringView folderComponent);

// Whether Windows would not write `name`'s own file, its extension appended:
// a component (split at '/' and '\', as there) that names a device, or a
// folder component that ends in a dot or a space. The refused characters are
// the system's own refusal.
bool windowsRefusesName(QStringView name);

} // namespace pelvaro::names
