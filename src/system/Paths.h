// Paths as this system cuts them: the parts splitPath() (Files.h) gives, at the
// last separator ('/'; on Windows '\' too), and the rules of its names.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace pelvaro::system {

// The last part: "c" of "a/b/c", "" of "a/".
std::string lastPartOf(const std::string& path);
// Everything before the last part, its separator included: "a/b/" of "a/b/c",
// "" for a bare name.
std::string folderPrefixOf(const std::string& path);

// The characters that separate a path's parts: "/"; on Windows "/\\".
const char* pathSeparators();

// A part of a path that names a step: `end` is where it ends in the path, so
// that the path up to it can be named.
struct PathStep {
    std::string name;
    std::size_t end;
};

// The steps of a path, first to last, taken as relative: an empty part (a
// leading or doubled separator) and "." are no step.
std::vector<PathStep> stepsOf(const std::string& path);

// The longest name of the usual file systems (NAME_MAX of ext4, XFS, btrfs;
// NTFS's in UTF-16 units), for a folder whose own limit cannot be asked.
inline constexpr long kUsualNameLimit = 255;

// Whether file names here follow Windows' rules: a device name (CON, NUL.txt)
// opens the device, and a trailing dot or space is dropped from a name.
bool windowsNameRules();

} // namespace pelvaro::system
