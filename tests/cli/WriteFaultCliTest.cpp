// pelvaro-batch under a file-size limit (ulimit -f): a file that cannot be
// written whole ends the run with exit status 1 and the error box's text,
// keeps the files before it and an older file of its name, and writes none after.
#include "batch/Messages.h"
#include "picture/Bmp.h"
#include "save/OutputFile.h"
#include "support/RunTool.h"
#include "support/TestData.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace pelvaro;
using pelvaro::test::entriesOf;
using pelvaro::test::readBytes;
using pelvaro::test::TempDir;
using pelvaro::test::writeBytes;

namespace {

using Bytes = std::vector<std::uint8_t>;

using pelvaro::test::ToolResult;

// Runs the tool with the file-size limit `limit` (0: none).
ToolResult runWithFileSizeLimit(const QStringList& arguments, rlim_t limit) {
    test::ToolLaunch launch;
    launch.arguments = arguments;
    if (limit > 0)
        launch.fileSizeLimit = limit;
    return test::runTool(launch);
}

TEST(ToolWriteFault, FileSizeLimitExitsWithOneAndKeepsEveryOtherFile) {
    TempDir dir;
    // A flat picture: the name with much ink gives the largest PNG.
    picture::Bitmap base(300, 40, 24);
    for (std::uint32_t y = 0; y < base.height(); ++y)
        std::memset(base.row(y), 0xC8, base.stride());
    Bytes bmp;
    picture::writeBmp(base, bmp);
    writeBytes(dir / "base.bmp", bmp);
    const std::string inked = "MWMWMWMWMWMWMWMW";
    const std::string names = "i\nl\n" + inked + "\nj\n";
    writeBytes(dir / "names.txt", Bytes(names.begin(), names.end()));
    const auto arguments = [&](const std::string& out, int jobs) {
        return QStringList{"--image",  QString::fromStdString((dir / "base.bmp").string()),
                           "--names",  QString::fromStdString((dir / "names.txt").string()),
                           "--out",    QString::fromStdString((dir / out).string()),
                           "--format", "png",
                           "--jobs",   QString::number(jobs)};
    };

    std::filesystem::create_directory(dir / "whole");
    ASSERT_EQ(runWithFileSizeLimit(arguments("whole", 1), 0).exitCode, 0);
    const Bytes first = readBytes(dir / "whole" / "i.png");
    const Bytes second = readBytes(dir / "whole" / "l.png");
    const std::size_t large = readBytes(dir / "whole" / (inked + ".png")).size();
    const std::size_t small = std::max(first.size(), second.size());
    ASSERT_LT(small + 200, large);

    for (int jobs : {1, 3}) {
        SCOPED_TRACE("jobs " + std::to_string(jobs));
        const std::string out = "out" + std::to_string(jobs);
        std::filesystem::create_directory(dir / out);
        const Bytes older = {'o', 'l', 'd', 'e', 'r'};
        writeBytes(dir / out / (inked + ".png"), older);

        const ToolResult run = runWithFileSizeLimit(arguments(out, jobs), (small + large) / 2);
        const std::string failingPath = (dir / out / (inked + ".png")).string();
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.err, batch::errorBoxText(
                               QString::fromStdString(save::writeErrorText(failingPath, EFBIG))) +
                               "\n");
        EXPECT_TRUE(run.err.contains(QString::fromStdString(failingPath)));
        EXPECT_TRUE(run.err.contains(QString::fromUtf8(std::strerror(EFBIG))));

        EXPECT_EQ(entriesOf(dir / out),
                  (std::vector<std::string>{inked + ".png", "i.png", "l.png"}));
        EXPECT_EQ(readBytes(dir / out / "i.png"), first);
        EXPECT_EQ(readBytes(dir / out / "l.png"), second);
        EXPECT_EQ(readBytes(dir / out / (inked + ".png")), older);
    }
}

// ---- the tool under process and memory limits ----------------------------------

// Under a limit on processes or on address space the tool makes fewer workers,
// down to none, and either writes every file or stops with the memory message,
// keeping the files written and leaving no temporary one. It never aborts.
class ToolUnderLimits : public testing::Test {
protected:
    static constexpr int kNames = 60;

    void SetUp() override {
        picture::Bitmap base(1200, 800, 24);
        for (std::uint32_t y = 0; y < base.height(); ++y)
            for (std::size_t i = 0; i < base.stride(); ++i)
                base.row(y)[i] = std::uint8_t((i * 3 + y) & 0xFF);
        Bytes bmp;
        picture::writeBmp(base, bmp);
        writeBytes(dir / "base.bmp", bmp);
        std::string names;
        for (int i = 0; i < kNames; ++i)
            names += "name " + std::to_string(i) + "\n";
        writeBytes(dir / "names.txt", Bytes(names.begin(), names.end()));
        // Another user must be able to write here.
        std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
    }

    struct Outcome {
        int exitCode; // -1 when the tool did not exit normally
        QString err;
        std::vector<std::string> files;
    };

    Outcome run(const char* format, int jobs, test::ToolLaunch launch) {
        const std::filesystem::path out = dir / "out";
        std::filesystem::remove_all(out);
        std::filesystem::create_directory(out);
        std::filesystem::permissions(out, std::filesystem::perms::all);
        launch.arguments = {"--image",  QString::fromStdString((dir / "base.bmp").string()),
                            "--names",  QString::fromStdString((dir / "names.txt").string()),
                            "--out",    QString::fromStdString(out.string()),
                            "--format", format,
                            "--jobs",   QString::number(jobs)};
        const ToolResult result = test::runTool(launch);
        Outcome outcome{result.exitCode, result.err, entriesOf(out)};
        return outcome;
    }

    // Every file there, or the memory message with the files of a first part of the list.
    void expectFinishedOrOutOfMemory(const Outcome& outcome, const char* extension) {
        ASSERT_NE(outcome.exitCode, -1) << outcome.err.toStdString();
        std::vector<std::string> firstPart;
        for (int i = 0; i < kNames; ++i)
            firstPart.push_back("name " + std::to_string(i) + extension);
        if (outcome.exitCode == 0) {
            EXPECT_EQ(outcome.files.size(), std::size_t(kNames));
        } else {
            EXPECT_EQ(outcome.exitCode, 1);
            EXPECT_EQ(outcome.err, "メモリが足りません。\n");
            firstPart.resize(outcome.files.size());
        }
        std::vector<std::string> files = outcome.files;
        std::sort(files.begin(), files.end());
        std::sort(firstPart.begin(), firstPart.end());
        EXPECT_EQ(files, firstPart); // no temporary file either
    }

    static const char* extension(const std::string& format) {
        return format == "bmp" ? ".bmp" : format == "png" ? ".png" : ".jpg";
    }

    TempDir dir;
};

// AddressSanitizer's shadow memory and threads do not fit under these limits: the
// plain build runs them.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

TEST_F(ToolUnderLimits, FewProcessesMeanFewerWorkers) {
    if (kSanitized)
        GTEST_SKIP() << "not under AddressSanitizer";
    if (::geteuid() != 0)
        GTEST_SKIP() << "a process limit binds only another user: run as root to test it";
    if (const std::string why = test::whyNobodyCannotRunTheTool(); !why.empty())
        GTEST_SKIP() << why;
    for (const char* format : {"bmp", "jpeg", "png"}) {
        for (rlim_t processes : {rlim_t(1), rlim_t(4), rlim_t(10)}) {
            SCOPED_TRACE(std::string(format) + ", processes " + std::to_string(processes));
            // Run as nobody: the limit does not bind root.
            test::ToolLaunch launch;
            launch.asNobody = true;
            launch.processLimit = processes;
            const Outcome outcome = run(format, 8, launch);
            ASSERT_NE(outcome.exitCode, 127) << "could not start as another user";
            expectFinishedOrOutOfMemory(outcome, extension(format));
        }
    }
}

TEST_F(ToolUnderLimits, LittleAddressSpaceEndsWithTheMemoryMessageOrFinishes) {
    if (kSanitized)
        GTEST_SKIP() << "not under AddressSanitizer";
    for (const char* format : {"bmp", "jpeg", "png"}) {
        for (rlim_t megabytes : {rlim_t(80), rlim_t(150), rlim_t(250), rlim_t(700)}) {
            SCOPED_TRACE(std::string(format) + ", " + std::to_string(megabytes) + " MB");
            test::ToolLaunch launch;
            launch.addressSpaceLimit = megabytes << 20;
            const Outcome outcome = run(format, 256, launch);
            expectFinishedOrOutOfMemory(outcome, extension(format));
        }
    }
}

// An append-only folder (chattr +a) takes new files but lets none go: every
// run stops before its first temporary file with the folder's text, and runs
// after it leave nothing there either.
TEST(ToolAppendOnlyFolder, StopsBeforeAnyTemporaryFile) {
    TempDir dir;
    picture::Bitmap base(40, 20, 24);
    Bytes bmp;
    picture::writeBmp(base, bmp);
    writeBytes(dir / "base.bmp", bmp);
    const std::string names = "A\nB\n";
    writeBytes(dir / "names.txt", Bytes(names.begin(), names.end()));
    const std::filesystem::path out = dir / "out";
    std::filesystem::create_directory(out);
    const int folder = ::open(out.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    int flags = 0;
    if (::ioctl(folder, FS_IOC_GETFLAGS, &flags) != 0 ||
        (flags |= FS_APPEND_FL, ::ioctl(folder, FS_IOC_SETFLAGS, &flags) != 0)) {
        ::close(folder);
        GTEST_SKIP() << "cannot make a folder append-only here: " << std::strerror(errno);
    }
    const QStringList arguments = {"--image", QString::fromStdString((dir / "base.bmp").string()),
                                   "--names", QString::fromStdString((dir / "names.txt").string()),
                                   "--out",   QString::fromStdString(out.string())};
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        const ToolResult result = test::runTool(arguments);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.err,
                  "フォルダ " + QString::fromStdString(out.string()) +
                      " にファイルを作成できません。 "
                      "追加専用のフォルダで、ファイルを削除も名前の変更もできません。 \n");
        EXPECT_EQ(entriesOf(out), std::vector<std::string>{});
    }
    flags &= ~FS_APPEND_FL;
    ::ioctl(folder, FS_IOC_SETFLAGS, &flags);
    ::close(folder);
}

// Where one worker has room to spare, sixteen asked for take what fits and
// write every file: too many workers never fail a run that fewer can finish.
TEST_F(ToolUnderLimits, SixteenJobsUnderACapTakeFewerAndWriteEveryFile) {
    if (kSanitized)
        GTEST_SKIP() << "not under AddressSanitizer";
    for (const char* format : {"bmp", "jpeg", "png"}) {
        SCOPED_TRACE(format);
        test::ToolLaunch launch;
        launch.addressSpaceLimit = rlim_t(250) << 20;
        const Outcome outcome = run(format, 16, launch);
        EXPECT_EQ(outcome.exitCode, 0) << outcome.err.toStdString();
        EXPECT_EQ(outcome.files.size(), std::size_t(kNames));
    }
}

enum class Linked { Picture, NamesList, NoneSameName };

struct InputRow {
    const char* name;
    Linked linked;      // what out/A.bmp is before the run
    bool folderRefuses; // out takes no new file for the runner (the in-place fallback)
};

void PrintTo(const InputRow& row, std::ostream* out) {
    *out << row.name;
}

class OutputIsAnInput : public testing::TestWithParam<InputRow> {};

// An output that is the picture or the names list (one file, by device and
// inode) is refused with its path and why, however it would be written: in
// place it would overwrite the input, renamed over it would take its name. A
// file of the same name that is another file is written as any other.
TEST_P(OutputIsAnInput, IsRefusedWithItsPathAndReason) {
    const InputRow& row = GetParam();
    if (const std::string why = test::whyNobodyCannotRunTheTool();
        row.folderRefuses && !why.empty())
        GTEST_SKIP() << why;
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    picture::Bitmap base(64, 24, 24);
    for (std::uint32_t y = 0; y < base.height(); ++y)
        std::memset(base.row(y), 0xC8, base.stride());
    Bytes bmp;
    picture::writeBmp(base, bmp);
    const auto picture = dir / "A.bmp";
    const auto names = dir / "names.txt";
    writeBytes(picture, bmp);
    writeBytes(names, Bytes{'A', '\n'});
    std::filesystem::create_directory(dir / "whole");
    ASSERT_EQ(::chmod((dir / "whole").c_str(), 0777), 0);
    std::filesystem::create_directory(dir / "out");
    for (const auto& path : {picture, names})
        ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    const auto output = dir / "out" / "A.bmp";
    if (row.linked == Linked::NoneSameName) {
        writeBytes(output, bmp);
        ASSERT_EQ(::chmod(output.c_str(), 0666), 0);
    } else {
        std::filesystem::create_hard_link(row.linked == Linked::Picture ? picture : names, output);
    }
    if (row.folderRefuses) {
        ASSERT_EQ(::chmod((dir / "out").c_str(), 0555), 0);
    }
    const auto launch = [&](const char* out) {
        test::ToolLaunch tool;
        tool.arguments = {"--image", QString::fromStdString(picture.string()),
                          "--names", QString::fromStdString(names.string()),
                          "--out",   QString::fromStdString((dir / out).string())};
        tool.asNobody = row.folderRefuses;
        return test::runTool(tool);
    };
    ASSERT_EQ(launch("whole").exitCode, 0);
    const Bytes written = readBytes(dir / "whole" / "A.bmp");

    const ToolResult result = launch("out");
    ASSERT_NE(result.exitCode, 127) << "could not start as another user";

    EXPECT_EQ(readBytes(picture), bmp);
    EXPECT_EQ(readBytes(names), (Bytes{'A', '\n'}));
    if (row.linked == Linked::NoneSameName) {
        EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
        EXPECT_EQ(readBytes(output), written);
    } else {
        const std::string input = row.linked == Linked::Picture ? "画像 " + picture.string()
                                                                : "名前リスト " + names.string();
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_TRUE(result.err.contains(QString::fromStdString("ファイル " + output.string() +
                                                               " を作成できません。 " + input +
                                                               " と同じファイルです。")))
            << result.err.toStdString();
    }
    EXPECT_EQ(entriesOf(dir / "out"), std::vector<std::string>{"A.bmp"});
    ::chmod((dir / "out").c_str(), 0755);
}

INSTANTIATE_TEST_SUITE_P(
    , OutputIsAnInput,
    testing::Values(InputRow{"PicturesHardLinkInPlace", Linked::Picture, true},
                    InputRow{"NamesListsHardLinkInPlace", Linked::NamesList, true},
                    InputRow{"OtherFileOfThePicturesNameInPlace", Linked::NoneSameName, true},
                    InputRow{"PicturesHardLinkRenamedOver", Linked::Picture, false},
                    InputRow{"OtherFileOfThePicturesNameRenamedOver", Linked::NoneSameName, false}),
    [](const testing::TestParamInfo<InputRow>& row) { return std::string(row.param.name); });

} // namespace
