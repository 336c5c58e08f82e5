// Write faults in the middle of a file, made for real: a full filesystem (a
// small tmpfs) and a file-size limit (RLIMIT_FSIZE). The run must stop with
// the path and the system's reason, remove its temporary file, leave an older
// file of that name as it was, keep earlier files and write no later one.
#include "batch/Batch.h"
#include "save/OutputFile.h"
#include "support/LoopMount.h"
#include "support/TestData.h"

#include <QString>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

using namespace pelvaro;
using namespace pelvaro::batch;
using namespace pelvaro::save;
using pelvaro::test::entriesOf;
using pelvaro::test::FileSystemKind;
using pelvaro::test::LoopMount;
using pelvaro::test::readBytes;
using pelvaro::test::TempDir;
using pelvaro::test::writeBytes;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Lowers this process's file-size limit for its lifetime.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        rlimit lowered = saved_;
        lowered.rlim_cur = bytes;
        if (::setrlimit(RLIMIT_FSIZE, &lowered) != 0)
            throw std::runtime_error("setrlimit failed");
    }
    ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &saved_); }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
};

// A picture whose files differ in size with the name only when compressed:
// a flat colour, so a name with much ink makes a larger PNG.
picture::Bitmap flatPicture(std::uint32_t width, std::uint32_t height) {
    picture::Bitmap picture(width, height, 24);
    for (std::uint32_t y = 0; y < height; ++y)
        std::memset(picture.row(y), 0xC8, picture.stride());
    return picture;
}

enum class Fault { FullFilesystem, FileSizeLimit };

struct FaultRow {
    const char* name;
    Fault fault;
    int jobs;
};

void PrintTo(const FaultRow& row, std::ostream* out) {
    *out << row.name;
}

class WriteFault : public testing::TestWithParam<FaultRow> {
protected:
    static void SetUpTestSuite() {
        // A file-size limit must give EFBIG, not end the test program.
        std::signal(SIGXFSZ, SIG_IGN);
    }

    BatchRequest request(const std::filesystem::path& folder) const {
        BatchRequest r;
        r.outFolder = folder.string();
        r.base = &base;
        r.format = format;
        r.jobs = GetParam().jobs;
        for (const std::string& name : names)
            r.names << QString::fromStdString(name);
        return r;
    }
    std::string fileName(std::size_t index) const {
        return names[index] + extensionFor(format).toStdString();
    }

    // The whole run without a fault, for the files and their sizes.
    std::vector<Bytes> filesWithoutFault() const {
        TempDir scratch;
        EXPECT_EQ(runBatch(request(scratch.path())), BatchOutcome::Done);
        std::vector<Bytes> files;
        for (std::size_t i = 0; i < names.size(); ++i)
            files.push_back(readBytes(scratch / fileName(i)));
        return files;
    }

    // Runs the batch into `folder`, where name `failing` cannot be written
    // whole, and checks everything the run leaves.
    void expectFaultAt(const std::filesystem::path& folder, std::size_t failing, int error,
                       const std::vector<Bytes>& good) {
        const Bytes older = {'o', 'l', 'd', 'e', 'r', '\n'};
        writeBytes(folder / fileName(failing), older);
        const std::string failingPath = (folder / fileName(failing)).string();

        try {
            runBatch(request(folder));
            ADD_FAILURE() << "the run did not fail";
        } catch (const FileError& fault) {
            const std::string text = fault.what();
            EXPECT_EQ(text, writeErrorText(failingPath, error));
            EXPECT_NE(text.find(failingPath), std::string::npos) << text;
            EXPECT_NE(text.find(std::strerror(error)), std::string::npos) << text;
        }

        // Earlier files whole, the older file untouched, nothing later, no
        // temporary file.
        std::vector<std::string> expected;
        for (std::size_t i = 0; i <= failing; ++i)
            expected.push_back(fileName(i));
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(entriesOf(folder), expected);
        for (std::size_t i = 0; i < failing; ++i)
            EXPECT_EQ(readBytes(folder / fileName(i)), good[i]) << fileName(i);
        EXPECT_EQ(readBytes(folder / fileName(failing)), older);
    }

    picture::Bitmap base;
    OutputFormat format = OutputFormat::Bmp;
    std::vector<std::string> names;
};

TEST_P(WriteFault, StopsTheRunAndKeepsEveryOtherFile) {
    if (GetParam().fault == Fault::FullFilesystem) {
        // 24-bit bitmap files of 69,774 bytes: four fit into 320 KiB beside the
        // older file, the fifth runs out of space part-way.
        base = flatPicture(140, 166);
        format = OutputFormat::Bmp;
        names = {"A", "B", "C", "D", "E", "F"};
        const std::vector<Bytes> good = filesWithoutFault();
        ASSERT_EQ(good[0].size(), 69774u);

        LoopMount small(FileSystemKind::Tmpfs, 320 * 1024);
        if (!small.mounted())
            GTEST_SKIP() << small.whyNot();
        expectFaultAt(small.path(), 4, ENOSPC, good);
        return;
    }

    // A limit between the small files and the one of the name with much ink.
    base = flatPicture(300, 40);
    format = OutputFormat::Png;
    names = {"i", "l", "MWMWMWMWMWMWMWMWMWMW", "j"};
    const std::vector<Bytes> good = filesWithoutFault();
    const std::size_t small = std::max(good[0].size(), good[1].size());
    ASSERT_LT(small + 200, good[2].size());
    TempDir folder;
    FileSizeLimit limit((small + good[2].size()) / 2);
    expectFaultAt(folder.path(), 2, EFBIG, good);
}

INSTANTIATE_TEST_SUITE_P(
    , WriteFault,
    testing::Values(FaultRow{"FullFilesystemOneJob", Fault::FullFilesystem, 1},
                    FaultRow{"FullFilesystemThreeJobs", Fault::FullFilesystem, 3},
                    FaultRow{"FileSizeLimitOneJob", Fault::FileSizeLimit, 1},
                    FaultRow{"FileSizeLimitThreeJobs", Fault::FileSizeLimit, 3}),
    [](const testing::TestParamInfo<FaultRow>& row) { return std::string(row.param.name); });

// File names are limited in bytes, not characters: a name of Japanese
// characters fails at a third of the length of an ASCII one. The longest name
// that fits is written; one byte more ends the run with the creation error.
TEST(NameLimits, ANameOverTheFileSystemsLimitStopsTheRunThere) {
    const long nameMax = ::pathconf(std::filesystem::temp_directory_path().c_str(), _PC_NAME_MAX);
    ASSERT_GT(nameMax, 8);
    const std::size_t fits = std::size_t(nameMax) - 4; // room for ".bmp"
    QString japanese;
    while (std::size_t(japanese.toUtf8().size()) <= fits)
        japanese += QStringLiteral("名");
    struct Row {
        const char* what;
        QString failing;
    };
    const Row rows[] = {
        {"one byte over the limit", QString(qsizetype(fits + 1), QLatin1Char('x'))},
        {"Japanese, fewer characters than the limit but more bytes", japanese},
    };
    const QString longest(qsizetype(fits), QLatin1Char('y'));
    picture::Bitmap base = flatPicture(64, 48);
    for (int jobs : {1, 3}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.what) + ", jobs " + std::to_string(jobs));
            TempDir dir;
            BatchRequest r;
            r.outFolder = dir.path().string();
            r.base = &base;
            r.jobs = jobs;
            r.names = {QStringLiteral("first"), longest, row.failing, QStringLiteral("later")};
            const std::string failingPath =
                dir.path().string() + "/" + row.failing.toStdString() + ".bmp";
            try {
                runBatch(r);
                ADD_FAILURE() << "the run did not fail";
            } catch (const FileError& fault) {
                EXPECT_EQ(std::string(fault.what()), createErrorText(failingPath, ENAMETOOLONG));
            }
            EXPECT_EQ(dir.entries(),
                      (std::vector<std::string>{"first.bmp", longest.toStdString() + ".bmp"}));
        }
    }
}

// Runs `work` on a thread of its own that, when we are root, reaches files as
// nobody (the file-system user id is per thread and drops root's overrides), so
// that a folder's mode refuses it as it would refuse a user.
void asNobody(const std::function<void()>& work) {
    std::thread thread([&] {
        if (::geteuid() == 0) {
            ::syscall(SYS_setfsgid, 65534);
            ::syscall(SYS_setfsuid, 65534);
            ASSERT_EQ(::syscall(SYS_setfsuid, -1), 65534);
        }
        work();
    });
    thread.join();
}

enum class Place { ReadOnlyFolder, ReadOnlyFileSystem, WritableFolder };

struct FirstFileRow {
    const char* name;
    Place place;
    std::vector<QString> names;
    bool refusedAtOnce;               // before the set-up, which the run then never reports
    std::string failing;              // the file whose write fails, or "" for none
    std::vector<std::string> entries; // the folder afterwards; A.bmp was there before
};

void PrintTo(const FirstFileRow& row, std::ostream* out) {
    *out << row.name;
}

class FirstFileRefused : public testing::TestWithParam<FirstFileRow> {};

// The set-up takes seconds on a large picture; a first file the folder cannot
// take is told before it, with the message its own write gives and no file
// written. Where that file can still be written (over the old one, in place),
// the run goes on as before.
TEST_P(FirstFileRefused, BeforeTheSetUpWithTheWritesOwnMessage) {
    const FirstFileRow& row = GetParam();
    TempDir dir;
    std::optional<LoopMount> readOnly;
    std::filesystem::path folder = dir / "out";
    const Bytes older = {'o', 'l', 'd', 'e', 'r', '\n'};
    if (row.place == Place::ReadOnlyFileSystem) {
        readOnly.emplace(FileSystemKind::Tmpfs, 64 * 1024, "A.bmp");
        if (!readOnly->mounted())
            GTEST_SKIP() << readOnly->whyNot();
        folder = readOnly->path();
    } else {
        std::filesystem::create_directory(folder);
        writeBytes(folder / "A.bmp", older);
        ASSERT_EQ(::chmod((folder / "A.bmp").c_str(), 0666), 0);
        ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    }

    const picture::Bitmap base = flatPicture(64, 48);
    BatchRequest r;
    r.outFolder = folder.string();
    r.base = &base;
    r.jobs = 2;
    for (const QString& name : row.names)
        r.names << name;
    bool setUp = false;
    const auto progress = [&](BatchStage stage, qsizetype, qsizetype) {
        setUp = setUp || stage == BatchStage::Preparing;
        return true;
    };
    std::string message, expected;
    const auto run = [&] {
        try {
            EXPECT_EQ(runBatch(r, progress), BatchOutcome::Done);
        } catch (const FileError& fault) {
            message = fault.what();
        }
        // The failing file written alone, for the message its write gives.
        if (!row.failing.empty()) {
            const std::span<const std::uint8_t> piece(older);
            try {
                writeFileAtomically((folder / row.failing).string(), FilePieces(&piece, 1));
                ADD_FAILURE() << "the write alone did not fail";
            } catch (const FileError& fault) {
                expected = fault.what();
            }
        }
    };
    if (row.place == Place::ReadOnlyFolder) {
        ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
        asNobody(run);
        ::chmod(folder.c_str(), 0755);
    } else {
        run();
    }

    EXPECT_EQ(setUp, !row.refusedAtOnce);
    EXPECT_EQ(message, expected);
    EXPECT_EQ(entriesOf(folder), row.entries);
    EXPECT_EQ(readBytes(folder / "A.bmp") != older, !row.refusedAtOnce); // rewritten
}

INSTANTIATE_TEST_SUITE_P(
    , FirstFileRefused,
    testing::Values(
        FirstFileRow{
            "ReadOnlyFolderNewName", Place::ReadOnlyFolder, {"B", "A"}, true, "B.bmp", {"A.bmp"}},
        FirstFileRow{"ReadOnlyFolderExistingWritableFile",
                     Place::ReadOnlyFolder,
                     {"A", "B"},
                     false,
                     "B.bmp",
                     {"A.bmp"}},
        FirstFileRow{"ReadOnlyFileSystemNewName",
                     Place::ReadOnlyFileSystem,
                     {"B"},
                     true,
                     "B.bmp",
                     {"A.bmp"}},
        FirstFileRow{"MissingSubfolder",
                     Place::WritableFolder,
                     {"sub/B", "C"},
                     true,
                     "sub/B.bmp",
                     {"A.bmp"}},
        FirstFileRow{"NameTooLong",
                     Place::WritableFolder,
                     {QString(300, QLatin1Char('x'))},
                     true,
                     std::string(300, 'x') + ".bmp",
                     {"A.bmp"}},
        FirstFileRow{
            "WritableFolder", Place::WritableFolder, {"A", "B"}, false, "", {"A.bmp", "B.bmp"}}),
    [](const testing::TestParamInfo<FirstFileRow>& row) { return std::string(row.param.name); });

} // namespace

namespace {

enum class AtOutput { PictureLink, NamesListLink, SymbolicLinkToPicture, CopyOfPicture };

struct InputOutputRow {
    const char* name;
    AtOutput at;               // what "A.bmp" in the folder is before the run
    std::vector<QString> list; // the names
    std::vector<std::string> entries;
    bool refused;
};

void PrintTo(const InputOutputRow& row, std::ostream* out) {
    *out << row.name;
}

class OutputIsAnInput : public testing::TestWithParam<InputOutputRow> {};

// An output that is one of the run's inputs (device and inode) stops the run
// there, first file or later, with its path and which input it is; the files
// before it stay. A link to the input, or a copy of it, is not the input.
TEST_P(OutputIsAnInput, StopsTheRunAtThatFile) {
    const InputOutputRow& row = GetParam();
    TempDir dir;
    const auto folder = dir / "out";
    std::filesystem::create_directory(folder);
    const Bytes pictureBytes = {'p', 'i', 'c', 't', 'u', 'r', 'e'};
    const Bytes namesBytes = {'B', '\n', 'A', '\n'};
    writeBytes(dir / "picture.bmp", pictureBytes);
    writeBytes(dir / "names.txt", namesBytes);
    const auto output = folder / "A.bmp";
    switch (row.at) {
    case AtOutput::PictureLink:
        std::filesystem::create_hard_link(dir / "picture.bmp", output);
        break;
    case AtOutput::NamesListLink:
        std::filesystem::create_hard_link(dir / "names.txt", output);
        break;
    case AtOutput::SymbolicLinkToPicture:
        std::filesystem::create_symlink(dir / "picture.bmp", output);
        break;
    case AtOutput::CopyOfPicture:
        writeBytes(output, pictureBytes);
        break;
    }

    const picture::Bitmap base = flatPicture(32, 16);
    BatchRequest r;
    r.outFolder = folder.string();
    r.base = &base;
    r.jobs = 2;
    for (const QString& name : row.list)
        r.names << name;
    r.inputs = {*inputFile(InputFile::Role::Picture, (dir / "picture.bmp").string()),
                *inputFile(InputFile::Role::NamesList, (dir / "names.txt").string())};
    std::string message;
    try {
        EXPECT_EQ(runBatch(r), BatchOutcome::Done);
    } catch (const FileError& fault) {
        message = fault.what();
    }

    const std::string input = row.at == AtOutput::NamesListLink
                                  ? "名前リスト " + (dir / "names.txt").string()
                                  : "画像 " + (dir / "picture.bmp").string();
    EXPECT_EQ(message, row.refused ? "ファイル " + output.string() + " を作成できません。 " +
                                         input + " と同じファイルです。 "
                                   : "");
    EXPECT_EQ(readBytes(dir / "picture.bmp"), pictureBytes);
    EXPECT_EQ(readBytes(dir / "names.txt"), namesBytes);
    EXPECT_EQ(entriesOf(folder), row.entries);
    EXPECT_EQ(std::filesystem::is_symlink(output), false);
}

INSTANTIATE_TEST_SUITE_P(
    , OutputIsAnInput,
    testing::Values(
        InputOutputRow{"PictureFirstFile", AtOutput::PictureLink, {"A", "B"}, {"A.bmp"}, true},
        InputOutputRow{
            "PictureLaterFile", AtOutput::PictureLink, {"B", "A", "C"}, {"A.bmp", "B.bmp"}, true},
        InputOutputRow{"NamesListLaterFile",
                       AtOutput::NamesListLink,
                       {"B", "A", "C"},
                       {"A.bmp", "B.bmp"},
                       true},
        InputOutputRow{"SymbolicLinkToPictureReplaced",
                       AtOutput::SymbolicLinkToPicture,
                       {"B", "A", "C"},
                       {"A.bmp", "B.bmp", "C.bmp"},
                       false},
        InputOutputRow{"CopyOfPictureReplaced",
                       AtOutput::CopyOfPicture,
                       {"B", "A", "C"},
                       {"A.bmp", "B.bmp", "C.bmp"},
                       false}),
    [](const testing::TestParamInfo<InputOutputRow>& row) { return std::string(row.param.name); });

} // namespace
