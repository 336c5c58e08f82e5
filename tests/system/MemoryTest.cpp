// The room the seam says is left is the room there is: under an address-space
// cap, no more than the cap leaves, and never more memory than half the machine's.
#include "system/Memory.h"
#include "support/MemoryLimit.h"

#include <gtest/gtest.h>
#include <string>
#if !defined(_WIN32)
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

namespace sys = pelvaro::system;

TEST(MemoryRoom, TheAddressSpaceLeftIsWhatTheCapLeaves) {
    if (!pelvaro::test::kMemoryCanBeCapped)
        GTEST_SKIP() << "memory cannot be capped here (Windows, AddressSanitizer)";
    constexpr std::size_t kMiB = std::size_t(1) << 20;
    for (const std::size_t room : {64 * kMiB, 512 * kMiB}) {
        SCOPED_TRACE(room / kMiB);
        const std::string said = pelvaro::test::inChildWithMemory(room, [room] {
            const std::size_t left = sys::memoryRoom().addressSpace;
            // What the child mapped since the cap was set counts against it.
            if (left > room || left < room - 8 * kMiB)
                return std::to_string(left / kMiB) + " MiB left";
            return std::string();
        });
        EXPECT_EQ(said, "");
    }
}

#if !defined(_WIN32)
TEST(MemoryRoom, MemoryInUseStaysUnderHalfTheMachine) {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page <= 0)
        GTEST_SKIP() << "the physical memory is not known here";
    EXPECT_LE(sys::memoryRoom().resident, std::size_t(pages) / 2 * std::size_t(page));
}

// The folder of this process's memory control group and the name of its limit
// file: cgroup v1's memory hierarchy where there is one, else v2's.
bool memoryGroup(std::string& folder, std::string& limitFile) {
    std::ifstream groups("/proc/self/cgroup");
    std::string line, unified;
    while (std::getline(groups, line)) {
        const std::size_t first = line.find(':');
        const std::size_t second = line.find(':', first + 1);
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        if (("," + controllers + ",").find(",memory,") != std::string::npos) {
            folder = "/sys/fs/cgroup/memory" + (path == "/" ? std::string() : path);
            limitFile = "memory.limit_in_bytes";
            return true;
        }
        if (controllers.empty())
            unified = "/sys/fs/cgroup" + (path == "/" ? std::string() : path);
    }
    folder = unified;
    limitFile = "memory.max";
    return !unified.empty();
}

bool writeText(const std::string& path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    out.flush();
    return bool(out);
}

// A child put in a control group of its own with a memory limit is told no
// more room than the limit leaves it.
TEST(MemoryRoom, MemoryInUseStaysUnderTheControlGroupsLimit) {
    std::string parent, limitFile;
    if (!memoryGroup(parent, limitFile))
        GTEST_SKIP() << "no memory control group here";
    const std::string group = parent + "/pelvaro-test-" + std::to_string(::getpid());
    if (::mkdir(group.c_str(), 0755) != 0)
        GTEST_SKIP() << "cannot make a control group in " << parent << ": " << std::strerror(errno)
                     << " (needs root)";
    constexpr std::size_t kMiB = std::size_t(1) << 20;
    for (const std::size_t limit : {128 * kMiB, 256 * kMiB}) {
        SCOPED_TRACE(limit / kMiB);
        if (!writeText(group + "/" + limitFile, std::to_string(limit))) {
            ::rmdir(group.c_str());
            GTEST_SKIP() << "cannot set " << limitFile << " in " << group;
        }
        int go[2], answer[2];
        ASSERT_EQ(::pipe(go), 0);
        ASSERT_EQ(::pipe(answer), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            char byte = 0;
            if (::read(go[0], &byte, 1) != 1)
                ::_exit(1);
            const std::size_t room = sys::memoryRoom().resident;
            const ssize_t wrote = ::write(answer[1], &room, sizeof room);
            ::_exit(wrote == sizeof room ? 0 : 1);
        }
        ASSERT_GT(child, 0);
        ::close(go[0]);
        ::close(answer[1]);
        const bool moved = writeText(group + "/cgroup.procs", std::to_string(child));
        const char byte = 1;
        EXPECT_EQ(::write(go[1], &byte, 1), 1);
        std::size_t room = SIZE_MAX;
        EXPECT_EQ(::read(answer[0], &room, sizeof room), ssize_t(sizeof room));
        ::close(go[1]);
        ::close(answer[0]);
        ::waitpid(child, nullptr, 0);
        if (!moved) {
            ::rmdir(group.c_str());
            GTEST_SKIP() << "cannot move a process into " << group;
        }
        EXPECT_LE(room, limit);
        EXPECT_GE(room, limit - 64 * kMiB); // less what the child itself holds
    }
    EXPECT_EQ(::rmdir(group.c_str()), 0) << std::strerror(errno);
}
#endif

} // namespace
