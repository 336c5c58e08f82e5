// The rules for output paths: the folder check, the file name of a name, and
// the names that can never be a file name.
#pragma once

#include "encode/Formats.h"
#include "system/Error.h"
#include "system/Paths.h"

#include <QString>
#include <string>

namespace pelvaro::batch {

using encode::extensionFor;
using encode::OutputFormat;

// The folder text, '/', the name exactly as typed, the extension: '/' is a
// separator on Windows too.
QString outputPath(const QString& folder, const QString& name, OutputFormat format);

// The path as the system seam takes it: UTF-8 on every platform.
std::string nativePath(const QString& path);

// The file of `name` in `folder` (bytes as the file system takes them): the
// folder, '/', the name, the extension; outputPath() as bytes.
std::string outputFile(const std::string& folder, const QString& name, OutputFormat format);

// The file of `name` relative to its output folder: the name and the extension,
// without the slashes it may start with (the folder's separator swallows them).
std::string relativeOutputFile(const QString& name, OutputFormat format);

// The error that creating `path` must fail with whatever the disk holds:
// InvalidName for a NUL, NameTooLong for a part longer than `nameLimit` bytes or
// a path of system::pathLimit() bytes or more; none when the path may work. `fromByte` is where the
// parts to check begin (the folder's own parts exist already).
system::SystemError impossiblePathError(const std::string& path, std::size_t fromByte,
                                        long nameLimit);

// impossiblePathError() for the output path of `name`; a name too long for any
// path is refused without building its path. Under `windowsRules` (this
// system's, unless told), a name Windows would not write as its own file (a
// device name, a folder ending in a dot or a space) is InvalidName too.
system::SystemError impossibleNameError(const std::string& folder, const QString& name,
                                        OutputFormat format, long nameLimit,
                                        bool windowsRules = system::windowsNameRules());

// Whether the run stops at `name` on this machine: its file cannot be created
// in `folder` whatever the folder holds (impossibleNameError() at the folder's
// own name limit), the folder it writes into is missing or reached through a
// symbolic link, or it holds a
// character that the folder's file system refuses (a FAT, exFAT, NTFS or SMB
// file system refuses those Windows refuses). Where `folder` is no existing
// folder, only what fails in any folder counts, and a name in a subfolder.
bool nameStopsTheRun(const QString& folder, const QString& name, OutputFormat format);

// The path as a message shows it: a NUL as "\0", and a path of more than 512
// characters cut to its first 100 and last 40 with "…" between.
std::string shownPath(const std::string& path);

// shownPath() of the output path of `name`, without building a huge path.
std::string shownOutputPath(const std::string& folder, const QString& name, OutputFormat format);

} // namespace pelvaro::batch
