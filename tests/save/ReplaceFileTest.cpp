// What replacing a file keeps and what it drops, the names of temporary files,
// and leftovers of runs that were killed.
#include "save/OutputFile.h"
#include "support/TestData.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace pelvaro::save;
using pelvaro::test::readBytes;
using pelvaro::test::TempDir;
using pelvaro::test::writeBytes;

namespace {

using Bytes = std::vector<std::uint8_t>;

const Bytes kOlder = {'o', 'l', 'd', 'e', 'r'};
const Bytes kNewer = {'n', 'e', 'w', 'e', 'r', ' ', 'f', 'i', 'l', 'e'};

void write(const std::filesystem::path& path, const Bytes& bytes) {
    const std::span<const std::uint8_t> piece(bytes);
    writeFileAtomically(path.string(), FilePieces(&piece, 1));
}

struct stat statOf(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info;
}

uid_t nobody() {
    const passwd* entry = ::getpwnam("nobody");
    return entry ? entry->pw_uid : 65534;
}

gid_t nogroup() {
    const group* entry = ::getgrnam("nogroup");
    return entry ? entry->gr_gid : 65534;
}

struct OwnerRow {
    const char* name;
    mode_t mode;
    bool nobodysFile;
    mode_t expectedMode;
};

void PrintTo(const OwnerRow& row, std::ostream* out) {
    *out << row.name;
}

class ReplaceOwnedFile : public testing::TestWithParam<OwnerRow> {};

// As root, so that the old file may belong to someone else.
TEST_P(ReplaceOwnedFile, KeepsOwnerGroupAndModeButNoSetIdBits) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give the old file another owner";
    const OwnerRow& row = GetParam();
    TempDir dir;
    const auto path = dir / "A.bmp";
    writeBytes(path, kOlder);
    const uid_t uid = row.nobodysFile ? nobody() : 0;
    const gid_t gid = row.nobodysFile ? nogroup() : 0;
    ASSERT_EQ(::chown(path.c_str(), uid, gid), 0);
    ASSERT_EQ(::chmod(path.c_str(), row.mode), 0);

    write(path, kNewer);

    EXPECT_EQ(readBytes(path), kNewer);
    const struct stat info = statOf(path);
    EXPECT_EQ(info.st_mode & 07777, row.expectedMode);
    EXPECT_EQ(info.st_uid, uid);
    EXPECT_EQ(info.st_gid, gid);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"A.bmp"});
}

INSTANTIATE_TEST_SUITE_P(
    , ReplaceOwnedFile,
    testing::Values(OwnerRow{"Private0600StaysPrivate", 0600, false, 0600},
                    OwnerRow{"Plain0644Stays0644", 0644, false, 0644},
                    OwnerRow{"SetIdNobodysFileKeepsOwnerLosesSetIdBits", 06755, true, 0755},
                    OwnerRow{"NobodysPrivateFileStaysNobodys", 0600, true, 0600},
                    OwnerRow{"StickyBitIsDropped", 01644, false, 0644}),
    [](const testing::TestParamInfo<OwnerRow>& row) { return std::string(row.param.name); });

Bytes attribute(const std::filesystem::path& path, const char* name) {
    Bytes value(4096);
    const ssize_t size = ::lgetxattr(path.c_str(), name, value.data(), value.size());
    if (size < 0)
        return {};
    value.resize(std::size_t(size));
    return value;
}

void appendLittle(Bytes& bytes, std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i)
        bytes.push_back(std::uint8_t(value >> (8 * i)));
}

TEST(ReplaceFile, KeepsExtendedAttributesAndAclButNotFileCapabilities) {
    TempDir dir;
    const auto path = dir / "A.bmp";
    writeBytes(path, kOlder);
    ::chmod(path.c_str(), 0640);
    const Bytes note = {'k', 'e', 'e', 'p'};
    if (::setxattr(path.c_str(), "user.pelvaro.note", note.data(), note.size(), 0) != 0)
        GTEST_SKIP() << "no user extended attributes here: " << std::strerror(errno);

    // An access ACL in the kernel's form: version 2, then (tag, permissions, id).
    Bytes acl;
    appendLittle(acl, 2, 4);
    const std::uint32_t none = 0xFFFFFFFF;
    for (const auto& [tag, perm, id] :
         {std::tuple{0x01u, 6u, none}, std::tuple{0x02u, 4u, 65534u}, std::tuple{0x04u, 4u, none},
          std::tuple{0x10u, 4u, none}, std::tuple{0x20u, 0u, none}}) {
        appendLittle(acl, tag, 2);
        appendLittle(acl, perm, 2);
        appendLittle(acl, id, 4);
    }
    const bool hasAcl =
        ::setxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0;
    // Version 2 file capabilities: CAP_NET_RAW permitted.
    Bytes capability;
    appendLittle(capability, 0x02000000, 4);
    for (std::uint32_t word : {1u << 13, 0u, 0u, 0u})
        appendLittle(capability, word, 4);
    const bool hasCapability = ::setxattr(path.c_str(), "security.capability", capability.data(),
                                          capability.size(), 0) == 0;

    write(path, kNewer);

    EXPECT_EQ(readBytes(path), kNewer);
    EXPECT_EQ(attribute(path, "user.pelvaro.note"), note);
    EXPECT_EQ(statOf(path).st_mode & 07777, 0640u);
    if (hasAcl) {
        EXPECT_EQ(attribute(path, "system.posix_acl_access"), acl);
    } else {
        std::cout << "no ACL on this file system; not checked\n";
    }
    if (hasCapability) {
        EXPECT_EQ(attribute(path, "security.capability"), Bytes{});
    } else {
        std::cout << "file capabilities cannot be set here; not checked\n";
    }
}

TEST(ReplaceFile, ASymbolicLinkIsReplacedNotFollowed) {
    TempDir dir;
    TempDir elsewhere;
    writeBytes(elsewhere / "target", kOlder);
    ::chmod((elsewhere / "target").c_str(), 0666);
    std::filesystem::create_symlink(elsewhere / "target", dir / "A.bmp");

    write(dir / "A.bmp", kNewer);

    EXPECT_TRUE(S_ISREG(statOf(dir / "A.bmp").st_mode));
    EXPECT_EQ(readBytes(dir / "A.bmp"), kNewer);
    EXPECT_EQ(readBytes(elsewhere / "target"), kOlder);
    EXPECT_EQ(statOf(elsewhere / "target").st_mode & 07777, 0666u);
}

// A pid that no process has: a child that has ended and been reaped.
pid_t endedProcess() {
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

TEST(Leftovers, OnlyThisHostsFilesOfEndedProcessesAreRemoved) {
    char host[256] = {};
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    const std::string self(host);
    if (self.empty() ||
        self.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                               "0123456789.-") != std::string::npos)
        GTEST_SKIP() << "host name '" << self
                     << "' is written escaped; this test spells it plainly";
    const std::string ended = std::to_string(endedProcess());
    const std::string running = std::to_string(::getppid());
    const std::string mine = std::to_string(::getpid());

    struct Row {
        std::string name;
        bool kept;
    };
    const std::vector<Row> rows = {
        {".pelvaro-" + self + "-" + ended + "-0.tmp", false},
        {".pelvaro-" + self + "-" + ended + "-17.tmp", false},
        {".pelvaro-" + self + "-" + running + "-0.tmp", true},
        {".pelvaro-" + self + "-" + mine + "-900.tmp", true},
        {".pelvaro-" + self + "x-" + ended + "-0.tmp", true},
        {".pelvaro-other-" + self + "-" + ended + "-0.tmp", true},
        {".pelvaro-" + self + "-" + ended + "-0.tmp.bak", true},
        {".pelvaro-" + self + "-" + ended + ".tmp", true},
        {".pelvaro-" + self + "-" + ended + "-x.tmp", true},
        {".pelvaro-" + self + "-" + ended + "-0-1.tmp", true},
        {".pelvaro-" + self + "--" + ended + "-0.tmp", true},
        {"pelvaro-" + self + "-" + ended + "-0.tmp", true},
        {".pelvaro-" + ended + "-0.tmp", true},
        {".pelvaro-" + self + "-99999999999999999999-0.tmp", true},
    };
    TempDir dir;
    for (const Row& row : rows)
        writeBytes(dir / row.name, kOlder);
    // A folder and a link named like a leftover are not files of ours.
    std::filesystem::create_directory(dir / (".pelvaro-" + self + "-" + ended + "-1.tmp"));
    std::filesystem::create_symlink(dir / rows[2].name,
                                    dir / (".pelvaro-" + self + "-" + ended + "-2.tmp"));

    write(dir / "A.bmp", kNewer);

    std::vector<std::string> expected = {"A.bmp", ".pelvaro-" + self + "-" + ended + "-1.tmp",
                                         ".pelvaro-" + self + "-" + ended + "-2.tmp"};
    for (const Row& row : rows) {
        if (row.kept)
            expected.push_back(row.name);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(dir.entries(), expected);
    for (const Row& row : rows) {
        if (row.kept) {
            EXPECT_EQ(readBytes(dir / row.name), kOlder) << row.name;
        }
    }
}

TEST(FolderRefusal, TheTextNamesTheFolder) {
    EXPECT_EQ(folderErrorText("/srv/out", EACCES),
              "フォルダ /srv/out にファイルを作成できません。 Permission denied ");
}

} // namespace
