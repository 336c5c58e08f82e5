// Temporary files of this process: named so that a later run can tell a
// leftover from a file still being written, and removed when the process is
// told to quit.
#pragma once

#include <string>
#include <sys/types.h>

namespace pelvaro::save {

// Makes SIGINT, SIGTERM, SIGHUP and SIGQUIT remove the registered temporary
// files and then end the process by that signal; where the process survives it
// (as PID 1 of a PID namespace) it exits with 128 + the signal. A signal that is
// already ignored or handled is left as it is (nohup keeps working). Safe to
// call more than once and from any thread.
void installInterruptCleanup();

// A fresh name, without folder, for a temporary file of this process:
// ".pelvaro-<host>-<pid>-<n>.tmp", <host> reduced to [A-Za-z0-9._-] with other
// bytes written as %XX.
std::string temporaryFileName();

// Remembers `path` for removal on an interrupt. Returns a handle, or -1 with
// errno set (ENAMETOOLONG, EMFILE when every slot is taken, EINVAL for a NUL).
int registerTemporary(const std::string& path);

// Creates the registered file, open(path, flags | O_CREAT | O_EXCL | O_CLOEXEC,
// mode), so that an interrupt handled meanwhile on another thread still removes
// it. Returns the descriptor, or -1 with errno set.
int createRegisteredTemporary(int handle, int flags, mode_t mode);

// Forgets the path; call once it has been renamed or removed.
void unregisterTemporary(int handle);

// Removes from `folder` the temporary files of this host whose process no
// longer runs. Files of other hosts, of running processes, and names that only
// look alike are kept; errors are ignored.
void removeStaleTemporaries(const std::string& folder);

} // namespace pelvaro::save
