#include "system/Memory.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

namespace pelvaro::system {

std::size_t threadStackBytes() {
    rlimit stack{};
    if (::getrlimit(RLIMIT_STACK, &stack) == 0 && stack.rlim_cur != RLIM_INFINITY)
        return std::size_t(stack.rlim_cur);
    // An unlimited or unreadable limit counts as 8 MiB.
    return std::size_t(8) << 20;
}

bool addressSpaceFree(std::size_t bytes) {
    // mmap rejects a length of 0, so zero bytes gives false.
    void* probe =
        ::mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (probe == MAP_FAILED)
        return false;
    ::munmap(probe, bytes);
    return true;
}

namespace {

// The first line of a small file, or "" where it cannot be read.
std::string firstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// A byte count as the control-group files write it; nothing for "max" or a
// file that is not there.
bool readBytes(const std::string& path, std::size_t& bytes) {
    const std::string text = firstLine(path);
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    bytes = std::size_t(std::stoull(text));
    return true;
}

// Resident and virtual sizes of this process, from /proc/self/statm.
bool processSizes(std::size_t& virtualBytes, std::size_t& residentBytes) {
    unsigned long long pages = 0, resident = 0;
    std::FILE* statm = std::fopen("/proc/self/statm", "re");
    if (!statm)
        return false;
    const bool read = std::fscanf(statm, "%llu %llu", &pages, &resident) == 2;
    std::fclose(statm);
    const auto page = std::size_t(::sysconf(_SC_PAGESIZE));
    virtualBytes = std::size_t(pages) * page;
    residentBytes = std::size_t(resident) * page;
    return read;
}

// What a group's limit leaves, and the limit of every group above it:
// `path` is the group's, from /proc/self/cgroup, under `root`.
std::size_t roomUnder(std::string path, const std::string& root, const char* most,
                      const char* used) {
    std::size_t room = SIZE_MAX;
    for (;;) {
        const std::string folder = root + (path == "/" ? std::string() : path);
        std::size_t limit = 0, inUse = 0;
        if (readBytes(folder + "/" + most, limit) && readBytes(folder + "/" + used, inUse))
            room = std::min(room, limit > inUse ? limit - inUse : 0);
        if (path == "/" || path.empty())
            return room;
        const std::size_t slash = path.rfind('/');
        path = slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
    }
}

// What this process's control group leaves: memory.max under cgroup v2, and
// memory.limit_in_bytes where the memory controller is still a v1 hierarchy.
std::size_t controlGroupRoom() {
    std::ifstream groups("/proc/self/cgroup");
    std::size_t room = SIZE_MAX;
    std::string line;
    while (std::getline(groups, line)) {
        // "<id>:<controllers>:<path>"
        const std::size_t first = line.find(':');
        const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos)
            continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        if (controllers.empty())
            room =
                std::min(room, roomUnder(path, "/sys/fs/cgroup", "memory.max", "memory.current"));
        else if (("," + controllers + ",").find(",memory,") != std::string::npos)
            room = std::min(room, roomUnder(path, "/sys/fs/cgroup/memory", "memory.limit_in_bytes",
                                            "memory.usage_in_bytes"));
    }
    return room;
}

} // namespace

MemoryRoom memoryRoom() {
    MemoryRoom room;
    std::size_t virtualBytes = 0, residentBytes = 0;
    const bool sized = processSizes(virtualBytes, residentBytes);
    rlimit space{};
    if (::getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY && sized)
        room.addressSpace = std::size_t(space.rlim_cur) > virtualBytes
                                ? std::size_t(space.rlim_cur) - virtualBytes
                                : 0;
    room.resident = controlGroupRoom();
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page = ::sysconf(_SC_PAGESIZE);
    if (pages > 0 && page > 0) {
        const std::size_t half = std::size_t(pages) / 2 * std::size_t(page);
        room.resident = std::min(room.resident, half > residentBytes ? half - residentBytes : 0);
    }
    return room;
}

} // namespace pelvaro::system
