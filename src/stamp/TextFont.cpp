#include "stamp/TextFont.h"

namespace pelvaro::stamp {

QFont TextFont::toQFont(bool antialiased) const {
    QFont font;
    font.setFamilies(QStringList{family});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixelHeight > 0 ? pixelHeight : 1);
    font.setBold(bold);
    font.setItalic(italic);
    font.setUnderline(underline);
    font.setStrikeOut(strikeOut);
    font.setStyleStrategy(antialiased ? QFont::PreferAntialias : QFont::NoAntialias);
    return font;
}

} // namespace pelvaro::stamp
