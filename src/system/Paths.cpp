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

std::vector<PathStep> stepsOf(const std::string& path) {
    std::vector<PathStep> steps;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find_first_of(pathSeparators(), start);
        if (end == std::string::npos)
            end = path.size();
        std::string part = path.substr(start, end - start);
        start = end + 1;
        if (!part.empty() && part != ".")
            steps.push_back({std::move(part), end});
    }
    return steps;
}

} // namespace pelvaro::system
