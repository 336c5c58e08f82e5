#pragma once

#include <QString>
#include <QStringList>

namespace pelvaro::generate {

// The names list: lines split at LF, CRLF or CR, exactly as typed. A final empty
// line is not a name, so text ending in a line break adds no empty name.
QStringList splitNames(const QString& text);

} // namespace pelvaro::generate
