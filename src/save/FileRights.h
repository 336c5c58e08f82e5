// The rights a written file ends up with: a new file those of a plain create in
// its folder, a replaced one those of the file it replaces.
#pragma once

#include <string>
#include <sys/stat.h>

namespace pelvaro::save {

// Gives the new file open at `fd`, made private (0600) in `folder`, what
// open(O_CREAT, 0666) would have given it there: the folder's default ACL,
// masked by 0666 as the kernel masks it (the umask does not apply), or where
// the folder has none, 0666 less the umask. Returns 0 or the errno.
int giveCreatedRights(int fd, const std::string& folder);

// Whether a plain create (mode 0666) in `folder` makes a file with no write
// bit: its default ACL, or where it has none the umask, takes every one. There a
// read-only file is what every new file is, not a mark that someone set.
bool createdFilesAreReadOnly(const std::string& folder);

// Gives the new contents open at `fd` the rights of the file at `path` that they
// replace (`existing` is its lstat): its extended attributes, its ACL or none
// (an ACL the folder's default ACL gave the new file is dropped), and its
// permission bits. Set-uid, set-gid and sticky bits and file capabilities are
// never carried over. Returns 0 or the errno.
int giveReplacedRights(int fd, const std::string& path, const struct stat& existing);

} // namespace pelvaro::save
