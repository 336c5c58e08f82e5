#include "batch/OutputPath.h"

#include "names/Shown.h"

#include <QDir>
#include <QFile>
#include <algorithm>
#include <climits>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace pelvaro::batch {

QString outputPath(const QString& folder, const QString& name, OutputFormat format) {
    return folder + QDir::separator() + name + extensionFor(format);
}

std::string nativePath(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    return std::string(native.constData(), std::size_t(native.size()));
}

bool isExistingFolder(const QString& folder) {
    if (folder.isEmpty())
        return false;
    const std::string native = nativePath(folder);
    if (native.find('\0') != std::string::npos)
        return false;
    struct stat info {};
    return ::stat(native.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

long fileNameLimit(const QString& folder) {
    const long limit = ::pathconf(nativePath(folder).c_str(), _PC_NAME_MAX);
    return limit > 0 ? limit : NAME_MAX;
}

int impossiblePathError(const std::string& path, std::size_t fromByte, long nameLimit) {
    if (path.find('\0') != std::string::npos)
        return EINVAL;
    if (path.size() >= PATH_MAX)
        return ENAMETOOLONG;
    std::size_t start = std::min(fromByte, path.size());
    while (start < path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        if (long(end - start) > nameLimit)
            return ENAMETOOLONG;
        start = end + 1;
    }
    return 0;
}

int impossibleNameError(const QString& folder, const QString& name, OutputFormat format,
                        long nameLimit) {
    // Every UTF-16 unit takes a byte at least.
    if (name.size() >= PATH_MAX)
        return name.contains(QChar(0)) ? EINVAL : ENAMETOOLONG;
    return impossiblePathError(nativePath(outputPath(folder, name, format)),
                               nativePath(folder).size() + 1, nameLimit);
}

namespace {

// File systems, by their statfs() magic, that refuse the characters Windows refuses.
bool refusesWindowsCharacters(const std::string& folder) {
    struct statfs info {};
    if (::statfs(folder.c_str(), &info) != 0)
        return false;
    switch (static_cast<unsigned long>(info.f_type)) {
    case 0x4d44UL:     // FAT (msdos, vfat)
    case 0x2011BAB0UL: // exFAT
    case 0x5346544eUL: // NTFS (ntfs, ntfs3)
    case 0xFF534D42UL: // CIFS
    case 0xFE534D42UL: // SMB2
    case 0x517BUL:     // SMB
        return true;
    default:
        return false;
    }
}

bool isWindowsRefused(QChar c) {
    return QStringView(u"<>:\"\\|?*").contains(c) || (c.unicode() >= 1 && c.unicode() < 0x20);
}

} // namespace

bool nameStopsTheRun(const QString& folder, const QString& name, OutputFormat format) {
    const bool folderExists = isExistingFolder(folder);
    const long limit = folderExists ? fileNameLimit(folder) : NAME_MAX;
    if (impossibleNameError(folder, name, format, limit) != 0)
        return true;
    const qsizetype lastSlash = name.lastIndexOf(QLatin1Char('/'));
    if (lastSlash >= 0) {
        if (!folderExists)
            return true;
        const std::string into = nativePath(folder + QDir::separator() + name.left(lastSlash + 1));
        struct stat info {};
        if (::stat(into.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
            return true;
    }
    return folderExists && std::any_of(name.begin(), name.end(), isWindowsRefused) &&
           refusesWindowsCharacters(nativePath(folder));
}

namespace {

constexpr qsizetype kShownLongest = 512;

} // namespace

std::string shownPath(const std::string& path) {
    std::string shown = path;
    // Every character takes a byte at least, so a short path is shown whole.
    if (path.size() > std::size_t(kShownLongest)) {
        const QByteArray cut =
            names::shortenedText(QString::fromUtf8(path.data(), qsizetype(path.size()))).toUtf8();
        shown.assign(cut.constData(), std::size_t(cut.size()));
    }
    for (std::size_t at = shown.find('\0'); at != std::string::npos; at = shown.find('\0', at))
        shown.replace(at, 1, "\\0");
    return shown;
}

std::string shownOutputPath(const QString& folder, const QString& name, OutputFormat format) {
    // Both ends of the name are shown, so its middle need not be in the path.
    constexpr qsizetype kEnds = kShownLongest;
    if (name.size() <= 2 * kEnds)
        return shownPath(nativePath(outputPath(folder, name, format)));
    return shownPath(nativePath(outputPath(folder, name.left(kEnds) + name.right(kEnds), format)));
}

} // namespace pelvaro::batch
