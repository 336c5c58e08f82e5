// The file calls of the system seam, as the layers above rely on them on every
// platform: where POSIX and Windows differ by nature (rename onto a file,
// removing an open file, opening a folder, mandatory locks), the seam gives
// POSIX's behaviour on both.
#include "system/Files.h"
#include "support/TestData.h"
#include "system/FolderWalk.h"
#include "system/Locks.h"
#include "system/Rights.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace {

using namespace pelvaro::system;
using pelvaro::test::TempDir;
using pelvaro::test::utf8Path;

Folder open(const TempDir& dir) {
    SystemError error;
    Folder folder = openFolder(currentFolder(), utf8Path(dir.path()), error);
    EXPECT_FALSE(error) << reasonText(error);
    return folder;
}

std::span<const std::uint8_t> bytesOf(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Makes `name` in `folder` holding `text`; the file stays open.
File make(const Folder& folder, const std::string& name, const std::string& text) {
    SystemError error;
    File file = createNew(folder, name, true, error);
    EXPECT_FALSE(error) << name << ": " << reasonText(error);
    const std::span<const std::uint8_t> piece = bytesOf(text);
    EXPECT_FALSE(writeAll(file, std::span(&piece, 1)));
    return file;
}

std::string contentOf(const Folder& folder, const std::string& name) {
    SystemError error;
    const File file = openForReading(folder, name, error);
    if (error)
        return "<" + reasonText(error) + ">";
    std::string text;
    char chunk[256];
    while (const std::size_t n = readSome(file, chunk, sizeof chunk, error))
        text.append(chunk, n);
    return text;
}

std::vector<std::string> namesIn(const Folder& folder) {
    std::vector<std::string> names;
    EXPECT_FALSE(forEachEntry(folder, [&](std::string_view name) { names.emplace_back(name); }));
    std::sort(names.begin(), names.end());
    return names;
}

struct RenameCase {
    const char* name;
    bool targetExists;
    bool targetReadOnly;
    bool sourceStillOpen;
};

class RenameEntry : public testing::TestWithParam<RenameCase> {};

// Windows's rename fails onto an existing file, and onto a read-only one even
// with MoveFileExW's replace; the seam replaces either, as POSIX's rename does.
TEST_P(RenameEntry, ReplacesWhateverIsThere) {
    const TempDir dir;
    const Folder folder = open(dir);
    if (GetParam().targetExists) {
        File old = make(folder, "out.png", "old");
        if (GetParam().targetReadOnly) {
            EXPECT_FALSE(setPermissions(old, 0444));
        }
    }
    File made = make(folder, "new.tmp", "new");
    if (!GetParam().sourceStillOpen) {
        EXPECT_FALSE(made.close());
    }
    const SystemError error = renameEntry(folder, "new.tmp", folder, "out.png");
    EXPECT_FALSE(error) << reasonText(error);
    EXPECT_EQ(contentOf(folder, "out.png"), "new");
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"out.png"});
}

INSTANTIATE_TEST_SUITE_P(
    Files, RenameEntry,
    testing::Values(RenameCase{"onto_nothing", false, false, false},
                    RenameCase{"onto_a_file", true, false, false},
                    RenameCase{"onto_a_read_only_file", true, true, false},
                    RenameCase{"while_the_new_file_is_open", true, false, true}),
    [](const testing::TestParamInfo<RenameCase>& row) { return std::string(row.param.name); });

// A temporary file we still hold is removed (on Windows, DeleteFileW fails
// on a file opened without delete sharing).
TEST(Files, RemoveAFileStillOpen) {
    if (pelvaro::test::underWine())
        GTEST_SKIP() << "Wine keeps the name of a removed file until its last handle closes; "
                        "Windows 10 1709 and later remove it at once (POSIX semantics)";
    const TempDir dir;
    const Folder folder = open(dir);
    const File held = make(folder, "held.tmp", "x");
    const SystemError error = removeEntry(folder, "held.tmp");
    EXPECT_FALSE(error) << reasonText(error);
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{});
}

TEST(Files, CreateNewRefusesATakenName) {
    const TempDir dir;
    const Folder folder = open(dir);
    const File first = make(folder, "a.bmp", "1");
    SystemError error;
    const File second = createNew(folder, "a.bmp", false, error);
    EXPECT_EQ(error.kind, ErrorKind::Exists);
    EXPECT_FALSE(second.isOpen());
    EXPECT_EQ(contentOf(folder, "a.bmp"), "1");
}

struct ReadCase {
    const char* name;
    const char* entry;
    ErrorKind kind;
};

class OpenForReading : public testing::TestWithParam<ReadCase> {};

// A folder is IsFolder on both platforms (Windows itself says "access
// denied"); a name that is not there, NotFound.
TEST_P(OpenForReading, SaysWhatIsInTheWay) {
    const TempDir dir;
    std::filesystem::create_directory(dir / "folder.bmp");
    const Folder folder = open(dir);
    SystemError error;
    const File file = openForReading(folder, GetParam().entry, error);
    EXPECT_EQ(error.kind, GetParam().kind) << reasonText(error);
    EXPECT_FALSE(file.isOpen());
}

INSTANTIATE_TEST_SUITE_P(Files, OpenForReading,
                         testing::Values(ReadCase{"folder", "folder.bmp", ErrorKind::IsFolder},
                                         ReadCase{"missing", "missing.bmp", ErrorKind::NotFound}),
                         [](const testing::TestParamInfo<ReadCase>& row) {
                             return std::string(row.param.name);
                         });

// Names are UTF-8 on every platform, also outside Windows's ANSI code page.
TEST(Files, JapaneseNamesAsTheyAreGiven) {
    const TempDir dir;
    const Folder folder = open(dir);
    const std::string name = "画像 ①.png";
    make(folder, name, "絵");
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{name});
    EXPECT_EQ(contentOf(folder, name), "絵");
    EXPECT_TRUE(std::filesystem::exists(dir.path() / u8"画像 ①.png"));
}

// A name's length as the folder's limit counts it: bytes of UTF-8 on POSIX,
// UTF-16 units on Windows (a character beyond U+FFFF takes two).
TEST(Files, NameLengthInTheLimitsUnits) {
    struct Row {
        const char* name;
        std::size_t posix, windows;
    };
    for (const Row& row : {Row{"", 0, 0}, Row{"abc.png", 7, 7}, Row{"画像.png", 10, 6},
                           Row{"\xF0\x9F\x98\x80", 4, 2}}) {
#ifdef _WIN32
        EXPECT_EQ(nameLength(row.name), row.windows) << row.name;
#else
        EXPECT_EQ(nameLength(row.name), row.posix) << row.name;
#endif
    }
}

// The longest name the limit allows is made; one character more is refused.
TEST(Files, NameLimitIsTheLongestNameMade) {
    if (pelvaro::test::underWine())
        GTEST_SKIP() << "Wine reports Windows's 255 UTF-16 units but keeps names as UTF-8 on "
                        "the host, whose limit is 255 bytes: a longer name is refused as taken";
    const TempDir dir;
    const Folder folder = open(dir);
    const long limit = nameLimit(folder);
    std::string longest;
    while (long(nameLength(longest + "画")) <= limit)
        longest += "画";
    make(folder, longest, "x");
    SystemError error;
    createNew(folder, longest + "画", true, error);
    EXPECT_EQ(error.kind, ErrorKind::NameTooLong) << reasonText(error);
}

// Every byte as written: no text mode.
TEST(Files, BytesAsTheyAre) {
    const TempDir dir;
    const Folder folder = open(dir);
    const std::string bytes("\x89PNG\r\n\x1a\n\0\r\n", 11);
    make(folder, "b.png", bytes);
    EXPECT_EQ(contentOf(folder, "b.png"), bytes);
    SystemError error;
    const EntryInfo info = entryInfo(folder, "b.png", false, error);
    EXPECT_FALSE(error);
    EXPECT_EQ(info.size, 11u);
    EXPECT_EQ(info.type, EntryType::Regular);
}

// A read that fails reads nothing, at the position or at an offset: a file
// open for writing only cannot be read.
TEST(Files, AFailedReadReadsNothing) {
    const TempDir dir;
    const Folder folder = open(dir);
    SystemError error;
    const File file = createNew(folder, "w.bin", false, error);
    ASSERT_FALSE(error) << reasonText(error);
    const std::string text = "abc";
    const std::span<const std::uint8_t> piece = bytesOf(text);
    ASSERT_FALSE(writeAll(file, std::span(&piece, 1)));
    char into[8] = {};
    EXPECT_EQ(readSomeAt(file, into, sizeof into, 0, error), 0u);
    EXPECT_TRUE(error);
    error = {};
    EXPECT_EQ(readSome(file, into, sizeof into, error), 0u);
    EXPECT_TRUE(error);
}

// A write at an offset leaves the position where it was, as pwrite does.
TEST(Files, WriteAtAnOffsetKeepsThePosition) {
    const TempDir dir;
    const Folder folder = open(dir);
    const File file = make(folder, "f.bmp", "abcdef");
    EXPECT_FALSE(writeAllAt(file, bytesOf("XY"), 1));
    SystemError error;
    EXPECT_EQ(positionOf(file, error), 6u);
    EXPECT_FALSE(error);
    EXPECT_EQ(contentOf(folder, "f.bmp"), "aXYdef");
}

// A lock keeps a second open file out of the lock, never out of the data
// (Windows locks are mandatory: the seam locks where no data lies).
TEST(Locks, AHeldByteIsBusyForAnotherOpenFileWhoseReadsStillWork) {
    const TempDir dir;
    const Folder folder = open(dir);
    const File holder = make(folder, "t.tmp", "data");
    EXPECT_FALSE(lockByte(holder, 0, LockKind::Exclusive));
    SystemError error;
    const File other = openForWriting(folder, "t.tmp", false, error);
    ASSERT_FALSE(error) << reasonText(error);
    EXPECT_EQ(lockByte(other, 0, LockKind::Exclusive).kind, ErrorKind::Busy);
    EXPECT_FALSE(lockByte(other, 1, LockKind::Exclusive)) << "another byte is free";
    EXPECT_EQ(contentOf(folder, "t.tmp"), "data");
}

} // namespace

namespace pelvaro::test {

// A folder's parts are opened as themselves: a symbolic link (on Windows a
// junction too) on the way is named, never followed, and ".." is the parent
// of the folder reached. Each row that goes wrong, said; where the system
// makes no links, only the rows without one are tried.
std::vector<std::string> folderWithoutLinksFaults() {
    using namespace pelvaro::system;
    TempDir dir;
    std::filesystem::create_directories(dir / "real" / "inner");
    std::error_code made;
    std::filesystem::create_directory_symlink(dir / "real", dir / "lnk", made);
    if (!made)
        std::filesystem::create_directory_symlink("..", dir / "real" / "back", made);
    // Wine makes no symbolic links: the rows without one still run.
    const bool links = !made;
    std::vector<std::string> faults;
    SystemError error;
    const Folder base = openFolder(currentFolder(), utf8Path(dir.path()), error);
    File file = createNew(base, "real/file.txt", false, error);
    if (error)
        return {"cannot make real/file.txt: " + reasonText(error)};
    struct Row {
        const char* what;
        std::string path;
        std::string opens; // the folder it must be, relative to `dir`; empty when refused
        std::string link;  // the link named
        ErrorKind kind = ErrorKind::None;
    };
    const Row rows[] = {
        {"a folder", "real", "real", ""},
        {"a folder in a folder", "real/inner", "real/inner", ""},
        {"back up with ..", "real/../real/inner", "real/inner", ""},
        {"empty and . parts", "./real//inner/", "real/inner", ""},
        {"nothing: the folder itself", "", ".", ""},
        {"a link", "lnk", "", "lnk"},
        {"a link to the folder above, deeper down", "real/back/real", "", "real/back"},
        {"a link that .. would undo", "lnk/../real", "", "lnk"},
        {"a missing part", "missing/inner", "", "", ErrorKind::NotFound},
        {"a file on the way", "real/file.txt/x", "", "", ErrorKind::NotFolder},
    };
    for (const Row& row : rows) {
        if (!links && (!row.link.empty() || row.path.find("back") != std::string::npos))
            continue;
        const std::string what = std::string(row.what) + ": ";
        std::string link = "left over";
        const Folder folder = openFolderWithoutLinks(base, row.path, error, link);
        if (link != row.link)
            faults.push_back(what + "named the link \"" + link + "\"");
        if (row.opens.empty()) {
            if (!error)
                faults.push_back(what + "opened");
            else if (row.kind != ErrorKind::None && error.kind != row.kind)
                faults.push_back(what + "failed with " + reasonText(error));
            continue;
        }
        const auto sameFolder = [&] {
            SystemError looked;
            const EntryInfo opened = folderInfo(folder, looked);
            if (looked)
                return false;
            const EntryInfo expected = entryInfo(base, row.opens, false, looked);
            return !looked && opened.identity == expected.identity;
        };
        if (error || !sameFolder())
            faults.push_back(what + "not the folder " + row.opens + " " + reasonText(error));
    }
    return faults;
}

} // namespace pelvaro::test

namespace {

TEST(Files, OpenFolderWithoutLinksNamesTheLinkOnTheWay) {
    EXPECT_EQ(pelvaro::test::folderWithoutLinksFaults(), std::vector<std::string>{});
}

} // namespace
