// The seam's POSIX paths that a kernel of today never takes by itself.
#include "support/ChildReport.h"
#include "support/RowNames.h"
#include "support/TestData.h"
#include "system/Files.h"
#include "system/FolderWalk.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <dlfcn.h>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <ostream>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// While not 0, every writev() and pwritev() of this program writes at most
// this many bytes, as the kernel may when a signal comes or a disk fills.
std::atomic<std::size_t> mostPerWrite{0};

template <typename Call> ssize_t capped(const iovec* vectors, int count, Call call) {
    const std::size_t most = mostPerWrite.load();
    if (most == 0)
        return call(vectors, count);
    std::vector<iovec> taken;
    std::size_t left = most;
    for (int i = 0; i < count && left > 0; ++i) {
        taken.push_back({vectors[i].iov_base, std::min(vectors[i].iov_len, left)});
        left -= taken.back().iov_len;
    }
    return call(taken.data(), int(taken.size()));
}

} // namespace

extern "C" ssize_t writev(int fd, const iovec* vectors, int count) {
    static const auto real =
        reinterpret_cast<ssize_t (*)(int, const iovec*, int)>(::dlsym(RTLD_NEXT, "writev"));
    return capped(vectors, count,
                  [&](const iovec* these, int many) { return real(fd, these, many); });
}

extern "C" ssize_t pwritev(int fd, const iovec* vectors, int count, off_t offset) {
    static const auto real =
        reinterpret_cast<ssize_t (*)(int, const iovec*, int, off_t)>(::dlsym(RTLD_NEXT, "pwritev"));
    return capped(vectors, count,
                  [&](const iovec* these, int many) { return real(fd, these, many, offset); });
}

namespace {

using namespace pelvaro::system;

struct ShortWriteRow {
    const char* name;
    std::size_t most; // bytes each call writes at most
    bool atAnOffset;  // writeAllAt, else writeAll at the position
    std::uint64_t at; // where the bytes go: the offset, or where the position is
};

void PrintTo(const ShortWriteRow& row, std::ostream* out) {
    *out << row.name;
}

class ShortWrites : public testing::TestWithParam<ShortWriteRow> {
protected:
    void TearDown() override { mostPerWrite = 0; }
};

// A write the kernel cuts short goes on where it stopped, inside a piece and
// between pieces, until every byte is where it belongs.
TEST_P(ShortWrites, GoOnWhereTheyStopped) {
    const ShortWriteRow& row = GetParam();
    const pelvaro::test::TempDir dir;
    SystemError error;
    const Folder folder = openFolder(currentFolder(), pelvaro::test::utf8Path(dir.path()), error);
    ASSERT_FALSE(error) << reasonText(error);
    File file = createNew(folder, "f.bin", true, error);
    ASSERT_FALSE(error) << reasonText(error);
    const std::string before(std::size_t(row.at), '.');
    const std::vector<std::uint8_t> dots(before.begin(), before.end());
    if (!dots.empty()) {
        ASSERT_FALSE(writeAllAt(file, dots, 0));
    }
    ASSERT_FALSE(seekTo(file, row.at));

    std::vector<std::uint8_t> first(7), second(1), third(5000);
    for (std::size_t i = 0; i < third.size(); ++i)
        third[i] = std::uint8_t('a' + i % 26);
    std::fill(first.begin(), first.end(), std::uint8_t('1'));
    second[0] = '2';
    std::vector<std::uint8_t> all;
    mostPerWrite = row.most;
    if (row.atAnOffset) {
        all = third;
        ASSERT_FALSE(writeAllAt(file, all, row.at));
    } else {
        for (const auto* piece : {&first, &second, &third})
            all.insert(all.end(), piece->begin(), piece->end());
        const std::span<const std::uint8_t> pieces[] = {first, second, third};
        ASSERT_FALSE(writeAll(file, pieces));
    }
    mostPerWrite = 0;
    ASSERT_FALSE(file.close());

    std::ifstream in(dir.path() / "f.bin", std::ios::binary);
    const std::vector<std::uint8_t> written{std::istreambuf_iterator<char>(in), {}};
    std::vector<std::uint8_t> expected = dots;
    expected.insert(expected.end(), all.begin(), all.end());
    EXPECT_EQ(written, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ShortWrites,
    testing::Values(ShortWriteRow{"at the start, in threes", 3, true, 0},
                    ShortWriteRow{"at an offset, in threes", 3, true, 10},
                    ShortWriteRow{"at the start, a byte at a time", 1, true, 0},
                    ShortWriteRow{"pieces at the position, in threes", 3, false, 0},
                    ShortWriteRow{"pieces after other bytes, in fours", 4, false, 10},
                    ShortWriteRow{"pieces, a byte at a time", 1, false, 0}),
    pelvaro::test::RowName());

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
    const pelvaro::test::ChildReport report = pelvaro::test::reportOfChild([](int channel) {
        std::string told;
        if (!refuseOpenat2())
            told = "the filter could not be set";
        else
            for (const std::string& fault : pelvaro::test::folderWithoutLinksFaults())
                told += fault + "\n";
        return pelvaro::test::sendAll(channel, told) ? 0 : 1;
    });
    ASSERT_TRUE(report.started);
    EXPECT_TRUE(report.exited && report.status == 0);
    EXPECT_EQ(report.text, "");
}
#endif

} // namespace
