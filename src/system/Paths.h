// The parts of a path as splitPath() (Files.h) cuts it, at the last separator
// of this system ('/'; on Windows '\' too).
#pragma once

#include <string>

namespace pelvaro::system {

// The last part: "c" of "a/b/c", "" of "a/".
std::string lastPartOf(const std::string& path);
// Everything before the last part, its separator included: "a/b/" of "a/b/c",
// "" for a bare name.
std::string folderPrefixOf(const std::string& path);

} // namespace pelvaro::system
