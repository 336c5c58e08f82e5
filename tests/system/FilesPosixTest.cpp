// The seam's POSIX paths that a kernel of today never takes by itself.
#include "system/FolderWalk.h"

#include <cerrno>
#include <cstddef>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

#ifdef SYS_openat2
// From now on this process's openat2 fails with ENOSYS, as on a kernel before
// 5.6 or under a container's filter that does not know it.
bool refuseOpenat2() {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Without openat2 the folder is walked one part at a time, and still follows
// no link. The rows run in a child, which the filter binds alone.
TEST(FilesWithoutOpenat2, OpenFolderWithoutLinksWalksPartByPart) {
    int faults[2];
    ASSERT_EQ(::pipe(faults), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(faults[0]);
        std::string told;
        if (!refuseOpenat2())
            told = "the filter could not be set";
        else
            for (const std::string& fault : pelvaro::test::folderWithoutLinksFaults())
                told += fault + "\n";
        const bool written = ::write(faults[1], told.data(), told.size()) == ssize_t(told.size());
        ::_exit(written ? 0 : 1);
    }
    ::close(faults[1]);
    std::string told;
    char chunk[512];
    for (ssize_t n; (n = ::read(faults[0], chunk, sizeof chunk)) > 0;)
        told.append(chunk, std::size_t(n));
    ::close(faults[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(told, "");
}
#endif

} // namespace
