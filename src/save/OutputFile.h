// Safe writing of one output file.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

namespace pelvaro::save {

class SharedTemplate;

// A file that could not be created or written; the text names the path and the
// system's reason.
class FileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::string createErrorText(const std::string& path, int error);
std::string writeErrorText(const std::string& path, int error);
// The folder refuses new files (read-only, or sticky and not ours).
std::string folderErrorText(const std::string& folder, int error);

// The bytes of one file, as pieces written in order.
using FilePieces = std::span<const std::span<const std::uint8_t>>;

// Writes `path` through a temporary file in the same folder (mode 0600 while
// written, named by host and process, held under a lock, removed on SIGINT,
// SIGTERM, SIGHUP and SIGQUIT), renamed into place when complete. On any
// failure the temporary file is removed, an older file of that name is left as
// it was, and FileError is thrown. An existing file that is read-only is
// refused, except where every new file is (createdFilesAreReadOnly), and is
// never written in place. A replaced file keeps its owner, group, permission bits and extended
// attributes (ACLs included), but never set-uid, set-gid, sticky or file
// capabilities; a new file gets what a plain create (mode 0666) would give it:
// the folder's default ACL, or 0666 less the umask. A symbolic link at `path`
// is replaced, not followed. Where the folder refuses new files, or the owner or group could
// not be kept, an existing writable file is overwritten in place instead: not
// atomic, a fault part-way is reported with the path and the reason, and the
// file is written plainly. With `shared`, the new file's unchanged blocks are
// cloned from the run's template where the file system can (the same bytes).
void writeFileAtomically(const std::string& path, FilePieces pieces,
                         SharedTemplate* shared = nullptr);

// Throws what writeFileAtomically(path, ...) would throw before its first byte
// when the folder takes no new file and nothing is at `path` to overwrite in
// place; returns in every other case (the write itself then tells). Cheap: it
// makes and removes one temporary file, so a run can ask it before a long set-up.
void probeNewFile(const std::string& path);

} // namespace pelvaro::save
