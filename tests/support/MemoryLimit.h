// Runs a piece of code in a forked child whose memory is capped, to see what
// it says when memory runs out, or that it needs no more than the cap.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <functional>
#include <new>
#include <string>
#if !defined(_WIN32) && !defined(__SANITIZE_ADDRESS__)
#include "support/ChildReport.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace pelvaro::test {

// What inChildWithMemory gives for a std::bad_alloc.
inline const std::string kBadAlloc = "std::bad_alloc";

#if defined(_WIN32) || defined(__SANITIZE_ADDRESS__)
// Windows has no fork, and a cap on a process's memory cannot be lifted again;
// AddressSanitizer's shadow memory is far above any cap.
inline constexpr bool kMemoryCanBeCapped = false;
inline std::string inChildWithMemory(std::uint64_t, const std::function<std::string()>&) {
    return "no child on Windows";
}
#else
inline constexpr bool kMemoryCanBeCapped = true;

namespace memory_limit {

// The address space the process holds now; reads without allocating.
inline std::uint64_t addressSpace() {
    char text[128] = {};
    const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0)
        return 0;
    return std::strtoull(text, nullptr, 10) * std::uint64_t(::sysconf(_SC_PAGESIZE));
}

inline bool capAddressSpace(std::uint64_t bytes) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) != 0)
        return false;
    limit.rlim_cur = rlim_t(bytes);
    return ::setrlimit(RLIMIT_AS, &limit) == 0;
}

} // namespace memory_limit

/* Runs `body` in a forked child that may take at most `room` bytes of new
   address space. The free memory the child's heap already holds is taken
   first (blocks down to 1 KiB, a couple of them given back for small
   strings), so whatever `body` allocates beyond small pieces needs new space
   and fails past `room`. Returns what `body` returned, kBadAlloc for a
   std::bad_alloc, another exception's what(), or a note of how the child
   ended otherwise. */
inline std::string inChildWithMemory(std::uint64_t room, const std::function<std::string()>& body) {
    const ChildReport report = reportOfChild([&](int channel) {
        std::string said = "no limit";
        if (memory_limit::capAddressSpace(memory_limit::addressSpace())) {
            struct Block {
                Block* next;
            };
            Block* taken = nullptr;
            for (const std::size_t size : {std::size_t{1} << 20, std::size_t{1} << 16,
                                           std::size_t{1} << 12, std::size_t{1} << 10})
                while (void* block = std::malloc(size))
                    taken = new (block) Block{taken};
            for (int i = 0; i < 2 && taken; ++i) {
                Block* next = taken->next;
                std::free(taken);
                taken = next;
            }
            if (memory_limit::capAddressSpace(memory_limit::addressSpace() + room)) {
                try {
                    said = body();
                } catch (const std::bad_alloc&) {
                    said = kBadAlloc;
                } catch (const std::exception& e) {
                    said = e.what();
                }
            }
        }
        sendAll(channel, said);
        return 0;
    });
    if (!report.started)
        return "no child";
    if (!report.exited)
        return "child ended by signal " + std::to_string(report.status) + " after: " + report.text;
    return report.text;
}
#endif

} // namespace pelvaro::test
