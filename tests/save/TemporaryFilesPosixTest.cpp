// Temporary files, through POSIX's own eyes: private modes, default ACLs, the
// lock at the moment of the rename, a run stopped part-way and killed, and the
// host's name as the names spell it.
#include "save/OutputFile.h"
#include "save/TemporaryFiles.h"
#include "support/ChildReport.h"
#include "support/Processes.h"
#include "support/RowNames.h"
#include "support/TestData.h"

#include <acl/libacl.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <sched.h>
#include <string>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// The moment of the rename, seen from inside it: this program defines rename()
// and renameat(), so the save layer's call comes here first, and whether the
// temporary file can be locked is asked while it still has its name, just
// before the kernel renames it.
namespace {
std::atomic<bool> watchingRenames{false};
std::vector<std::pair<std::string, bool>> renamesSeen; // source, lockable then
bool lockableAt(int folder, const char* name);
void noteRename(int folder, const char* from) {
    if (watchingRenames.load())
        renamesSeen.emplace_back(from, lockableAt(folder, from));
}
} // namespace

extern "C" int rename(const char* from, const char* to) noexcept {
    noteRename(AT_FDCWD, from);
    return int(::syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, 0));
}

extern "C" int renameat(int fromFolder, const char* from, int toFolder, const char* to) noexcept {
    noteRename(fromFolder, from);
    return int(::syscall(SYS_renameat2, fromFolder, from, toFolder, to, 0));
}

using namespace pelvaro::save;
using pelvaro::test::readBytes;
using pelvaro::test::TempDir;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Whether another open file description of `path` can take a lock on it, as
// the sweep of another run would try.
bool lockable(const std::filesystem::path& path) {
    return lockableAt(AT_FDCWD, path.c_str());
}

// The same for `name` in the open folder `folder`.
bool lockableAt(int folder, const char* name) {
    const int fd = ::openat(folder, name, O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << name;
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    const bool locked = ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
    ::close(fd);
    return locked;
}

// An open temporary file of ours, closed and forgotten at the end.
struct Created {
    explicit Created(const std::string& folderPath) {
        pelvaro::system::SystemError error;
        folder = pelvaro::system::openFolder(pelvaro::system::currentFolder(), folderPath, error);
        std::string name;
        file = createTemporary(folder, false, name, handle, error);
        errno = error.code;
        path = folderPath + name;
        fd = file.isOpen() ? file.native() : -1;
    }
    ~Created() { unregisterTemporary(handle); }
    Created(const Created&) = delete;
    Created& operator=(const Created&) = delete;

    pelvaro::system::Folder folder;
    pelvaro::system::File file;
    std::string path;
    int handle = -1;
    int fd = -1;
};

// The sweep of the folder at `path`.
void removeStaleTemporaries(const std::string& path) {
    pelvaro::system::SystemError error;
    const pelvaro::system::Folder folder =
        pelvaro::system::openFolder(pelvaro::system::currentFolder(), path, error);
    ASSERT_FALSE(error) << path;
    pelvaro::save::removeStaleTemporaries(folder);
}

// Readable and writable by its owner only while it is written (its name and
// lock: TemporaryFilesTest.cpp).
TEST(TemporaryFile, IsPrivate) {
    TempDir dir;
    const std::string folder = dir.path().string() + "/";
    const Created first(folder);
    const Created second(folder);
    ASSERT_GE(first.fd, 0) << std::strerror(errno);
    ASSERT_GE(second.fd, 0) << std::strerror(errno);
    for (const Created* made : {&first, &second}) {
        struct stat info {};
        ASSERT_EQ(::lstat(made->path.c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_mode & 07777, 0600u);
    }
}

// Still held when it is renamed into place, not only while written: a sweep at
// that moment must not take it. Both for a new file and for a replaced one.
TEST(TemporaryFile, IsHeldAtItsRename) {
    TempDir dir;
    const Bytes block(64 * 1024, 0x5A);
    const std::span<const std::uint8_t> piece(block);
    renamesSeen.clear();
    watchingRenames = true;
    writeFileAtomically((dir / "A.bmp").string(), FilePieces(&piece, 1));
    writeFileAtomically((dir / "A.bmp").string(), FilePieces(&piece, 1));
    watchingRenames = false;

    ASSERT_EQ(renamesSeen.size(), 2u) << "the save layer renamed through neither rename() "
                                         "nor renameat(): watch its new call";
    for (const auto& [from, lockableThen] : renamesSeen) {
        EXPECT_TRUE(
            pelvaro::test::isTemporaryFileName(std::filesystem::path(from).filename().string()))
            << from;
        EXPECT_FALSE(lockableThen) << from << " was free at its rename";
    }
    EXPECT_EQ(readBytes(dir / "A.bmp"), block);
}

// A folder's default ACL gives named users and groups their rights, under the
// mask, which a private create leaves at nothing.
TEST(TemporaryFile, StaysPrivateUnderAFoldersDefaultAcl) {
    TempDir dir;
    const std::unique_ptr<std::remove_pointer_t<acl_t>, int (*)(void*)> open(
        acl_from_text("u::rwx,u:nobody:rwx,g::rwx,o::rwx,m::rwx"), acl_free);
    ASSERT_NE(open, nullptr);
    if (acl_set_file(dir.path().c_str(), ACL_TYPE_DEFAULT, open.get()) != 0)
        GTEST_SKIP() << "no ACLs here: " << std::strerror(errno);
    const Created made(dir.path().string() + "/");
    ASSERT_GE(made.fd, 0) << std::strerror(errno);
    struct stat info {};
    ASSERT_EQ(::fstat(made.fd, &info), 0);
    // The group bits show the mask.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

// The child's part: writes a file of one piece of 1 MiB at `path`.
const pelvaro::test::ChildRole writesOnce("writes-once", [](const std::string& path) {
    const Bytes block(1024 * 1024, 0x5A);
    const std::span<const std::uint8_t> piece(block);
    writeFileAtomically(path, FilePieces(&piece, 1));
});

// A run stopped part-way through a file holds its temporary file; once the run
// is killed, the file is a leftover that the next sweep removes. The run is
// held inside its write, so the moment does not depend on how fast the
// machine writes.
TEST(TemporaryFile, IsHeldWhileWrittenAndSweptOnceItsRunIsKilled) {
    TempDir dir;
    pelvaro::test::Child child(writesOnce, (dir / "A.bmp").string(), dir.path());
    ASSERT_TRUE(child.started());
    const std::string caught = child.heldFile();
    struct stat info {};
    const bool partWritten = !caught.empty() && ::lstat((dir / caught).c_str(), &info) == 0 &&
                             info.st_size > 0 && info.st_size < 1024 * 1024;
    const bool held = partWritten && !lockable(dir / caught);
    ASSERT_TRUE(child.stop(pelvaro::test::Stop::Kill));
    ASSERT_FALSE(caught.empty()) << "the save layer wrote A.bmp through neither writev() nor "
                                    "pwritev(): watch its new call";
    EXPECT_TRUE(partWritten) << caught;
    EXPECT_TRUE(held) << caught << " was free while it was written";
    EXPECT_EQ(pelvaro::test::temporaryFilesIn(dir.path()), std::vector<std::string>{caught})
        << "the killed run left no leftover to sweep";

    removeStaleTemporaries(dir.path().string());
    EXPECT_EQ(pelvaro::test::temporaryFilesIn(dir.path()), std::vector<std::string>{});
}

struct HostRow {
    const char* name;
    std::string host;    // this machine's name
    std::string spelled; // as a temporary name spells it
};

void PrintTo(const HostRow& row, std::ostream* out) {
    *out << row.name;
}

// Started again with this variable set, the program writes a temporary file's
// name on standard output and ends before main: the spelling is made once per
// process, so each host name needs a process that starts under it.
constexpr char kSpellHost[] = "PELVARO_TEST_SPELL_HOST";
const bool spellsHostAndEnds = [] {
    if (!std::getenv(kSpellHost))
        return false;
    const std::string name = pelvaro::save::temporaryFileName();
    const bool sent = ::write(STDOUT_FILENO, name.data(), name.size()) == ssize_t(name.size());
    ::_exit(sent ? 0 : 1);
}();

class HostNames : public testing::TestWithParam<HostRow> {};

// A name another host could also spell stays plain, anything else is escaped,
// so that a sweep never takes another host's files for ours. Each row runs this
// program again under its own host name (a new UTS namespace).
TEST_P(HostNames, AreSpelledUnambiguouslyInTemporaryNames) {
    const std::string& host = GetParam().host;
    const pelvaro::test::ChildReport report = pelvaro::test::reportOfChild([&](int channel) {
        // Root's own namespace, else one inside a user namespace of our own.
        if (::unshare(CLONE_NEWUTS) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWUTS) != 0)
            return 3;
        if (::sethostname(host.data(), host.size()) != 0)
            return 4;
        ::dup2(channel, STDOUT_FILENO);
        const std::string variable = std::string(kSpellHost) + "=1";
        char* const arguments[] = {const_cast<char*>("save_tests"), nullptr};
        char* const environment[] = {const_cast<char*>(variable.c_str()), nullptr};
        ::execve("/proc/self/exe", arguments, environment);
        return 5;
    });
    ASSERT_TRUE(report.started && report.exited);
    if (report.status == 3)
        GTEST_SKIP() << "no host namespace can be made here";
    ASSERT_EQ(report.status, 0) << "the child could not start under its host name";
    const std::string stem =
        ".pelvaro-" + GetParam().spelled + "-" + std::to_string(report.pid) + "-";
    EXPECT_TRUE(report.text.starts_with(stem)) << report.text << " for " << stem;
}

INSTANTIATE_TEST_SUITE_P(Rows, HostNames,
                         testing::Values(HostRow{"letters digits dots dashes and underscores",
                                                 "Build-07.lan_x", "Build-07.lan_x"},
                                         HostRow{"the ends of each range", "azAZ09", "azAZ09"},
                                         HostRow{"the characters next to each range",
                                                 "@[`{/:", "%40%5B%60%7B%2F%3A"},
                                         HostRow{"a space and UTF-8", "z\xC3\xA9 x", "z%C3%A9%20x"},
                                         HostRow{"a percent sign", "a%41", "a%2541"},
                                         HostRow{"no name", "", "localhost"}),
                         pelvaro::test::RowName());

} // namespace
