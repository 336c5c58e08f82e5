#include "batch/OutputPath.h"

#include "batch/Subfolders.h"
#include "names/Shown.h"
#include "names/WindowsNames.h"
#include "save/OutputFile.h"
#include "system/Files.h"
#include "system/Paths.h"

#include <algorithm>

namespace pelvaro::batch {

using system::ErrorKind;
using system::errorOfKind;

QString outputPath(const QString& folder, const QString& name, OutputFormat format) {
    return folder + QLatin1Char('/') + name + extensionFor(format);
}

std::string nativePath(const QString& path) {
    // UTF-8 on every platform: the system seam alone turns it into the
    // platform's own (UTF-16 on Windows, where QFile::encodeName would give the
    // ANSI code page and lose every name outside it).
    const QByteArray native = path.toUtf8();
    return std::string(native.constData(), std::size_t(native.size()));
}

std::string outputFile(const std::string& folder, const QString& name, OutputFormat format) {
    return folder + "/" + nativePath(name + extensionFor(format));
}

std::string relativeOutputFile(const QString& name, OutputFormat format) {
    std::string file = nativePath(name + extensionFor(format));
    // A path starting with '/' is absolute, so it would no longer be looked up from the output
    // folder. "//a" becomes "a" plus the extension.
    file.erase(0, file.find_first_not_of('/'));
    return file;
}

system::SystemError impossiblePathError(const std::string& path, std::size_t fromByte,
                                        long nameLimit) {
    // A NUL is tested before the length, so a path with both faults reports InvalidName.
    if (path.find('\0') != std::string::npos)
        return errorOfKind(ErrorKind::InvalidName);
    if (system::nameLength(path) >= system::pathLimit())
        return errorOfKind(ErrorKind::NameTooLong);
    // Clamped so that a start beyond the end checks no parts. For "out/a/b.bmp" from byte 4, the
    // parts measured are "a" and "b.bmp".
    std::size_t start = std::min(fromByte, path.size());
    while (start < path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        if (long(system::nameLength(std::string_view(path).substr(start, end - start))) > nameLimit)
            return errorOfKind(ErrorKind::NameTooLong);
        start = end + 1;
    }
    return {};
}

system::SystemError impossibleNameError(const std::string& folder, const QString& name,
                                        OutputFormat format, long nameLimit, bool windowsRules) {
    // Every UTF-16 unit takes a byte at least.
    if (std::size_t(name.size()) >= system::pathLimit())
        return errorOfKind(name.contains(QChar(0)) ? ErrorKind::InvalidName
                                                   : ErrorKind::NameTooLong);
    if (const system::SystemError error =
            impossiblePathError(outputFile(folder, name, format), folder.size() + 1, nameLimit))
        return error;
    // Written, it would open a device or land in another folder's file.
    if (windowsRules && names::windowsRefusesName(name))
        return errorOfKind(ErrorKind::InvalidName);
    return {};
}

bool nameStopsTheRun(const QString& folder, const QString& name, OutputFormat format) {
    const std::string native = nativePath(folder);
    system::SystemError error;
    const system::Folder opened = folder.isEmpty() || native.find('\0') != std::string::npos
                                      ? system::Folder{}
                                      : system::openFolder(system::currentFolder(), native, error);
    const bool folderExists = !folder.isEmpty() && !opened.isCurrent() && !error;
    const long limit = folderExists ? system::nameLimit(opened) : system::kUsualNameLimit;
    if (impossibleNameError(native, name, format, limit))
        return true;
    if (name.contains(QLatin1Char('/')) &&
        (!folderExists || !subfoldersOpen(opened, folder, name, format)))
        return true;
    return folderExists &&
           std::any_of(name.begin(), name.end(), names::isWindowsRefusedCharacter) &&
           system::refusesWindowsCharacters(opened);
}

std::string shownPath(const std::string& path) {
    std::string shown = path;
    // Every character takes a byte at least, so a short path is shown whole.
    if (path.size() > std::size_t(names::kShownLongest)) {
        const QByteArray cut =
            names::shortenedText(QString::fromUtf8(path.data(), qsizetype(path.size()))).toUtf8();
        shown.assign(cut.constData(), std::size_t(cut.size()));
    }
    return save::withNulShown(std::move(shown));
}

std::string shownOutputPath(const std::string& folder, const QString& name, OutputFormat format) {
    // Both ends of the name are shown, so its middle need not be in the path.
    constexpr qsizetype kEnds = names::kShownLongest;
    if (name.size() <= 2 * kEnds)
        return shownPath(outputFile(folder, name, format));
    return shownPath(outputFile(folder, name.left(kEnds) + name.right(kEnds), format));
}

} // namespace pelvaro::batch
