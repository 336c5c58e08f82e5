// The font names are stamped in.
#pragma once

#include "picture/Bitmap.h"

#include <QFont>
#include <QString>
#include <QStringList>

namespace pelvaro::stamp {

struct TextFont {
    QString family = QStringLiteral("Tahoma");
    int pixelHeight = 13; // character height; not scaled with the window
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strikeOut = false;
    picture::Rgb color; // starts as the window-text colour where there is a window
    int charset = 1;    // the default character set; kept for the font dialog

    friend bool operator==(const TextFont&, const TextFont&) = default;

    // The Qt font for drawing; a missing face falls back to the system's sans face.
    QFont toQFont(bool antialiased) const;
};

} // namespace pelvaro::stamp
