/*
 * Judges from the text alone whether Windows would refuse a name or write it elsewhere.
 * windowsRefusesName() cuts the name into components and stops at the first bad one: each is
 * tested as a device name, and each but the last for its ending too.
 */
#include "names/WindowsNames.h"

#include <QList>

namespace pelvaro::names {

bool isWindowsRefusedCharacter(QChar c) {
    const char16_t u = c.unicode();
    return QStringView(u"<>:\"\\|?*").contains(c) || (u >= 0x01 && u <= 0x1F);
}

QString windowsDeviceName(QStringView component) {
    const qsizetype dot = component.indexOf(u'.');
    QStringView base = dot < 0 ? component : component.left(dot);
    while (!base.isEmpty() && base.back() == u' ')
        base.chop(1);
    for (const char* device : {"CON", "PRN", "AUX", "NUL"}) {
        if (base.compare(QLatin1String(device), Qt::CaseInsensitive) == 0)
            return base.toString();
    }
    // Exactly four units, so "COM10" is no device, and neither is "COM0", as the digit starts at
    // 1.
    if (base.size() == 4) {
        const QStringView stem = base.left(3);
        const char16_t digit = base[3].unicode();
        const bool numbered = (digit >= u'1' && digit <= u'9') || digit == u'\u00B9' ||
                              digit == u'\u00B2' || digit == u'\u00B3';
        if (numbered && (stem.compare(QLatin1String("COM"), Qt::CaseInsensitive) == 0 ||
                         stem.compare(QLatin1String("LPT"), Qt::CaseInsensitive) == 0))
            return base.toString();
    }
    return {};
}

bool windowsDropsEnding(QStringView folderComponent) {
    return !folderComponent.isEmpty() && folderComponent != u"." && folderComponent != u".." &&
           (folderComponent.back() == u'.' || folderComponent.back() == u' ');
}

bool windowsRefusesName(QStringView name) {
    qsizetype start = 0;
    for (;;) {
        qsizetype end = start;
        while (end < name.size() && name[end] != u'/' && name[end] != u'\\')
            ++end;
        // A name ending in a separator gives an empty last component here, which neither test
        // refuses.
        const QStringView component = name.sliced(start, end - start);
        if (!windowsDeviceName(component).isEmpty())
            return true;
        // The last component leaves before the ending test, since the extension will follow its
        // dot or space.
        if (end == name.size())
            return false;
        if (windowsDropsEnding(component))
            return true;
        start = end + 1;
    }
}

} // namespace pelvaro::names
