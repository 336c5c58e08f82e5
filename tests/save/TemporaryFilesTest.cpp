// Temporary files on every platform: their names, their lock, and the sweep
// that removes the leftovers of runs that were killed, but never a file a live
// run still holds, wherever that run is.
#include "save/TemporaryFiles.h"
#include "save/OutputFile.h"
#include "support/Processes.h"
#include "support/TestData.h"
#include "system/Locks.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <system_error>

using namespace pelvaro::save;
using pelvaro::test::heldByAnother;
using pelvaro::test::TempDir;
using pelvaro::test::utf8Path;
using pelvaro::test::writeBytes;
namespace sys = pelvaro::system;

namespace {

// Whether a file that another handle holds open can be removed.
#ifdef _WIN32
constexpr bool kOpenFilesRemovable = false;
#else
constexpr bool kOpenFilesRemovable = true;
#endif

using Bytes = std::vector<std::uint8_t>;

const Bytes kOlder = {'o', 'l', 'd', 'e', 'r'};

sys::Folder openFolder(const std::filesystem::path& path) {
    sys::SystemError error;
    sys::Folder folder = sys::openFolder(sys::currentFolder(), utf8Path(path), error);
    EXPECT_FALSE(error) << utf8Path(path) << ": " << sys::reasonText(error);
    return folder;
}

// An open temporary file of ours, closed and forgotten at the end.
struct Created {
    explicit Created(const std::filesystem::path& folderPath)
        : folder(openFolder(folderPath)), file(createTemporary(folder, false, name, handle, error)),
          path(folderPath / std::u8string(name.begin(), name.end())) {}
    ~Created() { unregisterTemporary(handle); }
    Created(const Created&) = delete;
    Created& operator=(const Created&) = delete;

    sys::Folder folder;
    std::string name;
    int handle = -1;
    sys::SystemError error;
    sys::File file;
    std::filesystem::path path;
};

// The sweep of the folder at `path`.
void removeStaleTemporaries(const std::filesystem::path& path) {
    pelvaro::save::removeStaleTemporaries(openFolder(path));
}

// The bytes of `name` in `folder`, read as a sweep would open the file (on
// Windows a file held for deletion opens only sharing deletion).
Bytes bytesOf(const sys::Folder& folder, const std::string& name) {
    sys::SystemError error;
    const sys::File file = sys::openForReading(folder, name, error);
    EXPECT_FALSE(error) << name << ": " << sys::reasonText(error);
    Bytes bytes;
    std::uint8_t chunk[256];
    while (const std::size_t got = sys::readSome(file, chunk, sizeof chunk, error))
        bytes.insert(bytes.end(), chunk, chunk + got);
    return bytes;
}

bool plainHostName(const std::string& host) {
    return !host.empty() &&
           host.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                  "0123456789.-") == std::string::npos;
}

TEST(TemporaryFile, IsNamedByHostAndProcess) {
    const std::string host = pelvaro::test::hostName();
    if (!plainHostName(host))
        GTEST_SKIP() << "host name '" << host
                     << "' is written escaped; this test spells it plainly";
    TempDir dir;
    const Created first(dir.path());
    const Created second(dir.path());
    ASSERT_FALSE(first.error) << sys::reasonText(first.error);
    ASSERT_FALSE(second.error) << sys::reasonText(second.error);
    const std::string stem =
        ".pelvaro-" + host + "-" + std::to_string(pelvaro::test::processNumber()) + "-";
    for (const Created* made : {&first, &second}) {
        EXPECT_TRUE(made->name.starts_with(stem)) << made->name;
        EXPECT_TRUE(made->name.ends_with(".tmp")) << made->name;
        EXPECT_TRUE(std::filesystem::is_regular_file(made->path)) << made->name;
    }
    EXPECT_NE(first.name, second.name);
    std::vector<std::string> names = {first.name, second.name};
    std::sort(names.begin(), names.end());
    EXPECT_EQ(dir.entries(), names);
}

// Another open file (another run's sweep) is refused the lock while the file
// lives, and gets it once it is closed.
TEST(TemporaryFile, IsHeldUntilClosed) {
    TempDir dir;
    std::filesystem::path path;
    {
        const Created made(dir.path());
        ASSERT_FALSE(made.error) << sys::reasonText(made.error);
        path = made.path;
        EXPECT_TRUE(heldByAnother(path));
    }
    EXPECT_FALSE(heldByAnother(path));
}

enum class Holder {
    None,
    OtherOpenFile, // a lock held through another open file, as another run holds one
    Created,       // made by createTemporary and still open
};

struct LeftoverRow {
    std::string what;
    std::string name;
    bool kept;
    Holder holder = Holder::None;
    std::uint64_t lockedByte = 0; // for OtherOpenFile
};

TEST(Leftovers, OnlyThisHostsUnheldFilesNamedAsWeNameThemAreRemoved) {
    const std::string self = pelvaro::test::hostName();
    if (!plainHostName(self))
        GTEST_SKIP() << "host name '" << self
                     << "' is written escaped; this test spells it plainly";
    const pelvaro::test::Child alive;
    ASSERT_TRUE(alive.started());
    const std::string ended = std::to_string(pelvaro::test::endedProcess());
    ASSERT_NE(ended, "0");
    const std::string running = std::to_string(alive.id());
    const std::string mine = std::to_string(pelvaro::test::processNumber());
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
        // A file taken over by a second open file (a shared-blocks template)
        // is held on the next byte alone; a lock past those tells nothing.
        {"held on the second byte, as one taken over", ours + ended + "-5.tmp", true,
         Holder::OtherOpenFile, 1},
        // Not ours to keep; but Windows removes no file that is open elsewhere.
        {"held on the third byte only", ours + ended + "-6.tmp", !kOpenFilesRemovable,
         Holder::OtherOpenFile, 2},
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
    const sys::Folder folder = openFolder(dir.path());
    std::vector<sys::File> holders;
    std::vector<std::unique_ptr<Created>> live;
    for (const LeftoverRow& row : rows) {
        if (row.holder == Holder::Created) {
            // A temporary file made as every other, then given the name a run
            // elsewhere would have made.
            live.push_back(std::make_unique<Created>(dir.path()));
            ASSERT_FALSE(live.back()->error) << sys::reasonText(live.back()->error);
            const std::span<const std::uint8_t> piece(kOlder);
            ASSERT_FALSE(sys::writeAll(live.back()->file, FilePieces(&piece, 1)));
            const sys::SystemError renamed =
                sys::renameEntry(folder, live.back()->name, folder, row.name);
            ASSERT_FALSE(renamed) << sys::reasonText(renamed);
            continue;
        }
        writeBytes(dir / row.name, kOlder);
        if (row.holder == Holder::OtherOpenFile) {
            sys::SystemError error;
            holders.push_back(sys::openForWriting(folder, row.name, false, error));
            ASSERT_FALSE(error) << sys::reasonText(error);
            const sys::SystemError locked =
                sys::lockByte(holders.back(), row.lockedByte, sys::LockKind::Exclusive);
            ASSERT_FALSE(locked) << sys::reasonText(locked);
        }
    }
    // A folder and a link (where this system lets us make one) named like a
    // leftover are not files of ours.
    std::vector<std::string> expected = {"A.bmp", ours + ended + "-1.tmp"};
    std::filesystem::create_directory(dir / (ours + ended + "-1.tmp"));
    std::error_code linkError;
    std::filesystem::create_symlink(dir / "A.bmp", dir / (ours + ended + "-2.tmp"), linkError);
    if (!linkError)
        expected.push_back(ours + ended + "-2.tmp");

    // The first write into the folder sweeps it.
    const std::span<const std::uint8_t> piece(kOlder);
    writeFileAtomically(utf8Path(dir / "A.bmp"), FilePieces(&piece, 1));

    for (const LeftoverRow& row : rows) {
        if (row.kept)
            expected.push_back(row.name);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(dir.entries(), expected);
    for (const LeftoverRow& row : rows) {
        if (row.kept) {
            EXPECT_EQ(bytesOf(folder, row.name), kOlder) << row.what;
        } else {
            EXPECT_FALSE(std::filesystem::exists(dir / row.name)) << row.what;
        }
    }

    // Once their runs end, the files they held are leftovers like any other.
    holders.clear();
    live.clear();
    removeStaleTemporaries(dir.path());
    for (const LeftoverRow& row : rows) {
        if (row.holder != Holder::None) {
            EXPECT_FALSE(std::filesystem::exists(dir / row.name)) << row.what;
        }
    }
}

} // namespace
