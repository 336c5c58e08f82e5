// Temporary files of this process: named so that a later run can tell a
// leftover from a file still being written, held under a lock while they live,
// and removed when the process is told to quit.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>

namespace pelvaro::save {

// Every temporary file name starts and ends so.
inline constexpr std::string_view kTemporaryPrefix = ".pelvaro-";
inline constexpr std::string_view kTemporarySuffix = ".tmp";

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

// Creates a temporary file of this process in `folder` ("" or ending in '/'),
// open(path, flags | O_CREAT | O_EXCL | O_CLOEXEC, 0600) under a fresh name,
// trying further names while a name is taken. The file is registered, so that
// an interrupt removes it, and held under an open-file-description write lock,
// which a sweep in another PID namespace or on another machine sharing the
// folder sees as well (where the file system has no locks, the file is made
// all the same). `flags` must open it for writing. Returns the descriptor and
// sets `path` and `handle` (for unregisterTemporary), or returns -1 with errno
// set.
int createTemporary(const std::string& folder, int flags, std::string& path, int& handle);

// Holds the lock of a temporary file also through `fd`, another open file
// description of it opened for writing, on a byte of its own (`byte` > 0), so
// that the first one can be closed without the file ever being free. Returns 0
// or the errno.
int holdTemporary(int fd, off_t byte);

// Forgets the path; call once it has been renamed or removed.
void unregisterTemporary(int handle);

// Removes from `folder` the leftovers of this host: files named exactly as
// temporaryFileName() names them that no one holds locked, whatever process
// number they name. A file still held (by this process, a run in another PID
// namespace, or on another machine of the same name), files of other hosts, and
// names that we never make are kept; errors are ignored.
void removeStaleTemporaries(const std::string& folder);

} // namespace pelvaro::save
