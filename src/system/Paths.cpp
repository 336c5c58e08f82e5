#include "system/Paths.h"

#include "system/Files.h"

namespace pelvaro::system {

std::string lastPartOf(const std::string& path) {
    std::string folder, leaf;
    splitPath(path, folder, leaf);
    return leaf;
}

std::string folderPrefixOf(const std::string& path) {
    return path.substr(0, path.size() - lastPartOf(path).size());
}

} // namespace pelvaro::system
