#include "save/OutputFile.h"

#include "save/SharedBlocks.h"
#include "save/TemporaryFiles.h"
#include "system/Rights.h"

#include <optional>
#include <utility>

namespace pelvaro::save {

using system::ErrorKind;
using system::SystemError;

std::string fileErrorText(FileStep step, const std::string& shown, const SystemError& error) {
    return fileErrorText(step, shown, system::reasonText(error));
}

std::string fileErrorText(FileStep step, const std::string& shown, const std::string& reason) {
    switch (step) {
    case FileStep::Create:
        return "ファイル " + shown + " を作成できません。 " + reason + " ";
    case FileStep::Write:
        return "ファイル " + shown + " に書き込めません。 " + reason + " ";
    case FileStep::Folder:
        break;
    }
    return "フォルダ " + shown + " にファイルを作成できません。 " + reason + " ";
}

std::string createErrorText(const std::string& shown, int code) {
    return fileErrorText(FileStep::Create, shown, {ErrorKind::Other, code});
}

std::string writeErrorText(const std::string& shown, int code) {
    return fileErrorText(FileStep::Write, shown, {ErrorKind::Other, code});
}

std::string folderErrorText(const std::string& shown, int code) {
    return fileErrorText(FileStep::Folder, shown, {ErrorKind::Other, code});
}

std::string withNulShown(std::string path) {
    for (std::size_t at = path.find('\0'); at != std::string::npos; at = path.find('\0', at))
        path.replace(at, 1, "\\0");
    return path;
}

FileError::FileError(FileStep step, std::string path, SystemError error, std::string shown)
    : std::runtime_error(fileErrorText(step, shown.empty() ? withNulShown(path) : shown, error)),
      step_(step), path_(std::move(path)), error_(error) {}

FileError::FileError(FileStep step, std::string path, SystemError error, std::string shown,
                     std::string reason)
    : std::runtime_error(fileErrorText(step, shown.empty() ? withNulShown(path) : shown, reason)),
      step_(step), path_(std::move(path)), error_(error), reason_(std::move(reason)) {}

FileError FileError::shownAs(const std::string& shown) const {
    if (!reason_.empty())
        return FileError(step_, path_, error_, shown, reason_);
    return FileError(step_, path_, error_, shown);
}

std::string folderOf(const std::string& path) {
    std::string folder, leaf;
    system::splitPath(path, folder, leaf);
    return folder.empty() ? "." : folder;
}

namespace {

// The folder a name writes into, opened from the run's folder, and the name's
// last part. A name without folders writes into `base` itself.
struct Place {
    const system::Folder* folder = nullptr;
    system::Folder opened;
    std::string leaf;
};

SystemError placeOf(const system::Folder& base, const std::string& name, Place& place) {
    std::string folder;
    system::splitPath(name, folder, place.leaf);
    if (folder.empty()) {
        place.folder = &base;
        return {};
    }
    SystemError error;
    place.opened = system::openFolder(base, folder, error);
    place.folder = &place.opened;
    return error;
}

// Writes over the existing file itself, for when the folder refuses new files
// or a new file could not keep the old one's owner. Not atomic: a fault
// part-way leaves the file damaged, and is reported.
void overwriteInPlace(const Place& place, const std::string& path, FilePieces pieces) {
    SystemError error;
    system::File file = system::openForWriting(*place.folder, place.leaf, false, error);
    if (error)
        throw FileError(FileStep::Create, path, error);
    const system::EntryInfo opened = system::fileInfo(file, error);
    if (error)
        throw FileError(FileStep::Create, path, error);
    // Root opens a read-only file for writing all the same; its bits still refuse.
    if ((opened.mode & 0222) == 0)
        throw FileError(FileStep::Create, path, system::errorOfKind(ErrorKind::Denied));
    std::uint64_t total = 0;
    for (const auto& piece : pieces)
        total += piece.size();
    // Written over the old bytes, then cut: rewriting blocks the file already
    // has needs no free space.
    error = writePiecesSharing(file, pieces, nullptr);
    if (!error)
        error = system::truncateTo(file, total);
    // Root's writes keep set-uid and set-gid bits; new contents never get them.
    if (!error && (opened.mode & 07000) != 0)
        system::setPermissions(file, opened.mode & 0777);
    if (const SystemError closed = file.close(); closed && !error)
        error = closed;
    if (error)
        throw FileError(FileStep::Write, path, error);
}

// The temporary file on every way out of the safe write: removed unless it was
// renamed into place, and held under its lock until then.
class Temporary {
public:
    explicit Temporary(const system::Folder& folder) : folder_(folder) {}
    ~Temporary() {
        if (created_ && !renamed_)
            system::removeEntry(folder_, name_);
        file_.close();
        held_.close();
        unregisterTemporary(handle_);
    }
    Temporary(const Temporary&) = delete;
    Temporary& operator=(const Temporary&) = delete;

    // Creates the file, readable and writable by its owner only until it is
    // complete.
    SystemError create() {
        SystemError error;
        file_ = createTemporary(folder_, false, name_, handle_, error);
        created_ = !error;
        return error;
    }
    const system::File& file() const { return file_; }
    // Closes the file and returns what the close said (where a network file
    // system reports a failed write), while a copy of it keeps the lock, which
    // lives as long as the open file, up to the rename.
    SystemError close() {
        SystemError ignored;
        held_ = system::duplicate(file_, ignored);
        return file_.close();
    }
    const std::string& name() const { return name_; }
    void renamed() { renamed_ = true; }

private:
    const system::Folder& folder_;
    std::string name_;
    int handle_ = -1;
    system::File file_;
    system::File held_;
    bool created_ = false;
    bool renamed_ = false;
};

bool refusesNewFiles(const SystemError& error) {
    return error.kind == ErrorKind::Denied;
}

// The folder's refusal where no file can go again once made (append-only): a
// temporary file there would stay for good, so none is made.
FileError filesCannotGo(const std::string& path, const SystemError& error) {
    return FileError(FileStep::Folder, folderOf(path), error, {},
                     "追加専用のフォルダで、ファイルを削除も名前の変更もできません。");
}

} // namespace

void writeFileAtomically(const system::Folder& folder, const std::string& name,
                         const std::string& path, FilePieces pieces, SharedTemplate* shared,
                         SweptFolders* swept) {
    if (path.find('\0') != std::string::npos || name.find('\0') != std::string::npos)
        throw FileError(FileStep::Create, path, system::errorOfKind(ErrorKind::InvalidName));
    installInterruptCleanup();
    Place place;
    if (const SystemError error = placeOf(folder, name, place))
        throw FileError(FileStep::Create, path, error);
    const SystemError fixed =
        swept ? swept->sweepOnce(*place.folder) : removeStaleTemporaries(*place.folder);

    // A symbolic link at the name is replaced by the file, never followed.
    std::optional<system::EntryInfo> existing;
    SystemError looked;
    const system::EntryInfo info = system::entryInfo(*place.folder, place.leaf, false, looked);
    if (!looked) {
        if (info.type == system::EntryType::Folder)
            throw FileError(FileStep::Create, path, system::errorOfKind(ErrorKind::IsFolder));
        if (info.type == system::EntryType::Regular) {
            // A read-only file is kept, unless every file made here is read-only
            // (umask 0222): then it is an earlier line's or another shard's, and
            // the rename needs no write permission on it.
            const bool unmarked =
                (info.mode & 0222) == 0 && system::createdFilesAreReadOnly(*place.folder);
            // Root may write anything; the write bits still say the file is read-only.
            if (!unmarked) {
                if (const SystemError denied = system::checkWritable(*place.folder, place.leaf))
                    throw FileError(FileStep::Create, path, denied);
            }
            if (!unmarked && (info.mode & 0222) == 0)
                throw FileError(FileStep::Create, path, system::errorOfKind(ErrorKind::Denied));
            existing = info;
        }
    } else if (looked.kind != ErrorKind::NotFound) {
        throw FileError(FileStep::Create, path, looked);
    }

    if (fixed) {
        if (!existing)
            throw filesCannotGo(path, fixed);
        overwriteInPlace(place, path, pieces);
        return;
    }

    Temporary temporary(*place.folder);
    if (const SystemError error = temporary.create()) {
        if (!refusesNewFiles(error))
            throw FileError(FileStep::Create, path, error);
        if (!existing)
            throw FileError(FileStep::Folder, folderOf(path), error);
        overwriteInPlace(place, path, pieces);
        return;
    }
    const system::File& file = temporary.file();

    // A replacement with another owner or group would hand the file to
    // someone else; where we may not keep them, the file is written in place.
    if (existing && system::keepOwner(file, *existing)) {
        overwriteInPlace(place, path, pieces);
        return;
    }

    SystemError error = writePiecesSharing(file, pieces, shared);
    if (!error)
        error = existing ? system::giveReplacedRights(file, *place.folder, place.leaf, *existing)
                         : system::giveCreatedRights(file, *place.folder);
    if (const SystemError closed = temporary.close(); closed && !error)
        error = closed;
    if (error)
        throw FileError(FileStep::Write, path, error);
    if (const SystemError renamed =
            system::renameEntry(*place.folder, temporary.name(), *place.folder, place.leaf))
        throw FileError(FileStep::Create, path, renamed);
    temporary.renamed();
}

void writeFileAtomically(const std::string& path, FilePieces pieces, SharedTemplate* shared) {
    writeFileAtomically(system::currentFolder(), path, path, pieces, shared);
}

void probeNewFile(const system::Folder& folder, const std::string& name, const std::string& path) {
    installInterruptCleanup();
    Place place;
    // A missing folder fails the write as a missing file.
    if (const SystemError error = placeOf(folder, name, place)) {
        if (error.kind == ErrorKind::NotFound)
            throw FileError(FileStep::Create, path, error);
        return;
    }
    const auto nothingThere = [&] {
        SystemError looked;
        system::entryInfo(*place.folder, place.leaf, false, looked);
        return looked.kind == ErrorKind::NotFound;
    };
    if (const SystemError fixed = system::checkFilesCanGo(*place.folder)) {
        if (nothingThere())
            throw filesCannotGo(path, fixed);
        return;
    }
    Temporary temporary(*place.folder);
    const SystemError error = temporary.create();
    if (!error || !nothingThere())
        return;
    // The write's own texts: the folder's refusal, or the file's with the reason.
    if (refusesNewFiles(error))
        throw FileError(FileStep::Folder, folderOf(path), error);
    throw FileError(FileStep::Create, path, error);
}

} // namespace pelvaro::save
