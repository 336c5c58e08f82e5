// Temporary files of this process: named so that a later run can tell a
// leftover from a file still being written, held under a lock while they live,
// and removed when the process is told to quit.
#pragma once

#include "system/Files.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace pelvaro::save {

// Every temporary file name starts and ends so.
inline constexpr std::string_view kTemporaryPrefix = ".pelvaro-";
inline constexpr std::string_view kTemporarySuffix = ".tmp";

// Makes an interrupt (SIGINT, SIGTERM, SIGHUP and SIGQUIT; the console's events
// on Windows) remove the registered temporary files and then end the process
// by that interrupt. Safe to call more than once and from any thread.
void installInterruptCleanup();

// A fresh name, without folder, for a temporary file of this process:
// ".pelvaro-<host>-<pid>-<n>.tmp", <host> reduced to [A-Za-z0-9._-] with other
// bytes written as %XX.
std::string temporaryFileName();

// Creates a temporary file of this process in `folder` under a fresh name,
// private to its owner (system::createNew), trying further names while a name
// is taken. The file is registered, so that an interrupt removes it, and held
// under a lock of its open file, which a sweep in another PID namespace or on
// another machine sharing the folder sees as well (where the file system has no
// locks, the file is made all the same). Sets `name` (in `folder`) and `handle`
// (for unregisterTemporary); on failure returns a closed file with `error` set.
// `folder` must stay open until the file is unregistered.
system::File createTemporary(const system::Folder& folder, bool alsoRead, std::string& name,
                             int& handle, system::SystemError& error);

// The one rule that tells a live temporary file of ours, whatever made it: an
// open file holds an exclusive lock on one of its first kLiveLockBytes bytes.
// createTemporary() takes byte 0; a second open file that takes the file over
// takes byte 1 before the first closes, so the lock moves up, never down.
inline constexpr std::uint64_t kLiveLockBytes = 2;

// Holds the lock of a temporary file also through `file`, another open file of
// it opened for writing, on a byte of its own (0 < `byte` < kLiveLockBytes), so
// that the first one can be closed without the file ever being free.
system::SystemError holdTemporary(const system::File& file, std::uint64_t byte);

// Whether `file` may be live: an open file holds it by the rule above, or the
// file system has no locks to tell. `file` keeps shared locks on the bytes it
// found free until it is closed.
bool heldLive(const system::File& file);

// Forgets the file; call once it has been renamed or removed.
void unregisterTemporary(int handle);

// Removes from `folder` the leftovers of this host: files named exactly as
// temporaryFileName() names them that no one holds locked, whatever process
// number they name. A file still held (by this process, a run in another PID
// namespace, or on another machine of the same name), files of other hosts, and
// names that we never make are kept; errors are ignored. A folder that lets no
// file go (system::checkFilesCanGo) is left alone, and its error returned.
system::SystemError removeStaleTemporaries(const system::Folder& folder);

// The folders a run has swept, known by what they are (their identity), not by
// how a name spelled or reached them: each is swept at most once per run.
// Threads: any.
class SweptFolders {
public:
    // removeStaleTemporaries() unless this folder was swept already; its
    // answer, the first time or remembered.
    system::SystemError sweepOnce(const system::Folder& folder);

private:
    std::mutex mutex_;
    std::map<system::FileIdentity, system::SystemError> swept_;
};

} // namespace pelvaro::save
