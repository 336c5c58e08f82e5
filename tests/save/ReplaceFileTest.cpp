// The safe write on every platform: a new file or a replaced one gets the new
// bytes and nothing else is left in its folder; a file someone is reading, a
// read-only file, and a run stopped part-way keep the old file whole.
#include "save/OutputFile.h"
#include "save/TemporaryFiles.h"
#include "support/Processes.h"
#include "support/TestData.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <system_error>

using namespace pelvaro::save;
using pelvaro::test::readBytes;
using pelvaro::test::TempDir;
using pelvaro::test::temporaryFilesIn;
using pelvaro::test::utf8Path;
using pelvaro::test::writeBytes;
namespace fs = std::filesystem;
namespace sys = pelvaro::system;

namespace {

using Bytes = std::vector<std::uint8_t>;

const Bytes kOlder = {'o', 'l', 'd', 'e', 'r', ' ', 'f', 'i', 'l', 'e'};
const Bytes kNewer = {'n', 'e', 'w', 'e', 'r'};
const Bytes kEmpty = {};

void write(const fs::path& path, const Bytes& bytes) {
    const std::span<const std::uint8_t> piece(bytes);
    writeFileAtomically(utf8Path(path), FilePieces(&piece, 1));
}

fs::path pathOf(const std::string& utf8) {
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

// The names of a folder's entries, in UTF-8, sorted.
std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(utf8Path(entry.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
}

struct WriteRow {
    const char* name;
    const char* folder;  // made under the run's folder first; "" for none
    const char* file;    // in that folder
    const Bytes* before; // nullptr: no file there
};

void PrintTo(const WriteRow& row, std::ostream* out) {
    *out << row.name;
}

class SafeWrite : public testing::TestWithParam<WriteRow> {};

// The name holds exactly the new bytes (a longer old file is cut, not
// overwritten at its start), and the folder holds nothing else: no temporary
// file. Names outside ASCII reach the system as they are (the wide API on
// Windows), through the path and through the run's folder alike.
TEST_P(SafeWrite, LeavesTheNewBytesAndNothingElse) {
    const WriteRow& row = GetParam();
    TempDir dir;
    const fs::path folder = dir.path() / pathOf(row.folder);
    fs::create_directories(folder);
    const fs::path path = folder / pathOf(row.file);
    if (row.before)
        writeBytes(path, *row.before);

    write(path, kNewer);
    EXPECT_EQ(readBytes(path), kNewer);
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{row.file});

    // The same again, from the run's folder with the folder in the name.
    sys::SystemError error;
    const sys::Folder base = sys::openFolder(sys::currentFolder(), utf8Path(dir.path()), error);
    ASSERT_FALSE(error) << sys::reasonText(error);
    const std::string name = *row.folder ? std::string(row.folder) + "/" + row.file : row.file;
    const std::span<const std::uint8_t> piece(kOlder);
    writeFileAtomically(base, name, name, FilePieces(&piece, 1));
    EXPECT_EQ(readBytes(path), kOlder);
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{row.file});
}

INSTANTIATE_TEST_SUITE_P(
    , SafeWrite,
    testing::Values(WriteRow{"NewFile", "", "A.bmp", nullptr},
                    WriteRow{"ReplacesAShorterFile", "", "A.bmp", &kNewer},
                    WriteRow{"ReplacesALongerFile", "", "A.bmp", &kOlder},
                    WriteRow{"ReplacesAnEmptyFile", "", "A.bmp", &kEmpty},
                    WriteRow{"JapaneseNameNew", "", "画像.png", nullptr},
                    WriteRow{"JapaneseNameReplaced", "", "画像.png", &kOlder},
                    WriteRow{"JapaneseFolder", "出力", "画像.png", nullptr},
                    WriteRow{"JapaneseFolderReplaced", "出力", "名前 ①.jpg", &kOlder}),
    [](const testing::TestParamInfo<WriteRow>& row) { return std::string(row.param.name); });

// A new file may be written again, and has exactly what a file made plainly in
// its folder has (on Windows the folder's inherited rights; read-only never).
TEST(CreatedFile, HasThePermissionsOfAPlainCreate) {
    TempDir dir;
    write(dir / "A.bmp", kNewer);
    std::ofstream(dir / "plain", std::ios::binary).put('x');

    const fs::perms made = fs::status(dir / "A.bmp").permissions();
    EXPECT_NE(made & fs::perms::owner_write, fs::perms::none);
    EXPECT_EQ(made, fs::status(dir / "plain").permissions());
}

// A read-only file is a mark someone set: refused, kept with its bytes and its
// mark, and nothing is left. (Only where every new file is read-only, which
// never holds on Windows, is it replaced: ReplaceFilePosixTest.cpp.)
TEST(MarkedReadOnly, IsRefusedAndKeptAsItWas) {
    TempDir dir;
    const fs::path path = dir / "A.bmp";
    writeBytes(path, kOlder);
    fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    const fs::perms before = fs::status(path).permissions();

    try {
        write(path, kNewer);
        ADD_FAILURE() << "a read-only file was replaced";
    } catch (const FileError& fault) {
        EXPECT_EQ(fault.step(), FileStep::Create);
        EXPECT_EQ(fault.kind(), sys::ErrorKind::Denied) << fault.what();
        EXPECT_EQ(fault.path(), utf8Path(path));
    }

    EXPECT_EQ(readBytes(path), kOlder);
    EXPECT_EQ(fs::status(path).permissions(), before);
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"A.bmp"});
    // Windows removes no read-only file, nor the folder holding one.
    fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);
}

// Reads an open stream or file to its end.
Bytes rest(std::ifstream& in) {
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Bytes rest(const sys::File& file) {
    Bytes bytes;
    std::uint8_t chunk[256];
    sys::SystemError error;
    while (const std::size_t got = sys::readSome(file, chunk, sizeof chunk, error))
        bytes.insert(bytes.end(), chunk, chunk + got);
    EXPECT_FALSE(error) << sys::reasonText(error);
    return bytes;
}

// A file replaced while a viewer has it open. A reader that lets others delete
// the file (every handle the system seam opens, and every POSIX open) keeps
// reading the old bytes while the name gets the new ones: a rename with POSIX
// semantics on Windows.
TEST(FileBeingRead, ByAReaderThatSharesDeletionIsReplaced) {
    if (pelvaro::test::underWine())
        GTEST_SKIP() << "Wine renames without POSIX semantics, so a file open elsewhere is not "
                        "replaced even where its reader shares deletion; Windows 10 1809 and "
                        "later (NTFS) replace it, and the reader keeps the old bytes";
    TempDir dir;
    const fs::path path = dir / "A.bmp";
    writeBytes(path, kOlder);
    sys::SystemError error;
    const sys::File reader = sys::openForReading(sys::currentFolder(), utf8Path(path), error);
    ASSERT_FALSE(error) << sys::reasonText(error);
    std::uint8_t first[3];
    ASSERT_EQ(sys::readSome(reader, first, sizeof first, error), sizeof first);

    write(path, kNewer);

    EXPECT_EQ(readBytes(path), kNewer);
    EXPECT_EQ(rest(reader), Bytes(kOlder.begin() + 3, kOlder.end()));
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"A.bmp"});
}

// Most Windows programs open a file without letting others delete it (the C
// runtime's fopen, so std::ifstream, does so): no rename can replace it while
// they have it open. There the write fails as the file is in use, the old file
// stays whole and in reach of its reader, and no temporary file is left.
// POSIX has no such sharing: the file is replaced as above.
TEST(FileBeingRead, ByAReaderThatDoesNotShareDeletion) {
    TempDir dir;
    const fs::path path = dir / "A.bmp";
    writeBytes(path, kOlder);
    std::ifstream reader(path, std::ios::binary);
    ASSERT_TRUE(reader);
    ASSERT_EQ(reader.get(), 'o');

#ifdef _WIN32
    try {
        write(path, kNewer);
        ADD_FAILURE() << "a file open without delete sharing was replaced";
    } catch (const FileError& fault) {
        EXPECT_EQ(fault.step(), FileStep::Create);
        EXPECT_EQ(fault.kind(), sys::ErrorKind::Busy) << fault.what();
    }
    EXPECT_EQ(readBytes(path), kOlder);
#else
    write(path, kNewer);
    EXPECT_EQ(readBytes(path), kNewer);
#endif
    EXPECT_EQ(rest(reader), Bytes(kOlder.begin() + 1, kOlder.end()));
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"A.bmp"});
}

struct FolderRow {
    const char* path;
    const char* folder;
};

void PrintTo(const FolderRow& row, std::ostream* out) {
    *out << row.path;
}

class FolderOf : public testing::TestWithParam<FolderRow> {};

// The folder a path writes into, which holds its temporary file and is named
// when it refuses files. Windows separates at '\\' as well, and a root keeps
// its separator (without it, "C:" is drive C's current folder).
TEST_P(FolderOf, IsThePathUpToItsLastSeparator) {
    EXPECT_EQ(folderOf(GetParam().path), GetParam().folder);
}

INSTANTIATE_TEST_SUITE_P(, FolderOf,
                         testing::Values(
                             FolderRow{"A.bmp", "."}, FolderRow{"/A.bmp", "/"},
                             FolderRow{"out/A.bmp", "out"}, FolderRow{"/srv/out/A.bmp", "/srv/out"},
#ifdef _WIN32
                             FolderRow{"out\\A.bmp", "out"}, FolderRow{"C:\\out\\A.bmp", "C:\\out"},
                             FolderRow{"C:/out/A.bmp", "C:/out"}, FolderRow{"C:\\A.bmp", "C:\\"},
                             FolderRow{"C:A.bmp", "C:"}, FolderRow{"\\A.bmp", "\\"},
                             FolderRow { "\\\\server\\share\\A.bmp", "\\\\server\\share" }
#else
                             // A backslash is part of a name on POSIX.
                             FolderRow{"out\\A.bmp", "."}, FolderRow{"C:A.bmp", "."}
#endif
                             ));

// ---- A run stopped part-way -----------------------------------------------

constexpr std::size_t kPieces = 256;
const Bytes kBlock(16 * 1024, 0x5A);

Bytes wholeNewFile() {
    Bytes bytes;
    for (std::size_t i = 0; i < kPieces; ++i)
        bytes.insert(bytes.end(), kBlock.begin(), kBlock.end());
    return bytes;
}

// The child's part: writes the file at `path` again and again, in many pieces,
// until it is stopped (where it can be, held inside its first write).
const pelvaro::test::ChildRole writesForever("writes-forever", [](const std::string& path) {
    const std::vector<std::span<const std::uint8_t>> pieces(kPieces, std::span(kBlock));
    try {
        for (;;)
            writeFileAtomically(path, FilePieces(pieces));
    } catch (const FileError&) {
        // The folder is gone: the test that started us has ended.
    }
});

class StoppedWrite : public testing::TestWithParam<pelvaro::test::Stop> {};

// Interrupted (SIGTERM; Ctrl+Break on Windows), the run removes its temporary
// file itself. Killed outright, it cannot: its file is left, no longer held,
// and the next write into the folder sweeps it. Either way the file at the
// name is the old one or a whole new one, never part of one.
TEST_P(StoppedWrite, KeepsTheOldFileWholeAndLeavesNoTemporaryFile) {
    const pelvaro::test::Stop how = GetParam();
    TempDir dir;
    const fs::path path = dir / "A.bmp";
    writeBytes(path, kOlder);
    pelvaro::test::Child child(writesForever, utf8Path(path), dir.path());
    ASSERT_TRUE(child.started());
    ASSERT_FALSE(child.heldFile().empty()) << "the child never started a file";

    if (!child.stop(how)) {
        if (pelvaro::test::underWine() && how == pelvaro::test::Stop::Interrupt)
            GTEST_SKIP() << "Wine gives a program started without a console no Ctrl+Break "
                            "(GenerateConsoleCtrlEvent fails); Windows delivers it";
        FAIL() << "the child could not be stopped";
    }

    const Bytes left = readBytes(path);
    EXPECT_TRUE(left == kOlder || left == wholeNewFile()) << left.size() << " bytes";
    if (how == pelvaro::test::Stop::Interrupt) {
        EXPECT_EQ(temporaryFilesIn(dir.path()), std::vector<std::string>{});
    } else {
        for (const std::string& name : temporaryFilesIn(dir.path()))
            EXPECT_FALSE(pelvaro::test::heldByAnother(dir / name)) << name;
    }

    write(dir / "B.bmp", kNewer);
    EXPECT_EQ(temporaryFilesIn(dir.path()), std::vector<std::string>{});
    EXPECT_EQ(readBytes(path), left);
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"A.bmp", "B.bmp"}));
}

INSTANTIATE_TEST_SUITE_P(, StoppedWrite,
                         testing::Values(pelvaro::test::Stop::Kill, pelvaro::test::Stop::Interrupt),
                         [](const testing::TestParamInfo<pelvaro::test::Stop>& row) {
                             return std::string(
                                 row.param == pelvaro::test::Stop::Kill ? "Killed" : "Interrupted");
                         });

} // namespace
