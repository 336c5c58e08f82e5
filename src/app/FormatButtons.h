// The window's words for the formats: each format button's object name and
// caption, and the open dialog's filter, which reads the formats' extensions.
#pragma once

#include "encode/Formats.h"

#include <QString>
#include <QStringList>

namespace pelvaro::app {

struct FormatButton {
    encode::OutputFormat format;
    const char* objectName;
    const char* caption; // UTF-8; also the format's entry in the open dialog
};

const FormatButton& formatButton(encode::OutputFormat format);

// One entry per format, in the table's order: "ビットマップ (*.bmp)", "JPEG (*.jpg *.jpeg)", ...
QStringList openPictureFilters();

} // namespace pelvaro::app
