#include "names/Shown.h"

#include <algorithm>

namespace pelvaro::names {

namespace {

bool isControl(char16_t u) {
    return u < 0x20 || (u >= 0x7F && u <= 0x9F);
}

// Where the character after `count` characters from `at` starts.
qsizetype advanced(const QString& text, qsizetype at, qsizetype count) {
    for (; at < text.size() && count > 0; --count)
        at += text[at].isHighSurrogate() && at + 1 < text.size() && text[at + 1].isLowSurrogate()
                  ? 2
                  : 1;
    return at;
}

// Where the last `count` characters of `text` start.
qsizetype backed(const QString& text, qsizetype count) {
    qsizetype at = text.size();
    for (; at > 0 && count > 0; --count)
        at -= text[at - 1].isLowSurrogate() && at >= 2 && text[at - 2].isHighSurrogate() ? 2 : 1;
    return at;
}

} // namespace

QString shownMessage(const QString& text) {
    if (std::none_of(text.begin(), text.end(), [](QChar c) { return isControl(c.unicode()); }))
        return text;
    QString shown;
    shown.reserve(text.size());
    for (const QChar c : text) {
        if (isControl(c.unicode()))
            shown += codeLabel(c.unicode());
        else
            shown += c;
    }
    return shown;
}

QString shortenedText(const QString& text) {
    constexpr qsizetype kHead = 100, kTail = 40;
    // Each character takes one or two units, so a short text needs no count.
    if (text.size() <= kShownLongest || advanced(text, 0, kShownLongest) >= text.size())
        return text;
    return text.left(advanced(text, 0, kHead)) + QStringLiteral("…") +
           text.mid(backed(text, kTail));
}

QString codeLabel(char32_t c) {
    return QStringLiteral("U+%1").arg(unsigned(c), 4, 16, QLatin1Char('0')).toUpper();
}

} // namespace pelvaro::names
