// The room the seam says is left is the room there is: under an address-space
// cap, no more than the cap leaves, and never more memory than half the machine's.
#include "system/Memory.h"
#include "support/MemoryLimit.h"

#include <gtest/gtest.h>
#include <string>
#if !defined(_WIN32)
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
#endif

} // namespace
