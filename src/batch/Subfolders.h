// The folders a run's names write into, found from the output folder without
// following a symbolic link and opened once for the whole run.
#pragma once

#include "encode/Formats.h"
#include "names/NamesCheck.h"
#include "save/OutputFile.h"
#include "system/Files.h"

#include <QString>
#include <map>
#include <memory>
#include <string>

namespace pelvaro::batch {

// Where one file goes: the folder opened for it and its last part.
struct FilePlace {
    const system::Folder* folder = nullptr;
    system::FileIdentity folderIdentity;
    std::string leaf;
};

// The subfolders met so far, each opened the first time a name needs it and
// reused after, so that a subfolder exchanged with a link mid-run moves no
// file (with very many subfolders, those held are closed now and then and
// opened again as carefully). A ".." keeps its meaning: the parent of the folder reached.
// A place found stays valid until the next call. Used from one thread at a time.
class Subfolders {
public:
    // `folderText` is how messages name `base` (the output folder as given).
    Subfolders(const system::Folder& base, std::string folderText);

    // The place of `file` (relative to the base, without leading slashes).
    // Where its folder cannot be opened, throws the file-creation error for
    // `path`, naming the link where one is on the way.
    FilePlace placeOf(const std::string& file, const std::string& path);
    // The same without the error: false where the folder cannot be opened.
    bool findPlace(const std::string& file, FilePlace& place);
    // The link on the way of `file`, as messages show it; empty where none is.
    std::string linkOf(const std::string& file);

private:
    struct Opened {
        system::Folder folder;
        system::FileIdentity identity;
        system::SystemError error;
        std::string link; // where `error` is a link met, the path up to it
    };
    const Opened& opened(const std::string& folder);

    const system::Folder& base_;
    std::string folderText_;
    std::map<std::string, Opened> opened_;
};

// The reason a path through `link` is refused: "<link> はシンボリックリンクです。".
std::string linkReason(const std::string& shownLink);

// Whether the subfolders of `name` open from the output folder `opened` (as
// given: `folderText`) without a link on the way; `link` is then empty, else
// the link as messages show it.
bool subfoldersOpen(const system::Folder& opened, const QString& folderText, const QString& name,
                    encode::OutputFormat format, std::string* link = nullptr);

// What the file system says of each name's file from the output folder
// `opened` (as given: `folderText`), for the names check: the same key for
// names whose files are one (the folder's identity and the last part), and the
// link on the way. A name whose folder cannot be opened is keyed by its own
// spelling, which no name that writes a file shares.
names::FileFactsFn fileFactsIn(std::shared_ptr<const system::Folder> opened, std::string folderText,
                               encode::OutputFormat format);
// The same from the folder text as typed; empty where it names no folder.
names::FileFactsFn fileFactsIn(const QString& folder, encode::OutputFormat format);

// The folder at `path` (a manifest's, relative to the current folder unless
// absolute), opened once: links are followed as far as the output folder
// `guarded`, not inside it; a ".." that leaves it follows them again. Where a
// link inside it is on the way, `link` is the path up to it.
system::Folder openGuardedFolder(const std::string& path, const system::FileIdentity& guarded,
                                 system::SystemError& error, std::string& link);

} // namespace pelvaro::batch
