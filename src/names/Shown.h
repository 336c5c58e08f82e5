// How every message shows a text that came from outside: a name, a path, a line.
#pragma once

#include <QString>

namespace pelvaro::names {

// A text as every message shows it: control characters (U+0000..U+001F, U+007F
// and U+0080..U+009F) written as "U+XXXX", so a name or a path can neither end
// the line nor steer a terminal.
QString shownMessage(const QString& text);

// The longest text, in characters (code points), that messages show whole.
inline constexpr qsizetype kShownLongest = 512;

// A long text as messages show it: more than kShownLongest characters are
// cut to the first 100 and the last 40 with "…" between; a character outside
// the BMP is never split.
QString shortenedText(const QString& text);

// A character by its code, as messages name one: "U+001F", "U+1F363".
QString codeLabel(char32_t c);

} // namespace pelvaro::names
