// A name's subfolders are found from the output folder without following a
// symbolic link, each opened once for the run: no file of a run lands outside
// the folders it opened, whatever a user who owns the output folder does to it.
#include "batch/Batch.h"
#include "batch/Manifest.h"
#include "batch/OutputPath.h"
#include "save/OutputFile.h"
#include "support/QtPrinters.h"
#include "support/TestData.h"

#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace pelvaro;
using namespace pelvaro::batch;
using namespace pelvaro::save;
using pelvaro::test::entriesOf;
using pelvaro::test::readBytes;
using pelvaro::test::TempDir;
using pelvaro::test::writeBytes;

namespace {

// Jobs 1 and several: a name's place is found when its file is written, in
// list order, however far ahead the workers are.
class Subfolders : public testing::TestWithParam<int> {
protected:
    Subfolders() {
        std::filesystem::create_directories(out);
        std::filesystem::create_directories(elsewhere / "deep");
    }
    BatchRequest request(QStringList names) {
        BatchRequest r;
        r.outFolder = out.string();
        r.base = &base;
        r.names = std::move(names);
        r.jobs = GetParam();
        return r;
    }
    // The message of the error the run stops with; empty when it ends well.
    std::string failure(const BatchRequest& r) {
        try {
            EXPECT_EQ(runBatch(r), BatchOutcome::Done);
        } catch (const FileError& error) {
            EXPECT_EQ(error.step(), FileStep::Create);
            return error.what();
        }
        return {};
    }

    TempDir dir;
    const std::filesystem::path out = dir / "out";
    const std::filesystem::path elsewhere = dir / "elsewhere";
    picture::Bitmap base{40, 24, 24};
};

std::string linkMessage(const std::filesystem::path& file, const std::filesystem::path& link) {
    return "ファイル " + file.string() + " を作成できません。 " + link.string() +
           " はシンボリックリンクです。 ";
}

// A link planted before the run, anywhere on a name's way, stops the run at
// that name with the file-creation error naming the link; earlier files stay
// and nothing reaches the link's target.
TEST_P(Subfolders, ALinkOnTheWayStopsTheRunAtItsName) {
    std::filesystem::create_directories(out / "real");
    std::filesystem::create_directory_symlink("../elsewhere", out / "sub");
    std::filesystem::create_directory_symlink(elsewhere / "deep", out / "real" / "deep");
    std::filesystem::create_directory_symlink(".", out / "here");
    writeBytes(elsewhere / "logo.bmp", {'o', 'l', 'd'});
    struct Row {
        const char* what;
        QString name;
        std::string file, link; // relative to the output folder
    };
    const Row rows[] = {
        {"a link to a folder elsewhere", "sub/logo", "sub/logo.bmp", "sub"},
        {"a link deeper down", "real/deep/x", "real/deep/x.bmp", "real/deep"},
        {"a link to the folder itself", "here/A", "here/A.bmp", "here"},
        {"a link with .. after it", "sub/../A", "sub/../A.bmp", "sub"},
        {"a link after ./ and an empty part", ".//real/../sub/y", ".//real/../sub/y.bmp",
         ".//real/../sub"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::filesystem::remove(out / "first.bmp");
        EXPECT_EQ(failure(request({"first", row.name, "later"})),
                  linkMessage(out / row.file, out / row.link));
        EXPECT_TRUE(std::filesystem::exists(out / "first.bmp"));
        EXPECT_FALSE(std::filesystem::exists(out / "later.bmp"));
    }
    EXPECT_EQ(entriesOf(elsewhere), (std::vector<std::string>{"deep", "logo.bmp"}));
    EXPECT_EQ(readBytes(elsewhere / "logo.bmp"), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
    EXPECT_EQ(entriesOf(elsewhere / "deep"), std::vector<std::string>{});
    EXPECT_EQ(entriesOf(out), (std::vector<std::string>{"first.bmp", "here", "real", "sub"}));
}

// The first name is looked at before the picture is prepared: its link stops
// the run with nothing written.
TEST_P(Subfolders, ALinkInTheFirstNameStopsTheRunBeforeAnything) {
    std::filesystem::create_directory_symlink(elsewhere, out / "sub");
    EXPECT_EQ(failure(request({"sub/A", "B"})), linkMessage(out / "sub/A.bmp", out / "sub"));
    EXPECT_EQ(entriesOf(out), std::vector<std::string>{"sub"});
    EXPECT_EQ(entriesOf(elsewhere), std::vector<std::string>{"deep"});
}

// A ".." typed in a name keeps its meaning: the parent of the folder reached.
TEST_P(Subfolders, DotDotKeepsItsMeaningWithoutLinks) {
    std::filesystem::create_directories(out / "sub" / "deeper");
    EXPECT_EQ(failure(request({"sub/../A", "sub/deeper/../../B", "../up", "sub/./C"})), "");
    EXPECT_EQ(entriesOf(out), (std::vector<std::string>{"A.bmp", "B.bmp", "sub"}));
    EXPECT_EQ(entriesOf(out / "sub"), (std::vector<std::string>{"C.bmp", "deeper"}));
    EXPECT_TRUE(std::filesystem::exists(dir / "up.bmp"));
}

// A user who owns the output folder exchanges a subfolder with a link to
// another folder between two files: the run goes on in the subfolder it opened.
TEST_P(Subfolders, ASubfolderExchangedMidRunKeepsItsFiles) {
    std::filesystem::create_directories(out / "sub");
    std::filesystem::create_directory_symlink(elsewhere, out / "link");
    BatchRequest r = request({"sub/1", "sub/2", "A", "sub/3"});
    int written = 0;
    // Told on the writing thread after each file: the moment between two names.
    const ProgressFn betweenNames = [&](BatchStage stage, qsizetype done, qsizetype) {
        if (stage == BatchStage::Writing && done == 1) {
            ++written;
            EXPECT_EQ(::syscall(SYS_renameat2, AT_FDCWD, (out / "sub").c_str(), AT_FDCWD,
                                (out / "link").c_str(), RENAME_EXCHANGE),
                      0)
                << std::strerror(errno);
        }
        return true;
    };
    EXPECT_EQ(runBatch(r, betweenNames), BatchOutcome::Done);
    EXPECT_EQ(written, 1);
    // The subfolder first opened is now at `link`.
    EXPECT_TRUE(std::filesystem::is_symlink(out / "sub"));
    EXPECT_EQ(entriesOf(out / "link"), (std::vector<std::string>{"1.bmp", "2.bmp", "3.bmp"}));
    EXPECT_EQ(entriesOf(elsewhere), std::vector<std::string>{"deep"});
}

// A subfolder per name, more of them than the process may hold open: each
// is closed again in time, and every file is written.
TEST_P(Subfolders, MoreSubfoldersThanOpenFilesAllowed) {
    QStringList names;
    for (int i = 0; i < 400; ++i) {
        std::filesystem::create_directory(out / std::to_string(i));
        names.append(QString::number(i) + "/x");
    }
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    int held = 0;
    for ([[maybe_unused]] const auto& fd : std::filesystem::directory_iterator("/proc/self/fd"))
        ++held;
    rlimit fewer = before;
    fewer.rlim_cur = rlim_t(held + 300);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &fewer), 0);
    const std::string failed = failure(request(names));
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
    EXPECT_EQ(failed, "");
    for (int i = 0; i < 400; ++i)
        EXPECT_TRUE(std::filesystem::exists(out / std::to_string(i) / "x.bmp")) << i;
}

INSTANTIATE_TEST_SUITE_P(Jobs, Subfolders, testing::Values(1, 4));

// Whether the run stops at a name, as the window's red mark says before the
// run: a subfolder that is missing or reached through a link stops it; a
// leading or doubled slash is no subfolder, and ".." is the folder above.
TEST(NameStopsTheRun, AtASubfolderMissingOrReachedThroughALink) {
    TempDir dir;
    const std::filesystem::path out = dir / "out";
    std::filesystem::create_directories(out / "sub");
    std::filesystem::create_directory_symlink(out / "sub", out / "lnk");
    writeBytes(out / "sub" / "f", {});
    const QString folder = QString::fromStdString(out.string());
    struct Row {
        const char* what;
        QString name;
        bool stops;
    };
    const Row rows[] = {
        {"a plain name", "a", false},
        {"a subfolder that exists", "sub/a", false},
        {"a subfolder that is missing", "missing/a", true},
        {"a subfolder that is a link", "lnk/a", true},
        {"a leading slash: no subfolder", "/a", false},
        {"a leading and a doubled slash", "//sub//a", false},
        {"a leading slash before a link", "/lnk/a", true},
        {"back out of a subfolder", "sub/../a", false},
        {"back out through a link", "lnk/../a", true},
        {"the folder above", "../a", false},
        {"out of the folder and back into a subfolder", "../out/sub/a", false},
        {"a file where a folder would be", "sub/f/a", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(nameStopsTheRun(folder, row.name, OutputFormat::Bmp), row.stops);
    }
}

// The manifest has one row per file on disk, with that file's size and hash,
// also where two names write one file by spellings that only the file system
// tells apart: a ".." that climbs out of the output folder and back in.
TEST(ManifestRows, KeyOnTheFolderAsTheFileSystemSeesIt) {
    TempDir dir;
    const std::filesystem::path out = dir / "out";
    std::filesystem::create_directories(out / "sub");
    picture::Bitmap base(40, 24, 24);
    BatchRequest request;
    request.outFolder = out.string();
    request.base = &base;
    request.names = {"A", "../out/A", "sub/B", "../out/sub/../sub/B", "C", "./C"};
    Manifest manifest;
    request.manifest = &manifest;
    ASSERT_EQ(runBatch(request), BatchOutcome::Done);
    std::vector<qsizetype> lines;
    for (const ManifestRow& row : manifest.rows()) {
        lines.push_back(row.line);
        SCOPED_TRACE(row.path);
        EXPECT_EQ(row.bytes, readBytes(row.path).size());
    }
    EXPECT_EQ(lines, (std::vector<qsizetype>{2, 4, 6}));
}

// The line whose file a path is, judged among any list of names (the whole
// list of a sharded run), by the folder the file system finds.
TEST(LineWriting, FindsTheFileOfAnyLineOfTheList) {
    TempDir dir;
    const std::filesystem::path out = dir / "out";
    std::filesystem::create_directories(out / "sub");
    std::filesystem::create_directory_symlink(".", out / "lnk");
    picture::Bitmap base(40, 24, 24);
    BatchRequest request;
    request.outFolder = out.string();
    request.base = &base;
    request.names = {"B"};
    const auto prepared = prepareBatch(request);
    const PreparedBatch& batch = std::get<PreparedBatch>(prepared);
    const names::NamesList whole = {"Alice", "B", "sub/../C", "lnk/D"};
    system::SystemError error;
    const system::EntryInfo folder =
        system::entryInfo(system::currentFolder(), out.string(), true, error);
    ASSERT_FALSE(error);
    struct Row {
        const char* what;
        std::string leaf;
        qsizetype line;
    };
    const Row rows[] = {
        {"a line of the whole list", "Alice.bmp", 1},
        {"a line of the run", "B.bmp", 2},
        {"through ..", "C.bmp", 3},
        {"through a link, which the run refuses", "D.bmp", 0},
        {"no line's", "E.bmp", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(batch.lineWriting(folder.identity, row.leaf, whole), row.line);
    }
}

} // namespace
