#include "generate/Messages.h"

#include <QList>

namespace pelvaro::generate {

QString errorBoxText(const QString& message) {
    if (message.isEmpty())
        return message;
    // Compare code points, so a character outside the BMP counts as one.
    const char32_t last = message.toUcs4().back();
    return last > U'.' ? message + QLatin1Char('.') : message;
}

} // namespace pelvaro::generate
