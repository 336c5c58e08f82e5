/*
 * Cuts the text into names in one pass, with start marking where the current line begins.
 */
#include "generate/Names.h"

namespace pelvaro::generate {

QStringList splitNames(const QString& text) {
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c != QLatin1Char('\n') && c != QLatin1Char('\r'))
            continue;
        lines.append(text.mid(start, i - start));
        // CRLF is one break, so "a\r\n\nb\n" gives "a", "" and "b".
        if (c == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n'))
            ++i;
        start = i + 1;
    }
    if (start < text.size())
        lines.append(text.mid(start));
    return lines;
}

} // namespace pelvaro::generate
