// A look over the names list before a run: names that replace or collide with
// each other, and names that cannot be, or should not be, file names.
#pragma once

#include "names/Names.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <vector>

namespace pelvaro::names {

enum class NameProblem : std::uint8_t {
    Duplicate,     // the same name as an earlier line: this line's file replaces it
    CaseCollision, // differs from an earlier line only in case (full Unicode folding)
    TooLong,       // a path component is over 255 bytes in UTF-8 (the last one with its extension)
    HoldsNul,      // U+0000 cannot be in a file name
    Subfolder,     // a '/' makes it a path into a subfolder
    OutsideFolder, // a leading '/' or a ".." component leaves the output folder
    WindowsCharacters, // one of <>:"\|?* or U+0001..U+001F
    WindowsReserved,   // CON, PRN, AUX, NUL, COM1..9, LPT1..9 before the first dot
    WindowsTrailing,   // a folder component ending in '.' or ' '
    MissingCharacters, // characters that no face of the font can draw
    ThroughLink,       // its subfolders pass through a symbolic link, which is not followed
};

struct NameFinding {
    NameProblem problem;
    qsizetype otherLine = 0; // 1-based; Duplicate and CaseCollision only
    QString detail;          // the offending characters or reserved name, where there are some

    bool operator==(const NameFinding&) const = default;
};

// Every finding for one line of the list.
struct LineFindings {
    qsizetype line = 0; // 1-based, counting empty lines, as the user sees the list
    QString name;
    std::vector<NameFinding> findings;
};

// The lines that have findings, in list order; lines without any are left out.
struct NamesReport {
    std::vector<LineFindings> lines;

    bool empty() const { return lines.empty(); }
};

// The characters of `name` that the chosen font cannot draw, each once; empty
// when it can draw them all. An empty function skips this check.
using MissingCharactersFn = std::function<QString(const QString& name)>;

// The file a name writes, relative to the output folder, as one text: names
// with the same key write the same file ("A", "./A" and "sub/../A" all give
// "A"). The one rule for duplicates: --check, the run's warnings, the window's
// marks and the manifest use it.
QString fileKey(const QString& name);

// What the file system says of the file a name writes, where a folder is
// chosen: a key that is the same for names that write one file (its folder's
// identity and its last part), and the link on its way, if any.
struct FileFacts {
    QString key;
    QString link; // as messages show it; empty when there is none
};
// The facts for one name; an empty function leaves the key to fileKey().
using FileFactsFn = std::function<FileFacts(const QString& name)>;

// The findings that depend on one name alone (every kind but Duplicate and
// CaseCollision). `extension` is the output extension, as from extensionFor().
// An empty name has none.
std::vector<NameFinding> checkName(const QString& name, const QString& extension,
                                   const MissingCharactersFn& missingCharacters = {});

// The whole list: per-name findings for each line, then duplicates and case
// collisions, each reported on the later line naming the first earlier line.
// With `fileFacts`, a link on a name's way comes first, and duplicates are
// the names whose keys it gives are the same. Hashing keeps it linear in the
// number of lines.
NamesReport checkNames(const NamesList& lines, const QString& extension,
                       const MissingCharactersFn& missingCharacters = {},
                       const FileFactsFn& fileFacts = {});

// checkNames() for a list that is checked again as it changes (the window, on
// every edit): per-name findings are remembered between calls, so only names
// that are new since the last call are checked alone again, and the font is
// asked only about those. Changing the extension or the font means a new checker.
class NamesChecker {
public:
    NamesChecker(QString extension, MissingCharactersFn missingCharacters = {});

    NamesReport check(const NamesList& lines, const FileFactsFn& fileFacts = {});

private:
    QString extension_;
    MissingCharactersFn missingCharacters_;
    QHash<QString, std::vector<NameFinding>> known_;
};

// One finding as the user reads it, e.g. "重複: 3 行目と同じ名前です".
QString findingText(const NameFinding& finding);

// One line of the report: "5 行目「name」: finding / finding". Control
// characters in the name are shown as U+XXXX so the line stays one line.
QString reportLineText(const LineFindings& line);

} // namespace pelvaro::names
