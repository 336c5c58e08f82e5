// Who owns a written file and who may use it.
#pragma once

#include "system/Files.h"

namespace pelvaro::system {

// Gives the new file `file`, made private in `folder`, what a plain create
// (mode 0666) would have given it there. POSIX: the folder's default ACL,
// masked by 0666 as the kernel masks it (the umask does not apply), or where the
// folder has none, 0666 less the umask. Windows: the folder's inherited rights.
SystemError giveCreatedRights(const File& file, const Folder& folder);

// Whether a plain create (mode 0666) in `folder` makes a file with no write
// bit: its default ACL, or where it has none the umask, takes every one. There a
// read-only file is what every new file is, not a mark that someone set.
bool createdFilesAreReadOnly(const Folder& folder);

// Gives the new contents `file` the rights of the file `name` in `folder` that
// they replace (`existing` is its entryInfo): its extended attributes, its ACL
// or none, and its permission bits. Set-uid, set-gid and sticky bits and file
// capabilities are never carried over.
SystemError giveReplacedRights(const File& file, const Folder& folder, const std::string& name,
                               const EntryInfo& existing);

// Gives `file` the owner and group of `existing` where they differ.
SystemError keepOwner(const File& file, const EntryInfo& existing);

// Sets the permission bits (0777) of `file`, clearing set-uid, set-gid and sticky.
SystemError setPermissions(const File& file, std::uint32_t mode);

// Whether `folder` lets its files be removed and renamed, as far as its own mark
// tells: Denied where it is append-only (Linux's chattr +a), where files may be
// added but none can go again; none where it has no such mark or the mark cannot
// be read. Windows has no such mark.
SystemError checkFilesCanGo(const Folder& folder);

} // namespace pelvaro::system
