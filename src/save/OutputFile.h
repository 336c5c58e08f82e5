// Safe writing of one output file.
#pragma once

#include "system/Error.h"
#include "system/Files.h"

#include <stdexcept>
#include <string>

namespace pelvaro::save {

class SharedTemplate;
class SweptFolders;

using system::FilePieces;

// What a failed write was doing when it failed.
enum class FileStep {
    Create, // making the file (or the path can never be one)
    Write,  // writing its bytes
    Folder, // the folder takes no new file
};

// A file that could not be created or written: the step, the system's error and
// the path (the folder's, for FileStep::Folder). what() is the message naming the
// path as `shown` (by default the path with NUL shown as "\0").
class FileError : public std::runtime_error {
public:
    FileError(FileStep step, std::string path, system::SystemError error, std::string shown = {});
    // The same with our own `reason` in place of the system's text.
    FileError(FileStep step, std::string path, system::SystemError error, std::string shown,
              std::string reason);

    FileStep step() const { return step_; }
    const std::string& path() const { return path_; }
    const system::SystemError& error() const { return error_; }
    system::ErrorKind kind() const { return error_.kind; }
    // The same error, its path shown as `shown` in the message.
    FileError shownAs(const std::string& shown) const;

private:
    FileStep step_;
    std::string path_;
    system::SystemError error_;
    std::string reason_;
};

// The message for each step, naming the path as `shown`.
std::string fileErrorText(FileStep step, const std::string& shown,
                          const system::SystemError& error);
std::string fileErrorText(FileStep step, const std::string& shown, const std::string& reason);
// The same with the system's own error code (errno on POSIX).
std::string createErrorText(const std::string& shown, int code);
std::string writeErrorText(const std::string& shown, int code);
std::string folderErrorText(const std::string& shown, int code);

// A path as a message shows it, a NUL as "\0": the one way NUL is shown.
std::string withNulShown(std::string path);

// The folder part of `path` as messages name it: "." for a bare name, "/" for
// a name in the root.
std::string folderOf(const std::string& path);

// Writes `name` (a path relative to `folder`, or absolute) through a temporary
// file in the same folder (private while written, named by host and process,
// held under a lock, removed on an interrupt), renamed into place when
// complete. Folders in `name` are opened from `folder`, so the file lands
// where `folder` is now, whatever happens to its path. `path` names the file
// in messages. On any failure the temporary file is removed, an older file of
// that name is left as it was, and FileError is thrown. An existing file that
// is read-only is refused, except where every new file is
// (system::createdFilesAreReadOnly), and is never written in place. A replaced file keeps its
// owner, group, permission bits and extended attributes (ACLs included), but never set-uid,
// set-gid, sticky or file capabilities; a new file gets what a plain create (mode 0666) would give
// it: the folder's default ACL, or 0666 less the umask. A symbolic link at the name is replaced,
// not followed. Where the folder refuses new files or lets none go again (append-only: no
// temporary file is made there), or the owner or group could not be kept, an
// existing writable file is overwritten in place instead: not atomic, a fault part-way is reported
// with the path and the reason, and the file is written plainly. With `shared`, the new file's
// unchanged blocks are cloned from the run's template where the file system can (the same bytes).
// Leftovers of earlier runs in the file's folder are swept first: once per folder in `swept` (a
// run's), or every time without.
void writeFileAtomically(const system::Folder& folder, const std::string& name,
                         const std::string& path, FilePieces pieces,
                         SharedTemplate* shared = nullptr, SweptFolders* swept = nullptr);
// The same for `path` from the current folder.
void writeFileAtomically(const std::string& path, FilePieces pieces,
                         SharedTemplate* shared = nullptr);

// Throws what writeFileAtomically(folder, name, path, ...) would throw before
// its first byte when the folder takes no new file, or lets none go again (then
// before making any), and nothing is at `name` to
// overwrite in place; returns in every other case (the write itself then
// tells). Cheap: it makes and removes one temporary file, so a run can ask it
// before a long set-up.
void probeNewFile(const system::Folder& folder, const std::string& name, const std::string& path);

} // namespace pelvaro::save
