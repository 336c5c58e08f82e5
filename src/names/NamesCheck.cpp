#include "names/NamesCheck.h"

#include "names/Shown.h"

#include <utility>

namespace pelvaro::names {

namespace {

// NAME_MAX of the usual Linux file systems, in bytes of the file-name encoding (UTF-8).
constexpr qsizetype kNameMaxBytes = 255;

qsizetype utf8Length(QStringView text) {
    qsizetype bytes = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // A surrogate pair is one 4-byte sequence: 2 for each half.
        bytes += u < 0x80 ? 1 : u < 0x800 ? 2 : c.isSurrogate() ? 2 : 3;
    }
    return bytes;
}

bool isWindowsForbidden(char16_t u) {
    switch (u) {
    case u'<':
    case u'>':
    case u':':
    case u'"':
    case u'\\':
    case u'|':
    case u'?':
    case u'*':
        return true;
    default:
        return u >= 0x01 && u <= 0x1F; // U+0000 is reported on its own
    }
}

// Windows reserves device names whatever follows the first dot, and ignores
// trailing spaces before it: "con", "Com1.txt" and "NUL .bmp" all name devices.
QString windowsDeviceName(QStringView component) {
    const qsizetype dot = component.indexOf(u'.');
    QStringView base = dot < 0 ? component : component.left(dot);
    while (!base.isEmpty() && base.back() == u' ')
        base.chop(1);
    for (const char* device : {"CON", "PRN", "AUX", "NUL"}) {
        if (base.compare(QLatin1String(device), Qt::CaseInsensitive) == 0)
            return base.toString();
    }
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

// The file a name writes, relative to the output folder: "/a", "./a" and "b/../a"
// all write "a", "../a" another file. Sets `outside` when ".." climbs above the folder. The last
// component never climbs: the extension is appended to it.
QString pathKey(const QString& name, bool& outside) {
    outside = false;
    if (!name.contains(u'/'))
        return name;
    const QList<QStringView> parts = QStringView(name).split(u'/');
    QList<QStringView> kept;
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        const QStringView part = parts[i];
        if (part.isEmpty() || part == u".")
            continue;
        if (part == u"..") {
            // A step above the folder stays: "../a" is not "a".
            if (kept.isEmpty() || kept.back() == u"..") {
                outside = true;
                kept.append(part);
            } else {
                kept.removeLast();
            }
            continue;
        }
        kept.append(part);
    }
    kept.append(parts.back());
    QString key;
    for (const QStringView part : kept) {
        if (!key.isEmpty())
            key += u'/';
        key += part;
    }
    return key;
}

QString unicodeLabel(char32_t u) {
    return QStringLiteral("U+%1").arg(unsigned(u), 4, 16, QLatin1Char('0')).toUpper();
}

// Each character by its code, a surrogate pair as one: a character the font
// cannot draw shows as a box in the tooltip's font too.
QString codeLabels(QStringView text) {
    QStringList labels;
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text[i].unicode();
        // A lone surrogate is named by its own code.
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
            ++i;
        }
        labels.append(unicodeLabel(c));
    }
    return labels.join(u' ');
}

// The spellings seen so far of one file, ignoring case: the first name (its
// index in the list, plus one) of each distinct spelling, in list order. Nearly
// always one, so two are kept inline.
struct Spellings {
    qsizetype first = 0;
    qsizetype second = 0;
    std::vector<qsizetype> more;

    template <typename F> void forEach(F&& f) const {
        if (first != 0)
            f(first);
        if (second != 0)
            f(second);
        for (const qsizetype seen : more)
            f(seen);
    }
    void add(qsizetype seen) {
        if (first == 0)
            first = seen;
        else if (second == 0)
            second = seen;
        else
            more.push_back(seen);
    }
};

// One hash over the case-folded file keys finds both exact duplicates and case
// collisions, so the whole list costs one lookup per name.
NamesReport crossCheck(const NamesList& names,
                       const std::function<const std::vector<NameFinding>&(const QString&)>& single,
                       const FileFactsFn& fileFacts) {
    NamesReport report;
    QHash<QString, Spellings> byFolded;
    std::vector<QString> keys(std::size_t(names.size()));
    byFolded.reserve(names.size());
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QString& name = names[i].text;
        std::vector<NameFinding> findings;

        if (fileFacts) {
            FileFacts facts = fileFacts(name);
            if (!facts.link.isEmpty())
                findings.push_back({NameProblem::ThroughLink, 0, std::move(facts.link)});
            keys[std::size_t(i)] = std::move(facts.key);
        } else {
            bool outside = false;
            keys[std::size_t(i)] = pathKey(name, outside);
        }
        const QString& key = keys[std::size_t(i)];
        Spellings& spellings = byFolded[key.toCaseFolded()];
        qsizetype same = 0;
        qsizetype other = 0;
        spellings.forEach([&](qsizetype seen) {
            if (keys[std::size_t(seen - 1)] == key)
                same = same == 0 ? seen : same;
            else if (other == 0)
                other = seen;
        });
        if (same != 0)
            findings.push_back({NameProblem::Duplicate, names[same - 1].line, {}});
        else
            spellings.add(i + 1);
        if (other != 0)
            findings.push_back({NameProblem::CaseCollision, names[other - 1].line, {}});

        const std::vector<NameFinding>& alone = single(name);
        findings.insert(findings.end(), alone.begin(), alone.end());
        if (!findings.empty())
            report.lines.push_back({names[i].line, name, std::move(findings)});
    }
    return report;
}

} // namespace

QString fileKey(const QString& name) {
    bool outside = false;
    return pathKey(name, outside);
}

std::vector<NameFinding> checkName(const QString& name, const QString& extension,
                                   const MissingCharactersFn& missingCharacters) {
    std::vector<NameFinding> findings;
    if (name.isEmpty())
        return findings;

    if (name.contains(QChar(0)))
        findings.push_back({NameProblem::HoldsNul, 0, {}});

    const QList<QStringView> parts = QStringView(name).split(u'/');
    const qsizetype extensionBytes = utf8Length(extension);
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const bool last = i + 1 == parts.size();
        if (utf8Length(parts[i]) + (last ? extensionBytes : 0) > kNameMaxBytes) {
            findings.push_back({NameProblem::TooLong, 0, {}});
            break;
        }
    }

    bool outside = false;
    const QString key = pathKey(name, outside);
    if (outside)
        findings.push_back({NameProblem::OutsideFolder, 0, {}});
    else if (key.contains(u'/'))
        findings.push_back({NameProblem::Subfolder, 0, {}});

    QString forbidden;
    for (const QChar c : name) {
        if (isWindowsForbidden(c.unicode()) && !forbidden.contains(c))
            forbidden += c;
    }
    if (!forbidden.isEmpty())
        findings.push_back({NameProblem::WindowsCharacters, 0, forbidden});

    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QStringView part = parts[i];
        const QString device = windowsDeviceName(part);
        if (!device.isEmpty()) {
            findings.push_back({NameProblem::WindowsReserved, 0, device});
            break;
        }
    }
    // The last component is followed by the extension, so only folders can end
    // in a dot or a space; "." and ".." are the folder itself and its parent.
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        const QStringView part = parts[i];
        if (!part.isEmpty() && part != u"." && part != u".." &&
            (part.back() == u'.' || part.back() == u' ')) {
            findings.push_back({NameProblem::WindowsTrailing, 0, part.toString()});
            break;
        }
    }

    if (missingCharacters) {
        const QString missing = missingCharacters(name);
        if (!missing.isEmpty())
            findings.push_back({NameProblem::MissingCharacters, 0, missing});
    }
    return findings;
}

NamesReport checkNames(const NamesList& lines, const QString& extension,
                       const MissingCharactersFn& missingCharacters, const FileFactsFn& fileFacts) {
    std::vector<NameFinding> alone;
    return crossCheck(
        lines,
        [&](const QString& name) -> const std::vector<NameFinding>& {
            alone = checkName(name, extension, missingCharacters);
            return alone;
        },
        fileFacts);
}

NamesChecker::NamesChecker(QString extension, MissingCharactersFn missingCharacters)
    : extension_(std::move(extension)), missingCharacters_(std::move(missingCharacters)) {}

NamesReport NamesChecker::check(const NamesList& lines, const FileFactsFn& fileFacts) {
    // Only the names of this list are kept, so the memory follows the list.
    QHash<QString, std::vector<NameFinding>> current;
    current.reserve(lines.size());
    NamesReport report = crossCheck(
        lines,
        [&](const QString& name) -> const std::vector<NameFinding>& {
            auto found = current.find(name);
            if (found != current.end())
                return *found;
            auto known = known_.find(name);
            return *current.insert(name, known != known_.end()
                                             ? std::move(*known)
                                             : checkName(name, extension_, missingCharacters_));
        },
        fileFacts);
    known_ = std::move(current);
    return report;
}

QString findingText(const NameFinding& finding) {
    switch (finding.problem) {
    case NameProblem::Duplicate:
        return QStringLiteral("重複: %1 行目と同じファイルに上書きします").arg(finding.otherLine);
    case NameProblem::CaseCollision:
        return QStringLiteral("大文字小文字だけが %1 行目と違います"
                              "（区別しないドライブでは同じファイルになります）")
            .arg(finding.otherLine);
    case NameProblem::TooLong:
        return QStringLiteral("ファイル名が長すぎます");
    case NameProblem::HoldsNul:
        return QStringLiteral("ファイル名に使えない NUL 文字があります");
    case NameProblem::Subfolder:
        return QStringLiteral("サブフォルダに書き込みます");
    case NameProblem::OutsideFolder:
        return QStringLiteral("出力先フォルダの外に書き込みます");
    case NameProblem::WindowsCharacters: {
        QString shown;
        for (const QChar c : finding.detail) {
            if (!shown.isEmpty())
                shown += u' ';
            // Quoted, so that a colon after the colon reads as a character;
            // a control character, which draws nothing, by its code.
            shown += c.unicode() < 0x20 ? unicodeLabel(c.unicode())
                                        : QStringLiteral("「%1」").arg(c);
        }
        return QStringLiteral("Windows では使えない文字があります: %1").arg(shown);
    }
    case NameProblem::WindowsReserved:
        return QStringLiteral("Windows では使えない名前です: %1").arg(finding.detail);
    case NameProblem::WindowsTrailing:
        return QStringLiteral("Windows では末尾が「.」か空白のフォルダ名は使えません: %1")
            .arg(finding.detail);
    case NameProblem::MissingCharacters:
        return QStringLiteral("描けない文字があります: %1").arg(codeLabels(finding.detail));
    case NameProblem::ThroughLink:
        return QStringLiteral("%1 はシンボリックリンクです").arg(finding.detail);
    }
    return {};
}

QString reportLineText(const LineFindings& line) {
    // The one rule of every message for control characters.
    const QString name = shownMessage(line.name);
    QString text = QStringLiteral("%1 行目「%2」: ").arg(QString::number(line.line), name);
    for (std::size_t i = 0; i < line.findings.size(); ++i) {
        if (i > 0)
            text += QStringLiteral(" / ");
        text += findingText(line.findings[i]);
    }
    return text;
}

} // namespace pelvaro::names
