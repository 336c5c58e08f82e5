// What replacing a file keeps and what it drops, what a new file gets, and
// what a folder that refuses files says.
#include "save/OutputFile.h"
#include "support/LoopMount.h"
#include "support/TestData.h"

#include <acl/libacl.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <memory>
#include <sys/acl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace pelvaro::save;
using pelvaro::test::entriesOf;
using pelvaro::test::FileSystemKind;
using pelvaro::test::LoopMount;
using pelvaro::test::nobody;
using pelvaro::test::nogroup;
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

enum class Account { Root, Other };

struct OwnerRow {
    const char* name;
    mode_t mode;
    Account owner;
    Account group;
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
    const uid_t uid = row.owner == Account::Other ? nobody() : 0;
    const gid_t gid = row.group == Account::Other ? nogroup() : 0;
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
    testing::Values(
        OwnerRow{"Private0600StaysPrivate", 0600, Account::Root, Account::Root, 0600},
        OwnerRow{"Plain0644Stays0644", 0644, Account::Root, Account::Root, 0644},
        OwnerRow{"SetIdNobodysFileKeepsOwnerLosesSetIdBits", 06755, Account::Other, Account::Other,
                 0755},
        OwnerRow{"NobodysPrivateFileStaysNobodys", 0600, Account::Other, Account::Other, 0600},
        OwnerRow{"OnlyTheGroupDiffersKeepsTheGroup", 0640, Account::Root, Account::Other, 0640},
        OwnerRow{"OnlyTheOwnerDiffersKeepsTheOwner", 0640, Account::Other, Account::Root, 0640},
        OwnerRow{"StickyBitIsDropped", 01644, Account::Root, Account::Root, 0644}),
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

using Acl = std::unique_ptr<std::remove_pointer_t<acl_t>, int (*)(void*)>;

Acl aclFrom(const char* text) {
    return Acl(acl_from_text(text), acl_free);
}

// An ACL as one line: "user::rw-,user:nobody:rw-,group::r--,mask::rw-,other::---".
std::string aclText(const std::filesystem::path& path) {
    const Acl acl(acl_get_file(path.c_str(), ACL_TYPE_ACCESS), acl_free);
    if (!acl)
        return std::string("no ACL: ") + std::strerror(errno);
    char* text = acl_to_any_text(acl.get(), nullptr, ',', 0);
    const std::string line = text ? text : "";
    acl_free(text);
    return line;
}

// What open(O_CREAT, 0666) gives a file in `folder`.
std::filesystem::path plainCreate(const std::filesystem::path& folder) {
    const auto path = folder / "plain";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    EXPECT_GE(fd, 0) << std::strerror(errno);
    ::close(fd);
    return path;
}

// Sets the umask for a scope.
class Umask {
public:
    explicit Umask(mode_t mask) : saved_(::umask(mask)) {}
    ~Umask() { ::umask(saved_); }
    Umask(const Umask&) = delete;
    Umask& operator=(const Umask&) = delete;

private:
    mode_t saved_;
};

// Gives `dir` the default ACL `text` (none for nullptr); says why not where the
// file system takes none.
std::string giveDefaultAcl(const TempDir& dir, const char* text) {
    if (text == nullptr)
        return {};
    const Acl inherited = aclFrom(text);
    if (inherited == nullptr) {
        ADD_FAILURE() << "not an ACL: " << text;
        return "not an ACL";
    }
    if (acl_set_file(dir.path().c_str(), ACL_TYPE_DEFAULT, inherited.get()) != 0)
        return std::string("no ACLs here: ") + std::strerror(errno);
    return {};
}

struct NewFileRow {
    const char* name;
    const char* defaultAcl; // of the folder; nullptr for none
    mode_t umask;
    const char* expectedAcl;
    mode_t expectedMode;
};

void PrintTo(const NewFileRow& row, std::ostream* out) {
    *out << row.name;
}

class NewFile : public testing::TestWithParam<NewFileRow> {};

// A new file gets what a plain create gives in its folder: the default ACL
// where the folder has one (and then the umask does not count), else the umask.
TEST_P(NewFile, GetsWhatAPlainCreateGives) {
    const NewFileRow& row = GetParam();
    TempDir dir;
    if (const std::string why = giveDefaultAcl(dir, row.defaultAcl); !why.empty())
        GTEST_SKIP() << why;
    const Umask mask(row.umask);

    write(dir / "A.bmp", kNewer);

    EXPECT_EQ(readBytes(dir / "A.bmp"), kNewer);
    EXPECT_EQ(aclText(dir / "A.bmp"), row.expectedAcl);
    EXPECT_EQ(statOf(dir / "A.bmp").st_mode & 07777, row.expectedMode);
    const auto plain = plainCreate(dir.path());
    EXPECT_EQ(aclText(dir / "A.bmp"), aclText(plain));
    EXPECT_EQ(statOf(dir / "A.bmp").st_mode & 07777, statOf(plain).st_mode & 07777);
}

INSTANTIATE_TEST_SUITE_P(
    , NewFile,
    testing::Values(
        // Private for all but the named user, who may write.
        NewFileRow{"NamedUserKeepsWriteOthersNothing", "u::rw,u:nobody:rw,g::r,o::-,m::rw", 022,
                   "user::rw-,user:nobody:rw-,group::r--,mask::rw-,other::---", 0660},
        // Execute bits are not for a file; the mask is cut to the create's rw.
        NewFileRow{"ExecuteDroppedFromOwnerMaskAndOther", "u::rwx,u:nobody:rwx,g::rx,o::rx,m::rwx",
                   022, "user::rw-,user:nobody:rwx,group::r-x,mask::rw-,other::r--", 0664},
        NewFileRow{"NarrowMaskStays", "u::rw,u:nobody:rw,g::rw,o::-,m::r", 0,
                   "user::rw-,user:nobody:rw-,group::rw-,mask::r--,other::---", 0640},
        // No named entries: the mode alone, and the umask still not counted.
        NewFileRow{"PlainDefaultOverridesUmask", "u::rwx,g::rwx,o::rx", 077,
                   "user::rw-,group::rw-,other::r--", 0664},
        NewFileRow{"NoDefaultUmask022", nullptr, 022, "user::rw-,group::r--,other::r--", 0644},
        NewFileRow{"NoDefaultUmask077", nullptr, 077, "user::rw-,group::---,other::---", 0600},
        NewFileRow{"NoDefaultUmask002", nullptr, 002, "user::rw-,group::rw-,other::r--", 0664},
        NewFileRow{"NoDefaultUmask000", nullptr, 0, "user::rw-,group::rw-,other::rw-", 0666}),
    [](const testing::TestParamInfo<NewFileRow>& row) { return std::string(row.param.name); });

struct ReadOnlyRow {
    const char* name;
    const char* defaultAcl; // of the folder; nullptr for none
    mode_t umask;
    bool madeByTheRun; // else there before it, as another shard or run leaves it
    bool replaced;     // else refused, and kept as it was
};

void PrintTo(const ReadOnlyRow& row, std::ostream* out) {
    *out << row.name;
}

class ReadOnlyFile : public testing::TestWithParam<ReadOnlyRow> {};

// A read-only file is kept as a mark someone set, except where every new file is
// read-only (the umask, or the folder's default ACL, takes every write bit): there
// the later line, or the later shard, replaces it, and it stays read-only.
TEST_P(ReadOnlyFile, IsReplacedOnlyWhereEveryNewFileIsReadOnly) {
    const ReadOnlyRow& row = GetParam();
    TempDir dir;
    if (const std::string why = giveDefaultAcl(dir, row.defaultAcl); !why.empty())
        GTEST_SKIP() << why;
    const Umask mask(row.umask);
    const auto path = dir / "A.bmp";
    if (row.madeByTheRun) {
        write(path, kOlder);
        write(dir / "B.bmp", kOlder);
    } else {
        writeBytes(path, kOlder);
    }
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);

    std::string refusal;
    try {
        write(path, kNewer);
    } catch (const FileError& fault) {
        refusal = fault.what();
    }

    EXPECT_EQ(refusal, row.replaced ? "" : createErrorText(path.string(), EACCES));
    EXPECT_EQ(readBytes(path), row.replaced ? kNewer : kOlder);
    EXPECT_EQ(statOf(path).st_mode & 07777, 0444u);
    EXPECT_EQ(pelvaro::test::temporaryFilesIn(dir.path()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    , ReadOnlyFile,
    testing::Values(ReadOnlyRow{"Umask0222RepeatedName", nullptr, 0222, true, true},
                    ReadOnlyRow{"Umask0222AnotherShardsFile", nullptr, 0222, false, true},
                    // One write bit left by the umask, for other only: read-only is a mark.
                    ReadOnlyRow{"Umask0220RepeatedNameKept", nullptr, 0220, true, false},
                    ReadOnlyRow{"Umask0022FileKept", nullptr, 0022, false, false},
                    // The default ACL, not the umask, decides there.
                    ReadOnlyRow{"DefaultAclWithoutWrite", "u::r,g::r,o::r", 0022, true, true},
                    ReadOnlyRow{"DefaultAclOwnerWritesUnderUmask0222Kept", "u::rw,g::r,o::r", 0222,
                                false, false},
                    ReadOnlyRow{"DefaultAclMaskWritesKept", "u::r,u:nobody:rw,g::r,m::rw,o::r",
                                0222, false, false},
                    ReadOnlyRow{"DefaultAclGroupWritesKept", "u::r,g::rw,o::r", 0222, false,
                                false}),
    [](const testing::TestParamInfo<ReadOnlyRow>& row) { return std::string(row.param.name); });

// A replaced file keeps its own ACL, or its lack of one, whatever the folder's
// default would give a new file.
TEST(ReplaceFile, KeepsItsOwnAclInAFolderWithADefaultAcl) {
    TempDir dir;
    const Acl inherited = aclFrom("u::rw,u:nobody:rw,g::r,o::-,m::rw");
    if (acl_set_file(dir.path().c_str(), ACL_TYPE_DEFAULT, inherited.get()) != 0)
        GTEST_SKIP() << "no ACLs here: " << std::strerror(errno);
    writeBytes(dir / "plain.bmp", kOlder);
    const Acl none = aclFrom("u::rw,g::r,o::r");
    ASSERT_EQ(acl_set_file((dir / "plain.bmp").c_str(), ACL_TYPE_ACCESS, none.get()), 0);
    writeBytes(dir / "own.bmp", kOlder);
    const Acl own = aclFrom("u::rw,g::-,g:nogroup:r,o::-,m::r");
    ASSERT_EQ(acl_set_file((dir / "own.bmp").c_str(), ACL_TYPE_ACCESS, own.get()), 0);

    write(dir / "plain.bmp", kNewer);
    write(dir / "own.bmp", kNewer);

    EXPECT_EQ(aclText(dir / "plain.bmp"), "user::rw-,group::r--,other::r--");
    EXPECT_EQ(statOf(dir / "plain.bmp").st_mode & 07777, 0644u);
    EXPECT_EQ(aclText(dir / "own.bmp"),
              "user::rw-,group::---,group:nogroup:r--,mask::r--,other::---");
    EXPECT_EQ(statOf(dir / "own.bmp").st_mode & 07777, 0640u);
}

// Existing or new, a file on a read-only file system says so, not that it
// lacks permission.
TEST(ReadOnlyFileSystem, ExistingAndNewFilesReportIt) {
    LoopMount readOnly(FileSystemKind::Tmpfs, 64 * 1024, "A.bmp");
    if (!readOnly.mounted())
        GTEST_SKIP() << readOnly.whyNot();
    const Bytes bytes = {'n', 'e', 'w'};
    const std::span<const std::uint8_t> piece(bytes);
    for (const char* name : {"A.bmp", "B.bmp"}) {
        SCOPED_TRACE(name);
        const std::string path = readOnly.folder() + name;
        try {
            writeFileAtomically(path, FilePieces(&piece, 1));
            ADD_FAILURE() << "the write did not fail";
        } catch (const FileError& fault) {
            EXPECT_EQ(std::string(fault.what()),
                      "ファイル " + path + " を作成できません。 Read-only file system ");
        }
    }
    EXPECT_EQ(readBytes(readOnly.folder() + "A.bmp"), (Bytes{'o', 'l', 'd', 'e', 'r', '\n'}));
    EXPECT_EQ(entriesOf(readOnly.path()), std::vector<std::string>{"A.bmp"});
}

// A folder that lets no file go (chattr +a: files may be added, never removed or
// renamed) would keep every temporary file the safe write made there.
class AppendOnlyFolder : public testing::TestWithParam<FileSystemKind> {
protected:
    void SetUp() override {
        mount_ = std::make_unique<LoopMount>(GetParam(), 320 << 20);
        if (!mount_->mounted())
            GTEST_SKIP() << mount_->whyNot();
        folder_ = mount_->path() / "fixed";
        std::filesystem::create_directory(folder_);
        writeBytes(folder_ / "A.bmp", kOlder);
        fd_ = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(fd_, 0);
        int flags = 0;
        if (::ioctl(fd_, FS_IOC_GETFLAGS, &flags) != 0 ||
            (flags |= FS_APPEND_FL, ::ioctl(fd_, FS_IOC_SETFLAGS, &flags) != 0))
            GTEST_SKIP() << "cannot make a folder append-only here: " << std::strerror(errno);
        appendOnly_ = true;
    }
    void TearDown() override {
        int flags = 0;
        if (appendOnly_ && ::ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0) {
            flags &= ~FS_APPEND_FL;
            ::ioctl(fd_, FS_IOC_SETFLAGS, &flags);
        }
        if (fd_ >= 0)
            ::close(fd_);
    }

    std::string folderText() const {
        return "フォルダ " + folder_.string() +
               " にファイルを作成できません。 "
               "追加専用のフォルダで、ファイルを削除も名前の変更もできません。 ";
    }

    std::unique_ptr<LoopMount> mount_;
    std::filesystem::path folder_;
    int fd_ = -1;
    bool appendOnly_ = false;
};

TEST_P(AppendOnlyFolder, TheProbeStopsBeforeAnyTemporaryFile) {
    pelvaro::system::SystemError error;
    const pelvaro::system::Folder folder =
        pelvaro::system::openFolder(pelvaro::system::currentFolder(), folder_.string(), error);
    ASSERT_FALSE(error);
    const std::string path = (folder_ / "B.bmp").string();
    try {
        probeNewFile(folder, "B.bmp", path);
        ADD_FAILURE() << "the probe let the run start";
    } catch (const FileError& fault) {
        EXPECT_EQ(fault.step(), FileStep::Folder);
        EXPECT_EQ(std::string(fault.what()), folderText());
    }
    EXPECT_EQ(entriesOf(folder_), std::vector<std::string>{"A.bmp"});
}

// No file of ours is left there: a new file is refused with the folder's
// text, an existing one is written in place as where the folder takes no
// new file.
TEST_P(AppendOnlyFolder, LeavesNoTemporaryFile) {
    for (const char* name : {"B.bmp", "A.bmp"}) {
        SCOPED_TRACE(name);
        const bool exists = std::string(name) == "A.bmp";
        try {
            write(folder_ / name, kNewer);
            EXPECT_TRUE(exists) << "a new file was written";
        } catch (const FileError& fault) {
            EXPECT_FALSE(exists) << fault.what();
            EXPECT_EQ(std::string(fault.what()), folderText());
        }
        EXPECT_EQ(entriesOf(folder_), std::vector<std::string>{"A.bmp"});
    }
    EXPECT_EQ(readBytes(folder_ / "A.bmp"), kNewer);
}

INSTANTIATE_TEST_SUITE_P(, AppendOnlyFolder,
                         testing::Values(FileSystemKind::Ext4, FileSystemKind::Xfs),
                         [](const auto& row) { return pelvaro::test::fileSystemName(row.param); });

TEST(FolderRefusal, TheTextNamesTheFolder) {
    EXPECT_EQ(folderErrorText("/srv/out", EACCES),
              "フォルダ /srv/out にファイルを作成できません。 Permission denied ");
}

} // namespace
