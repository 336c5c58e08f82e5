/*
 * Splits text into lines and keeps the non-empty ones with their numbers. Both constructors count
 * every line from 1 and leave the skipping of empty ones to append(), so a gap in the numbers
 * marks an empty line.
 */
#include "names/NamesList.h"

namespace pelvaro::names {

QStringList splitNames(const QString& text) {
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c != QLatin1Char('\n') && c != QLatin1Char('\r'))
            continue;
        lines.append(text.mid(start, i - start));
        // Steps over the LF of a CRLF, which would otherwise end a second, empty line and shift
        // every later line number.
        if (c == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n'))
            ++i;
        start = i + 1;
    }
    if (start < text.size())
        lines.append(text.mid(start));
    return lines;
}

NamesList::NamesList(const QStringList& lines) {
    for (qsizetype i = 0; i < lines.size(); ++i)
        append(i + 1, lines[i]);
}

NamesList::NamesList(std::initializer_list<QString> lines) {
    qsizetype line = 0;
    for (const QString& text : lines)
        append(++line, text);
}

void NamesList::append(qsizetype line, QString text) {
    if (!text.isEmpty())
        names_.push_back({line, std::move(text)});
}

QStringList NamesList::texts() const {
    QStringList texts;
    texts.reserve(size());
    for (const ListedName& name : names_)
        texts.append(name.text);
    return texts;
}

} // namespace pelvaro::names
