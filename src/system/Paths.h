// Paths as this system cuts them: the parts splitPath() (Files.h) gives, at the
// last separator ('/'; on Windows '\' too), and the rules of its names.
#pragma once

#include <string>

namespace pelvaro::system {

// The last part: "c" of "a/b/c", "" of "a/".
std::string lastPartOf(const std::string& path);
// Everything before the last part, its separator included: "a/b/" of "a/b/c",
// "" for a bare name.
std::string folderPrefixOf(const std::string& path);

// Whether file names here follow Windows' rules: a device name (CON, NUL.txt)
// opens the device, and a trailing dot or space is dropped from a name.
bool windowsNameRules();

} // namespace pelvaro::system
