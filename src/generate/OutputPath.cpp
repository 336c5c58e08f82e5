/*
 * Builds the output file's path and judges it without creating anything. Qt strings are joined and
 * turned into native bytes, and the limits are checked on those bytes, since one character may
 * take several. The checks return an errno value, or 0 when they find no objection. The remaining
 * functions prepare a path for a message by cutting out its middle and spelling out NULs.
 */
#include "generate/OutputPath.h"

#include <QDir>
#include <QFile>
#include <climits>
#include <sys/stat.h>
#include <unistd.h>

namespace pelvaro::generate {

QString extensionFor(OutputFormat format) {
    switch (format) {
    case OutputFormat::Jpeg:
        return QStringLiteral(".jpg");
    case OutputFormat::Png:
        return QStringLiteral(".png");
    case OutputFormat::Bmp:
        break;
    }
    return QStringLiteral(".bmp");
}

QString outputPath(const QString& folder, const QString& name, OutputFormat format) {
    return folder + QDir::separator() + name + extensionFor(format);
}

std::string nativePath(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    // The explicit size keeps any NUL in the text, which the checks below look for.
    return std::string(native.constData(), std::size_t(native.size()));
}

bool isExistingFolder(const QString& folder) {
    if (folder.isEmpty())
        return false;
    const std::string native = nativePath(folder);
    // stat would stop at the NUL and judge a shorter path.
    if (native.find('\0') != std::string::npos)
        return false;
    struct stat info {};
    return ::stat(native.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

long fileNameLimit(const QString& folder) {
    const long limit = ::pathconf(nativePath(folder).c_str(), _PC_NAME_MAX);
    // pathconf gives -1 both on failure and where there is no limit; NAME_MAX stands in for
    // either.
    return limit > 0 ? limit : NAME_MAX;
}

int impossiblePathError(const std::string& path, std::size_t fromByte, long nameLimit) {
    if (path.find('\0') != std::string::npos)
        return EINVAL;
    // PATH_MAX counts the closing NUL, so the longest path accepted has PATH_MAX - 1 bytes.
    if (path.size() >= PATH_MAX)
        return ENAMETOOLONG;
    std::size_t start = std::min(fromByte, path.size());
    // Each part between slashes is measured alone, because a name may itself hold slashes.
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
    // Measuring starts after the folder and the separator: for "/out" that is byte 5.
    return impossiblePathError(nativePath(outputPath(folder, name, format)),
                               nativePath(folder).size() + 1, nameLimit);
}

namespace {

constexpr std::size_t kShownLongest = 512, kShownHead = 100, kShownTail = 40;

// Bytes taken by the first `count` UTF-8 characters of `text` from `from`.
std::size_t utf8Advance(const std::string& text, std::size_t from, std::size_t count) {
    std::size_t at = from;
    // Bytes of the form 10xxxxxx continue a character, so in "aあ" a count of 2 moves from 0 to 1
    // to 4.
    for (; at < text.size() && count > 0; --count)
        do
            ++at;
        while (at < text.size() && (std::uint8_t(text[at]) & 0xC0) == 0x80);
    return at;
}

// Where the last `count` UTF-8 characters of `text` begin.
std::size_t utf8Back(const std::string& text, std::size_t count) {
    std::size_t at = text.size();
    for (; at > 0 && count > 0; --count)
        do
            --at;
        while (at > 0 && (std::uint8_t(text[at]) & 0xC0) == 0x80);
    return at;
}

} // namespace

std::string shownPath(const std::string& path) {
    std::string shown;
    const std::size_t head = utf8Advance(path, 0, kShownHead);
    const std::size_t tail = utf8Back(path, kShownTail);
    // A path of ordinary length is shown whole.
    if (head >= tail || utf8Advance(path, 0, kShownLongest) >= path.size())
        shown = path;
    else
        shown = path.substr(0, head) + "…" + path.substr(tail);
    for (std::size_t at = shown.find('\0'); at != std::string::npos; at = shown.find('\0', at))
        shown.replace(at, 1, "\\0");
    return shown;
}

std::string shownOutputPath(const QString& folder, const QString& name, OutputFormat format) {
    // Both ends of the name are shown, so its middle need not be in the path.
    constexpr qsizetype kEnds = kShownLongest;
    // Past 1024 units, the two ends still hold at least 512 characters even if all are surrogate
    // pairs. With the separator and extension added, shownPath therefore still cuts the text, and
    // the join falls in the part left out.
    if (name.size() <= 2 * kEnds)
        return shownPath(nativePath(outputPath(folder, name, format)));
    return shownPath(nativePath(outputPath(folder, name.left(kEnds) + name.right(kEnds), format)));
}

} // namespace pelvaro::generate
