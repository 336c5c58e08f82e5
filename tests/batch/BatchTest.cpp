#include "batch/Batch.h"
#include "batch/Pipeline.h"
#include "encode/Encoder.h"
#include "picture/Bmp.h"
#include "picture/Load.h"
#include "save/OutputFile.h"
#include "stamp/Stamp.h"
#include "support/MemoryLimit.h"
#include "support/QtPrinters.h"
#include "support/TestData.h"
#include "system/Error.h"

#include <array>
#include <atomic>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <numeric>
#include <stdexcept>
#include <variant>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace pelvaro;
using namespace pelvaro::batch;
using namespace pelvaro::encode;
using namespace pelvaro::save;
using pelvaro::test::readBytes;
using pelvaro::test::TempDir;
using pelvaro::test::writeBytes;

namespace {

// Gives a picture with fixed contents, so that two encodings of it can be compared. Up to 8 bits a
// pixel the bytes are zero, which keeps every index inside the two-colour palette. Above that,
// byte i of row y is (y * 7 + i) & 0xFF: row 1 starts with 7, and row 37 with 259 & 0xFF = 3.
picture::Bitmap smallPicture(int depth = 24) {
    picture::Bitmap picture(64, 40, depth);
    if (depth <= 8)
        picture.palette = {{255, 255, 255}, {0, 0, 0}};
    for (std::uint32_t y = 0; y < picture.height(); ++y)
        for (std::size_t i = 0; i < picture.stride(); ++i)
            picture.row(y)[i] = std::uint8_t(depth <= 8 ? 0 : (y * 7 + i) & 0xFF);
    return picture;
}

// Every case runs with one worker and with several: files must still appear in
// list order, and the first failure must stop the run at the same place.
// The system's own text for a name too long (errno's on POSIX, Windows' own there).
const std::string kNameTooLong =
    system::reasonText(system::errorOfKind(system::ErrorKind::NameTooLong));

// Every case runs with one worker and with several: files must still appear in
// list order, and the first failure must stop the run at the same place.
class Batch : public testing::TestWithParam<int> {
protected:
    BatchRequest request(QStringList names, OutputFormat format = OutputFormat::Bmp) {
        BatchRequest r;
        r.outFolder = dir.path().string();
        // The request holds a pointer to the fixture's picture, not a copy, so it is valid only as
        // long as the running test.
        r.base = &base;
        r.names = std::move(names);
        r.format = format;
        r.jobs = GetParam();
        return r;
    }
    // The file the plain path gives for `name`.
    std::vector<std::uint8_t> expected(const QString& name,
                                       OutputFormat format = OutputFormat::Bmp) {
        // The font is a default TextFont, and request() sets none. The comparisons therefore count
        // on a request without a font being drawn with these same defaults.
        auto encoders = makePlainEncoders(base, stamp::TextFont{}, format);
        auto encoder = encoders->makeWorker();
        std::vector<std::uint8_t> bytes;
        // A file comes as a series of spans. They are joined here while the encoder that returned
        // them is still alive.
        for (auto piece : encoder->encode(name))
            bytes.insert(bytes.end(), piece.begin(), piece.end());
        return bytes;
    }

    TempDir dir;
    picture::Bitmap base = smallPicture();
};

TEST_P(Batch, FolderCheckComesBeforeThePictureCheck) {
    BatchRequest r = request({"A"});
    // The picture stays missing while the folder is wrong in three ways: absent, empty text, and a
    // plain file. Each run has two reasons to fail, and FolderNotFound shows which is looked at
    // first. Only with a good folder does NoPicture come out.
    r.base = nullptr;
    r.outFolder = dir.path().string() + "/missing";
    EXPECT_EQ(runBatch(r), BatchOutcome::FolderNotFound);
    r.outFolder.clear();
    EXPECT_EQ(runBatch(r), BatchOutcome::FolderNotFound);
    writeBytes(dir / "file", {1});
    r.outFolder = (dir / "file").string();
    EXPECT_EQ(runBatch(r), BatchOutcome::FolderNotFound);
    r.outFolder = dir.path().string();
    EXPECT_EQ(runBatch(r), BatchOutcome::NoPicture);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"file"});
}

TEST_P(Batch, PreparingChecksAndCountsWithoutWriting) {
    // Of the five lines two are empty, which leaves A, B and A. The total is 3 because a repeated
    // name counts again, although both would end in the same file.
    const auto prepared = prepareBatch(request({"A", "", "B", "A", ""}));
    ASSERT_TRUE(std::holds_alternative<PreparedBatch>(prepared));
    EXPECT_EQ(std::get<PreparedBatch>(prepared).total(), 3);
    EXPECT_TRUE(dir.entries().empty());

    // prepareBatch returns either a batch ready to run or the outcome that refused it, so std::get
    // throws here if the request was accepted.
    BatchRequest noPicture = request({"A"});
    noPicture.base = nullptr;
    EXPECT_EQ(std::get<BatchOutcome>(prepareBatch(noPicture)), BatchOutcome::NoPicture);
}

// The fronts' steps: a failed check is the outcome and the front's own run is
// never asked; otherwise the front runs the prepared batch and its outcome stands.
TEST_P(Batch, PrepareAndRunHandsOnlyACheckedBatchToTheFront) {
    int asked = 0;
    const RunPrepared front = [&](const PreparedBatch& batch) {
        ++asked;
        EXPECT_EQ(batch.total(), 2);
        return BatchOutcome::Cancelled;
    };
    BatchRequest noFolder = request({"A", "B"});
    noFolder.outFolder = dir.path().string() + "/missing";
    EXPECT_EQ(prepareAndRun(noFolder, front), BatchOutcome::FolderNotFound);
    BatchRequest noPicture = request({"A", "B"});
    noPicture.base = nullptr;
    EXPECT_EQ(prepareAndRun(noPicture, front), BatchOutcome::NoPicture);
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(prepareAndRun(request({"A", "", "B"}), front), BatchOutcome::Cancelled);
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(dir.entries().empty());
}

// The run says it is preparing before anything is written, then counts the files.
TEST_P(Batch, ReportsTheSetUpThenEachFile) {
    const auto prepared = prepareBatch(request({"A", "", "B", "C"}));
    std::vector<std::pair<BatchStage, qsizetype>> reports;
    const auto record = [&](BatchStage stage, qsizetype written, qsizetype total) {
        // The total is already known during the set-up, so it must be 3 in the first report as
        // well.
        EXPECT_EQ(total, 3);
        if (stage == BatchStage::Preparing) {
            EXPECT_TRUE(dir.entries().empty());
        }
        // The set-up may report the same stage and count several times. Equal neighbours are
        // folded into one entry, so the test fixes the order of the reports and not how often the
        // set-up asks.
        if (reports.empty() || reports.back() != std::pair{stage, written})
            reports.emplace_back(stage, written);
        return true;
    };
    EXPECT_EQ(std::get<PreparedBatch>(prepared).run(record), BatchOutcome::Done);
    const std::vector<std::pair<BatchStage, qsizetype>> expected = {{BatchStage::Preparing, 0},
                                                                    {BatchStage::Writing, 1},
                                                                    {BatchStage::Writing, 2},
                                                                    {BatchStage::Writing, 3}};
    EXPECT_EQ(reports, expected);
}

// A stop at any of the set-up's questions, the last one included, writes nothing.
TEST_P(Batch, CancelDuringTheSetUpWritesNothing) {
    for (OutputFormat format : {OutputFormat::Bmp, OutputFormat::Jpeg, OutputFormat::Png}) {
        SCOPED_TRACE(extensionFor(format).toStdString());
        // A first run that agrees to everything counts the set-up's questions. The loop below then
        // makes one run for each of them and refuses at that question.
        int questions = 0;
        const auto count = [&](BatchStage stage, qsizetype, qsizetype) {
            questions += stage == BatchStage::Preparing;
            return true;
        };
        ASSERT_EQ(runBatch(request({"A", "B"}, format), count), BatchOutcome::Done);
        ASSERT_GE(questions, 2); // before the set-up and at its end
        // The counting run wrote its files. They must go, or the check for an empty folder below
        // would find them.
        for (const std::string& file : dir.entries())
            std::filesystem::remove(dir / file);

        for (int stopAt = 0; stopAt < questions; ++stopAt) {
            SCOPED_TRACE(stopAt);
            int asked = 0;
            const auto stopInSetUp = [&](BatchStage stage, qsizetype, qsizetype) {
                EXPECT_EQ(stage, BatchStage::Preparing);
                // Answers yes stopAt times and then no. With stopAt 1 the first question gets 0 <
                // 1, true, and the second 1 < 1, false. The last value, questions - 1, refuses the
                // final question before writing starts.
                return asked++ < stopAt;
            };
            EXPECT_EQ(runBatch(request({"A", "B"}, format), stopInSetUp), BatchOutcome::Cancelled);
            EXPECT_TRUE(dir.entries().empty());
        }
    }
}

TEST_P(Batch, OneFilePerNonEmptyName) {
    EXPECT_EQ(runBatch(request({})), BatchOutcome::Done);
    EXPECT_TRUE(dir.entries().empty());

    EXPECT_EQ(runBatch(request({"A", "", "B", " A ", "日本"})), BatchOutcome::Done);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{" A .bmp", "A.bmp", "B.bmp", "日本.bmp"}));
    EXPECT_EQ(readBytes(dir / "A.bmp"), expected("A"));
    EXPECT_EQ(readBytes(dir / " A .bmp"), expected(" A "));
    EXPECT_EQ(readBytes(dir / "日本.bmp"), expected("日本"));

#ifndef _WIN32
    // New files get the mode a plain create would give them.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat info {};
    ASSERT_EQ(::stat((dir / "A.bmp").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0666u & ~mask);
#endif
}

#ifndef _WIN32
// Windows has no file modes.
TEST_P(Batch, LaterDuplicateOverwritesAndKeepsTheFileMode) {
    writeBytes(dir / "A.bmp", {1, 2, 3});
    ::chmod((dir / "A.bmp").c_str(), 0640);
    EXPECT_EQ(runBatch(request({"A", "A"})), BatchOutcome::Done);
    EXPECT_EQ(readBytes(dir / "A.bmp"), expected("A"));
    struct stat info {};
    ASSERT_EQ(::stat((dir / "A.bmp").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}
#endif

TEST_P(Batch, EachFormatWritesItsExtension) {
    for (OutputFormat format : {OutputFormat::Bmp, OutputFormat::Jpeg, OutputFormat::Png}) {
        const QString ext = extensionFor(format);
        SCOPED_TRACE(ext.toStdString());
        EXPECT_EQ(runBatch(request({"N"}, format)), BatchOutcome::Done);
        // The extension includes its dot, so N becomes N.bmp for the first format.
        EXPECT_EQ(readBytes(dir / ("N" + ext.toStdString())), expected("N", format));
    }
}

// Every failing name stops the run there: earlier files stay, later names are
// not written, and no temporary file is left.
TEST_P(Batch, AFileThatCannotBeCreatedStopsTheRun) {
    writeBytes(dir / "locked.bmp", {9, 9});
    std::filesystem::permissions(dir / "locked.bmp", std::filesystem::perms::owner_read |
                                                         std::filesystem::perms::group_read |
                                                         std::filesystem::perms::others_read);
    std::filesystem::create_directory(dir / "folder.bmp");

    struct Row {
        const char* name;
        QString failing;
    };
    const Row rows[] = {
        {"a missing subfolder", "missing/B"},
        {"a read-only file", "locked"},
        {"a folder in the way", "folder"},
        {"a name too long for the file system", QString(300, QLatin1Char('x'))},
        {"a NUL character", QStringLiteral("a") + QChar(0) + QStringLiteral("b")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove(dir / "first.bmp");
        try {
            runBatch(request({"first", row.failing, "later"}));
            ADD_FAILURE() << "no error";
        } catch (const FileError& error) {
            const std::string text = error.what();
            EXPECT_NE(text.find("ファイル " + dir.path().string()), std::string::npos) << text;
            EXPECT_NE(text.find("を作成できません。"), std::string::npos) << text;
        }
        EXPECT_EQ(dir.entries(),
                  (std::vector<std::string>{"first.bmp", "folder.bmp", "locked.bmp"}));
    }
    EXPECT_EQ(readBytes(dir / "locked.bmp"), (std::vector<std::uint8_t>{9, 9}));
}

// Each file is told once it is in place, with its line as the user sees the
// list (empty lines counted); a file that failed, and the names after it, are not.
TEST_P(Batch, WrittenTellsEachFileInPlaceWithItsLine) {
    struct Told {
        int line;
        QString name;
        std::string path;
        std::vector<std::uint8_t> bytes, onDisk;
    };
    std::vector<Told> told;
    BatchRequest r = request({"", "A", "", "", "B", "missing/C", "D"});
    // Copies the pieces and reads the file during the call. Reading it after the run would not
    // show that the file was already in place when it was told.
    r.written = [&](int line, const QString& name, const std::string& path, FilePieces pieces) {
        std::vector<std::uint8_t> bytes;
        for (const auto piece : pieces)
            bytes.insert(bytes.end(), piece.begin(), piece.end());
        told.push_back({line, name, path, bytes, readBytes(path)});
    };
    // The folder "missing" does not exist, so the sixth line fails and D is not reached. The error
    // leaves runBatch after the two earlier files have been told.
    EXPECT_THROW(runBatch(r), FileError);

    const std::string folder = dir.path().string();
    ASSERT_EQ(told.size(), 2u);
    // Lines count from 1 and include the empty ones: A is the second entry of the list and B the
    // fifth.
    EXPECT_EQ(told[0].line, 2);
    EXPECT_EQ(told[0].name, "A");
    EXPECT_EQ(told[0].path, folder + "/A.bmp");
    EXPECT_EQ(told[1].line, 5);
    EXPECT_EQ(told[1].name, "B");
    EXPECT_EQ(told[1].path, folder + "/B.bmp");
    for (const Told& file : told) {
        SCOPED_TRACE(file.line);
        EXPECT_EQ(file.bytes, expected(file.name));
        EXPECT_EQ(file.onDisk, file.bytes);
    }
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"A.bmp", "B.bmp"}));
}

// A file name (name and extension) of 255 bytes is the most the file system
// takes; 255 UTF-16 units on Windows.
TEST_P(Batch, TheLongestFileNameIsWrittenAndOneByteMoreIsRefused) {
    struct Row {
        const char* what;
        QString name;
        bool written;
    };
    const Row rows[] = {
        {"251 ASCII bytes", QString(251, QLatin1Char('a')), true},
        {"252 ASCII bytes", QString(252, QLatin1Char('b')), false},
#ifdef _WIN32
        {"251 Japanese characters, 251 units", QString(251, QChar(0x65E5)), true},
        {"252 Japanese characters, 252 units", QString(252, QChar(0x672C)), false},
#else
        {"83 Japanese characters, 249 bytes", QString(83, QChar(0x65E5)), true},
        {"84 Japanese characters, 252 bytes", QString(84, QChar(0x672C)), false},
#endif
        {"a long folder name inside the name", QString(300, QLatin1Char('c')) + "/A", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Wine keeps names as UTF-8 on the host's file system, whose limit is 255
        // bytes: a long Japanese name that Windows takes fails there.
        if (test::underWine() && row.name.front().unicode() > 0x7F)
            continue;
        const std::string file = (row.name + ".bmp").toStdString();
        try {
            runBatch(request({row.name}));
            EXPECT_TRUE(row.written);
            EXPECT_EQ(readBytes(dir / file), expected(row.name));
            std::filesystem::remove(dir / file);
        } catch (const FileError& error) {
            EXPECT_FALSE(row.written);
            EXPECT_NE(std::string(error.what()).find(kNameTooLong), std::string::npos);
        }
        EXPECT_TRUE(dir.entries().empty());
    }
}

// A name of millions of characters is refused in its turn, and the message shows
// the start and the end of its path, not all of it.
TEST_P(Batch, AHugeNameIsRefusedInItsTurnWithAShortenedPath) {
    const QString huge = QStringLiteral("頭") + QString(3'000'000, QLatin1Char('x')) + "尾";
    try {
        runBatch(request({"first", huge, "later"}));
        ADD_FAILURE() << "no error";
    } catch (const FileError& error) {
        const std::string text = error.what();
        const std::string folder = dir.path().string() + "/";
        const std::string head = folder + "頭" + std::string(99 - folder.size(), 'x');
        EXPECT_EQ(text, "ファイル " + head + "…" + std::string(35, 'x') +
                            "尾.bmp を作成できません。 " + kNameTooLong + " ");
    }
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"first.bmp"});
}

TEST_P(Batch, ANameMayWriteIntoAnExistingSubfolder) {
    std::filesystem::create_directory(dir / "sub");
    EXPECT_EQ(runBatch(request({"sub/A"})), BatchOutcome::Done);
    EXPECT_EQ(readBytes(dir / "sub" / "A.bmp"), expected("sub/A"));
}

// The output folder is trusted once, when the run opens it: exchanging its path
// with a link to another folder between two files (as a user who owns the
// folder above can, against a run of root's) sends no file to the other folder,
// also not through a subfolder of the name.
#ifndef _WIN32
// Links exchanged with renameat2, and a process that has ended, are POSIX's.
TEST_P(Batch, AFolderExchangedMidRunKeepsTheFilesInTheFolderOpened) {
    const auto out = dir / "out";
    const auto other = dir / "other";
    const auto link = dir / "link";
    std::filesystem::create_directories(out / "sub");
    std::filesystem::create_directories(other / "sub");
    std::filesystem::create_directory_symlink(other, link);
    BatchRequest r = request({"A", "B", "sub/C", "./D"});
    r.outFolder = out.string();
    bool exchanged = false;
    r.written = [&](int, const QString&, const std::string&, FilePieces) {
        if (exchanged)
            return;
        exchanged = true;
        ASSERT_EQ(::syscall(SYS_renameat2, AT_FDCWD, out.c_str(), AT_FDCWD, link.c_str(),
                            RENAME_EXCHANGE),
                  0)
            << std::strerror(errno);
    };
    ASSERT_EQ(runBatch(r), BatchOutcome::Done);
    ASSERT_TRUE(exchanged);
    // The folder first opened is now at `link`.
    EXPECT_EQ(pelvaro::test::entriesOf(link),
              (std::vector<std::string>{"A.bmp", "B.bmp", "D.bmp", "sub"}));
    EXPECT_EQ(pelvaro::test::entriesOf(link / "sub"), std::vector<std::string>{"C.bmp"});
    EXPECT_EQ(pelvaro::test::entriesOf(other), std::vector<std::string>{"sub"});
    EXPECT_EQ(pelvaro::test::entriesOf(other / "sub"), std::vector<std::string>{});
}

// A process that has ended, for a leftover of a run that no longer runs.
pid_t endedProcess() {
    // The child leaves through _exit, which skips the exit handlers and buffered output it
    // inherited from the test program. Waiting for it matters: until then its process id would
    // still exist as a zombie. Afterwards the id names no process until the system gives it out
    // again.
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

std::string hostNameOfThisMachine() {
    // The buffer starts as zeros and its last byte is held back, so the text is terminated even if
    // the host name is cut. If the call fails, the result is empty and the caller skips its test.
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    return host;
}

// Leftovers of earlier runs are swept once per folder of a run, however the
// names spell the folder: a leftover that appears after the first file stays
// for the next run, instead of the folder being read again for every spelling.
TEST_P(Batch, TheFolderIsSweptOnceHoweverItsNamesSpellIt) {
    const std::string host = hostNameOfThisMachine();
    if (host.empty() ||
        host.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                               "0123456789.-") != std::string::npos)
        GTEST_SKIP() << "host name '" << host << "' is written escaped";
    const std::string leftover =
        ".pelvaro-" + host + "-" + std::to_string(endedProcess()) + "-0.tmp";
    BatchRequest r = request({"A", "./B", ".//C", "sub/../D"});
    std::filesystem::create_directory(dir / "sub");
    r.written = [&](int line, const QString&, const std::string&, FilePieces) {
        if (line == 1)
            writeBytes(dir / leftover, {1, 2, 3});
    };
    ASSERT_EQ(runBatch(r), BatchOutcome::Done);
    EXPECT_TRUE(std::filesystem::exists(dir / leftover));
    // The next run sweeps it.
    r.written = {};
    ASSERT_EQ(runBatch(r), BatchOutcome::Done);
    EXPECT_FALSE(std::filesystem::exists(dir / leftover));
}
#endif

TEST_P(Batch, CancelStopsAfterTheCurrentFile) {
    qsizetype lastTotal = 0;
    const auto cancelAfterTwo = [&](BatchStage stage, qsizetype written, qsizetype total) {
        lastTotal = total;
        // Says yes through the set-up and to the first file, then no when two are written. B is
        // therefore complete and C does not appear, even if another worker has encoded it already.
        // The total of 4 leaves out the empty line.
        return stage == BatchStage::Preparing || written < 2;
    };
    EXPECT_EQ(runBatch(request({"A", "", "B", "C", "D"}), cancelAfterTwo), BatchOutcome::Cancelled);
    EXPECT_EQ(lastTotal, 4);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"A.bmp", "B.bmp"}));
}

INSTANTIATE_TEST_SUITE_P(Workers, Batch, testing::Values(1, 2, 4),
                         [](const testing::TestParamInfo<int>& row) {
                             return "Jobs" + std::to_string(row.param);
                         });

// ---- the pipeline, with encoders that fail on purpose ----------------------------

// Encodes name i as the single byte i; the encoder for name `failAt` throws.
class FailingEncoders final : public EncoderSetup {
public:
    // The failure is kept as an exception_ptr so that a test can choose its type. It may be null
    // if failAt lies beyond the names used, because it is then not rethrown.
    FailingEncoders(std::size_t failAt, std::exception_ptr failure)
        : failAt_(failAt), failure_(std::move(failure)) {}

    std::unique_ptr<EncoderWorker> makeWorker() override {
        return std::make_unique<Encoder>(*this);
    }
    std::size_t workerBytes() const override { return 0; }
    std::atomic<std::size_t> encoded{0};

private:
    class Encoder final : public EncoderWorker {
    public:
        explicit Encoder(FailingEncoders& encoders) : encoders_(encoders) {}
        FilePieces encode(const QString& name) override {
            const std::size_t index = name.toULongLong();
            if (index == encoders_.failAt_)
                std::rethrow_exception(encoders_.failure_);
            ++encoders_.encoded;
            // The returned span points into the worker's own byte, which its next encode call
            // overwrites. The pipeline has to finish with one file before the same worker encodes
            // another.
            byte_[0] = std::uint8_t(index);
            piece_[0] = byte_;
            return piece_;
        }

    private:
        FailingEncoders& encoders_;
        std::array<std::uint8_t, 1> byte_{};
        std::array<std::span<const std::uint8_t>, 1> piece_;
    };
    const std::size_t failAt_;
    const std::exception_ptr failure_;
};

// Encodes name i as the single byte i; the first `failing` encoders made run
// out of memory on the first name they are given.
class ShortOfMemoryEncoders final : public EncoderSetup {
public:
    explicit ShortOfMemoryEncoders(int failing) : failing_(failing) {}

    std::unique_ptr<EncoderWorker> makeWorker() override {
        return std::make_unique<Encoder>(made_.fetch_add(1) < failing_);
    }
    std::size_t workerBytes() const override { return 0; }

private:
    class Encoder final : public EncoderWorker {
    public:
        explicit Encoder(bool fails) : fails_(fails) {}
        FilePieces encode(const QString& name) override {
            if (fails_)
                throw std::bad_alloc();
            byte_[0] = std::uint8_t(name.toULongLong());
            piece_[0] = byte_;
            return piece_;
        }

    private:
        const bool fails_;
        std::array<std::uint8_t, 1> byte_{};
        std::array<std::span<const std::uint8_t>, 1> piece_;
    };
    const int failing_;
    std::atomic<int> made_{0};
};

class PipelineFailure : public testing::TestWithParam<int> {};

// A worker that runs out of memory hands its name back and the others go on,
// down to one; only the last one's failure ends the run.
TEST_P(PipelineFailure, WorkersShortOfMemoryLeaveTheirNamesToTheOthers) {
    const int workers = GetParam();
    struct Row {
        const char* what;
        int failing;
        bool outOfMemory;
    };
    const Row rows[] = {
        {"none", 0, false},
        {"all but one", workers - 1, false},
        {"every one made", 1000, true},
    };
    constexpr std::size_t kCount = 40;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ShortOfMemoryEncoders encoders(row.failing);
        std::vector<std::size_t> written;
        const auto encode = [](EncoderWorker& encoder, std::size_t index) {
            return encoder.encode(QString::number(index));
        };
        const auto write = [&](std::size_t index, FilePieces pieces) {
            EXPECT_EQ(pieces.size(), 1u);
            EXPECT_EQ(pieces[0][0], std::uint8_t(index));
            written.push_back(index);
            return true;
        };
        bool outOfMemory = false;
        try {
            encodeInOrder(encoders, kCount, workers, encode, write);
        } catch (const std::bad_alloc&) {
            outOfMemory = true;
        }
        EXPECT_EQ(outOfMemory, row.outOfMemory);
        std::vector<std::size_t> expected(row.outOfMemory ? 0 : kCount);
        std::iota(expected.begin(), expected.end(), std::size_t(0));
        EXPECT_EQ(written, expected);
    }
}

TEST_P(PipelineFailure, AWorkersErrorReachesTheCallerAfterTheEarlierFiles) {
    struct Row {
        const char* what;
        std::size_t failAt;
        std::exception_ptr failure;
        bool outOfMemory;
    };
    // With 12 names, 0 and 11 are the two ends: a failure before anything is written, and one with
    // no name left after it.
    const Row rows[] = {
        {"the first name", 0, std::make_exception_ptr(std::runtime_error("broken")), false},
        {"a middle name", 5, std::make_exception_ptr(std::runtime_error("broken")), false},
        {"the last name", 11, std::make_exception_ptr(std::runtime_error("broken")), false},
        {"memory runs out", 7, std::make_exception_ptr(std::bad_alloc()), true},
    };
    constexpr std::size_t kCount = 12;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        FailingEncoders encoders(row.failAt, row.failure);
        std::vector<std::size_t> written;
        const auto encode = [](EncoderWorker& encoder, std::size_t index) {
            return encoder.encode(QString::number(index));
        };
        const auto write = [&](std::size_t index, FilePieces pieces) {
            EXPECT_EQ(pieces.size(), 1u);
            // Besides the order this checks the contents: a worker that was given a new name too
            // early would have changed the byte by now.
            EXPECT_EQ(pieces[0][0], std::uint8_t(index));
            written.push_back(index);
            return true;
        };
        // bad_alloc is not a runtime_error, so the two handlers show that the type of the error
        // reaches the caller unchanged, and not only the fact that something failed.
        try {
            encodeInOrder(encoders, kCount, GetParam(), encode, write);
            ADD_FAILURE() << "no error";
        } catch (const std::bad_alloc&) {
            EXPECT_TRUE(row.outOfMemory);
        } catch (const std::runtime_error& error) {
            EXPECT_FALSE(row.outOfMemory);
            EXPECT_STREQ(error.what(), "broken");
        }
        // The indices below failAt, in order: 0 to 4 for a failure at 5, and none for a failure at
        // 0. Names that other workers encoded beyond the failure must not be written.
        std::vector<std::size_t> before(row.failAt);
        std::iota(before.begin(), before.end(), std::size_t(0));
        EXPECT_EQ(written, before);
    }
}

TEST_P(PipelineFailure, AnErrorFromWritingEndsTheRunAtOnce) {
    // 1000 is beyond the 40 names used here, so no encoder throws and the error can come only from
    // the write callback.
    FailingEncoders encoders(1000, nullptr);
    std::size_t calls = 0;
    const auto encode = [](EncoderWorker& encoder, std::size_t index) {
        return encoder.encode(QString::number(index));
    };
    const auto write = [&](std::size_t index, FilePieces) {
        ++calls;
        if (index == 3)
            throw FileError(FileStep::Write, "full",
                            system::errorOfKind(system::ErrorKind::NoSpace));
        return true;
    };
    EXPECT_THROW(encodeInOrder(encoders, 40, GetParam(), encode, write), FileError);
    // Indices 0, 1, 2 and 3 make four calls, the last of which throws. A fifth would mean that
    // writing went on after the error.
    EXPECT_EQ(calls, 4u);
}

// Encodes name i as the single byte i; each encoder holds `bytes` of address
// space of its own while it lives, as a real one holds its band.
class HungryEncoders final : public EncoderSetup {
public:
    explicit HungryEncoders(std::size_t bytes) : bytes_(bytes) {}

    std::unique_ptr<EncoderWorker> makeWorker() override {
        return std::make_unique<Encoder>(bytes_);
    }
    std::size_t workerBytes() const override { return bytes_; }

private:
    class Encoder final : public EncoderWorker {
    public:
        // Left untouched: only the address space counts here.
        explicit Encoder(std::size_t bytes) : held_(new std::uint8_t[bytes]) {}
        FilePieces encode(const QString& name) override {
            byte_[0] = std::uint8_t(name.toULongLong());
            piece_[0] = byte_;
            return piece_;
        }

    private:
        std::unique_ptr<std::uint8_t[]> held_;
        std::array<std::uint8_t, 1> byte_{};
        std::array<std::span<const std::uint8_t>, 1> piece_;
    };
    const std::size_t bytes_;
};

TEST(WorkersThatFit, TakeNoMoreThanEitherRoomHolds) {
    const WorkerNeed need{100, 50}; // 150 of address space each, 100 in use
    struct Row {
        const char* what;
        int wanted;
        std::size_t addressSpace;
        std::size_t resident;
        int workers;
    };
    const Row rows[] = {
        {"no limit", 8, SIZE_MAX, SIZE_MAX, 8},
        {"address space for all", 8, 8 * 150, SIZE_MAX, 8},
        {"address space for one fewer", 8, 8 * 150 - 1, SIZE_MAX, 7},
        {"memory for three", 8, SIZE_MAX, 3 * 100, 3},
        {"memory for two", 8, SIZE_MAX, 3 * 100 - 1, 2},
        {"the tighter of the two", 8, 5 * 150, 4 * 100, 4},
        {"address space for one", 8, 150, SIZE_MAX, 1},
        {"room for none still runs one", 8, 149, 99, 1},
        {"no more than wanted", 3, SIZE_MAX, 100 * 100, 3},
        {"one wanted", 1, SIZE_MAX, SIZE_MAX, 1},
        {"none wanted still runs one", 0, SIZE_MAX, SIZE_MAX, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(workersThatFit(row.wanted, {row.addressSpace, row.resident}, need), row.workers);
    }
}

// Sixteen workers asked for under an address-space cap: the run takes as many
// as their encoders fit, down to one, and writes every file; only where not one
// encoder fits does memory run out.
TEST(PipelineMemory, WorkersFitTheAddressSpaceThereIs) {
    if (!test::kMemoryCanBeCapped)
        GTEST_SKIP() << "memory cannot be capped here (Windows, AddressSanitizer)";
    constexpr std::size_t kMiB = std::size_t(1) << 20;
    constexpr std::size_t kEncoder = 256 * kMiB;
    struct Row {
        const char* what;
        std::size_t room;
        std::string said;
    };
    const Row rows[] = {
        {"room for a few", 1200 * kMiB, ""},
        {"room for one", 400 * kMiB, ""},
        {"room for none", 200 * kMiB, test::kBadAlloc},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string said = test::inChildWithMemory(row.room, [] {
            HungryEncoders encoders(kEncoder);
            std::vector<std::size_t> written;
            written.reserve(64);
            const auto encode = [](EncoderWorker& encoder, std::size_t index) {
                return encoder.encode(QString::number(index));
            };
            const auto write = [&](std::size_t index, FilePieces pieces) {
                if (pieces.size() == 1 && pieces[0][0] == std::uint8_t(index))
                    written.push_back(index);
                return true;
            };
            encodeInOrder(encoders, 40, 16, encode, write);
            return written.size() == 40 ? std::string() : "files missing";
        });
        EXPECT_EQ(said, row.said);
    }
}

INSTANTIATE_TEST_SUITE_P(Workers, PipelineFailure, testing::Values(1, 2, 3, 8),
                         [](const testing::TestParamInfo<int>& row) {
                             return "Workers" + std::to_string(row.param);
                         });

} // namespace
