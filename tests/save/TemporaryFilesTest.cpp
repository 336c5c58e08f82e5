// Temporary files: their names, their lock, and the sweep that removes the
// leftovers of runs that were killed, but never a file a live run still holds,
// wherever that run is.
#include "save/TemporaryFiles.h"
#include "save/OutputFile.h"
#include "support/TestData.h"

#include <acl/libacl.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <poll.h>
#include <sys/acl.h>
#include <sys/inotify.h>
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
using pelvaro::test::writeBytes;

namespace {

using Bytes = std::vector<std::uint8_t>;

const Bytes kOlder = {'o', 'l', 'd', 'e', 'r'};

// A pid that no process has: a child that has ended and been reaped.
pid_t endedProcess() {
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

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

std::string hostName() {
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0)
        return {};
    return host;
}

bool plainHostName(const std::string& host) {
    return !host.empty() &&
           host.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                  "0123456789.-") == std::string::npos;
}

TEST(TemporaryFile, IsNamedByHostAndProcessAndIsPrivate) {
    const std::string host = hostName();
    if (!plainHostName(host))
        GTEST_SKIP() << "host name '" << host
                     << "' is written escaped; this test spells it plainly";
    TempDir dir;
    const std::string folder = dir.path().string() + "/";
    const Created first(folder);
    const Created second(folder);
    ASSERT_GE(first.fd, 0) << std::strerror(errno);
    ASSERT_GE(second.fd, 0) << std::strerror(errno);
    const std::string stem = folder + ".pelvaro-" + host + "-" + std::to_string(::getpid()) + "-";
    for (const Created* made : {&first, &second}) {
        EXPECT_TRUE(made->path.starts_with(stem)) << made->path;
        EXPECT_TRUE(made->path.ends_with(".tmp")) << made->path;
        struct stat info {};
        ASSERT_EQ(::lstat(made->path.c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_mode & 07777, 0600u);
    }
    EXPECT_NE(first.path, second.path);
}

TEST(TemporaryFile, IsHeldUntilClosed) {
    TempDir dir;
    std::string path;
    {
        const Created made(dir.path().string() + "/");
        ASSERT_GE(made.fd, 0) << std::strerror(errno);
        path = made.path;
        EXPECT_FALSE(lockable(path));
    }
    EXPECT_TRUE(lockable(path));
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

// A run stopped part-way through a file holds its temporary file; once the run
// is killed, the file is a leftover that the next sweep removes.
TEST(TemporaryFile, IsHeldWhileWrittenAndSweptOnceItsRunIsKilled) {
    TempDir dir;
    // Many pieces, so the file takes several writes and one can be caught
    // between them.
    const Bytes block(16 * 1024, 0x5A);
    const std::vector<std::span<const std::uint8_t>> pieces(2048, std::span(block));
    const std::uintmax_t whole = 2048 * block.size();
    const int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, dir.path().c_str(), IN_MODIFY), 0);
    const std::string path = (dir / "A.bmp").string();
    const pid_t child = ::fork();
    if (child == 0) {
        for (;;)
            writeFileAtomically(path, FilePieces(pieces));
    }
    ASSERT_GT(child, 0);

    std::string caught;
    alignas(inotify_event) char events[4096];
    for (int attempt = 0; attempt < 500 && caught.empty(); ++attempt) {
        pollfd ready{watch, POLLIN, 0};
        if (::poll(&ready, 1, 20000) != 1)
            break;
        const ssize_t length = ::read(watch, events, sizeof events);
        for (ssize_t at = 0; at < length && caught.empty();) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            at += ssize_t(sizeof(inotify_event) + event->len);
            const std::string name = event->len ? event->name : "";
            if (!pelvaro::test::isTemporaryFileName(name))
                continue;
            ::kill(child, SIGSTOP);
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
            struct stat info {};
            // Written to, and short of a whole file: still being written.
            if (::lstat((dir / name).c_str(), &info) == 0 && std::uintmax_t(info.st_size) < whole)
                caught = name;
            else
                ::kill(child, SIGCONT);
        }
    }
    ::close(watch);
    const bool held = !caught.empty() && !lockable(dir / caught);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ASSERT_FALSE(caught.empty()) << "the run was never caught part-way through a file";
    EXPECT_TRUE(held) << caught;

    removeStaleTemporaries(dir.path().string());
    EXPECT_EQ(pelvaro::test::temporaryFilesIn(dir.path()), std::vector<std::string>{});
}

enum class Holder {
    None,
    OtherOpenFile, // a lock held through another open file description
    Created,       // made by createTemporary and still open
};

struct LeftoverRow {
    std::string what;
    std::string name;
    bool kept;
    Holder holder = Holder::None;
};

TEST(Leftovers, OnlyThisHostsUnheldFilesNamedAsWeNameThemAreRemoved) {
    const std::string self = hostName();
    if (!plainHostName(self))
        GTEST_SKIP() << "host name '" << self
                     << "' is written escaped; this test spells it plainly";
    const std::string ended = std::to_string(endedProcess());
    const std::string running = std::to_string(::getppid());
    const std::string mine = std::to_string(::getpid());
    const std::string ours = ".pelvaro-" + self + "-";

    const std::vector<LeftoverRow> rows = {
        {"ended process", ours + ended + "-0.tmp", false},
        {"ended process, later file", ours + ended + "-17.tmp", false},
        // A number that runs here proves nothing: PID 1 runs in every PID
        // namespace, and a killed container run's number is reused.
        {"running process, unheld", ours + running + "-0.tmp", false},
        {"this process's number, unheld", ours + mine + "-900.tmp", false},
        {"PID 1, unheld", ours + "1-0.tmp", false},
        {"PID 1, held", ours + "1-1.tmp", true, Holder::OtherOpenFile},
        // Alive in another PID namespace or on another machine of this name:
        // the number means nothing here, the lock does.
        {"held through another open file", ours + ended + "-3.tmp", true, Holder::OtherOpenFile},
        {"made by a live run, number unknown here", ours + ended + "-4.tmp", true, Holder::Created},
        {"other host, longer", ".pelvaro-" + self + "x-" + ended + "-0.tmp", true},
        {"other host", ".pelvaro-other-" + self + "-" + ended + "-0.tmp", true},
        {"suffix after .tmp", ours + ended + "-0.tmp.bak", true},
        {"no counter", ours + ended + ".tmp", true},
        {"counter not a number", ours + ended + "-x.tmp", true},
        {"two counters", ours + ended + "-0-1.tmp", true},
        {"empty pid", ".pelvaro-" + self + "--" + ended + "-0.tmp", true},
        {"not hidden", "pelvaro-" + self + "-" + ended + "-0.tmp", true},
        {"no host", ".pelvaro-" + ended + "-0.tmp", true},
        // Numbers as we never write them.
        {"pid with a leading zero", ours + "0" + ended + "-0.tmp", true},
        {"counter with a leading zero", ours + ended + "-05.tmp", true},
        {"counter of two zeros", ours + ended + "-00.tmp", true},
        {"pid zero", ours + "0-0.tmp", true},
        {"largest pid", ours + "2147483647-0.tmp", false},
        {"pid past the largest", ours + "2147483648-0.tmp", true},
        {"pid far past the largest", ours + "99999999999999999999-0.tmp", true},
        {"largest counter", ours + ended + "-4294967295.tmp", false},
        {"counter past the largest", ours + ended + "-4294967296.tmp", true},
    };
    TempDir dir;
    std::vector<int> holders;
    std::vector<std::unique_ptr<Created>> live;
    for (const LeftoverRow& row : rows) {
        const auto path = dir / row.name;
        if (row.holder == Holder::Created) {
            // A temporary file made as every other, then given the name a run
            // elsewhere would have made.
            live.push_back(std::make_unique<Created>(dir.path().string() + "/"));
            ASSERT_GE(live.back()->fd, 0) << std::strerror(errno);
            ASSERT_EQ(::write(live.back()->fd, kOlder.data(), kOlder.size()),
                      ssize_t(kOlder.size()));
            ASSERT_EQ(::rename(live.back()->path.c_str(), path.c_str()), 0);
            continue;
        }
        writeBytes(path, kOlder);
        if (row.holder == Holder::OtherOpenFile) {
            const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
            struct flock lock {};
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            lock.l_len = 1;
            ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &lock), 0) << std::strerror(errno);
            holders.push_back(fd);
        }
    }
    // A folder and a link named like a leftover are not files of ours.
    std::filesystem::create_directory(dir / (ours + ended + "-1.tmp"));
    std::filesystem::create_symlink(dir / "A.bmp", dir / (ours + ended + "-2.tmp"));

    // The first write into the folder sweeps it.
    const std::span<const std::uint8_t> piece(kOlder);
    writeFileAtomically((dir / "A.bmp").string(), FilePieces(&piece, 1));

    std::vector<std::string> expected = {"A.bmp", ours + ended + "-1.tmp", ours + ended + "-2.tmp"};
    for (const LeftoverRow& row : rows) {
        if (row.kept)
            expected.push_back(row.name);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(dir.entries(), expected);
    for (const LeftoverRow& row : rows) {
        if (row.kept) {
            EXPECT_EQ(readBytes(dir / row.name), kOlder) << row.what;
        } else {
            EXPECT_FALSE(std::filesystem::exists(dir / row.name)) << row.what;
        }
    }

    // Once their runs end, the files they held are leftovers like any other.
    for (int fd : holders)
        ::close(fd);
    live.clear();
    removeStaleTemporaries(dir.path().string());
    for (const LeftoverRow& row : rows) {
        if (row.holder != Holder::None) {
            EXPECT_FALSE(std::filesystem::exists(dir / row.name)) << row.what;
        }
    }
}

} // namespace
