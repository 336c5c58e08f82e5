/*
 * Runs lists of names through runBatch on a small picture in a temporary folder, then checks the
 * outcome, the files left behind and their bytes. The fixture's request() ties each run to its
 * folder, its picture and the worker count under test, and expected() encodes the same picture by
 * the plain path for comparison. Outcomes such as a missing folder or a cancel come back as return
 * values, while a file that cannot be created arrives as a FileError. The fixture is built anew
 * for each test and worker count, so no files carry over between them.
 */
#include "generate/Batch.h"
#include "generate/Encoder.h"
#include "generate/OutputFile.h"
#include "picture/Bmp.h"
#include "picture/Load.h"
#include "stamp/Stamp.h"
#include "support/TestData.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace pelvaro;
using namespace pelvaro::generate;
using pelvaro::test::readBytes;
using pelvaro::test::TempDir;
using pelvaro::test::writeBytes;

namespace {

picture::Bitmap smallPicture(int depth = 24) {
    picture::Bitmap picture(64, 40, depth);
    if (depth <= 8)
        picture.palette = {{255, 255, 255}, {0, 0, 0}};
    // Up to 8 bits every index is 0, the white palette entry. Deeper pictures get a gradient that
    // wraps at 256: the last byte, at y = 39 and i = 191, is 464 & 0xFF = 208.
    for (std::uint32_t y = 0; y < picture.height(); ++y)
        for (std::size_t i = 0; i < picture.stride(); ++i)
            picture.row(y)[i] = std::uint8_t(depth <= 8 ? 0 : (y * 7 + i) & 0xFF);
    return picture;
}

// Every case runs with one worker and with several: files must still appear in
// list order, and the first failure must stop the run at the same place.
class Batch : public testing::TestWithParam<int> {
protected:
    // The request points at the fixture's picture, so it must not outlive the test. No font is set
    // here; expected() uses a default TextFont, and the two have to stay in step or every byte
    // comparison fails.
    BatchRequest request(QStringList names, OutputFormat format = OutputFormat::Bmp) {
        BatchRequest r;
        r.outFolder = QString::fromStdString(dir.path().string());
        r.imageLoaded = true;
        r.base = &base;
        r.names = std::move(names);
        r.format = format;
        r.jobs = GetParam();
        return r;
    }
    // The file the plain path gives for `name`.
    std::vector<std::uint8_t> expected(const QString& name,
                                       OutputFormat format = OutputFormat::Bmp) {
        auto encoders = makePlainEncoders(base, stamp::TextFont{}, format);
        auto encoder = encoders->makeEncoder();
        std::vector<std::uint8_t> bytes;
        for (auto piece : encoder->encode(name))
            bytes.insert(bytes.end(), piece.begin(), piece.end());
        return bytes;
    }

    TempDir dir;
    picture::Bitmap base = smallPicture();
};

// The picture counts as not loaded throughout, so FolderNotFound for a missing path, an empty path
// and a plain file proves which check runs first. Only a real folder lets the run get as far as
// NoPicture.
TEST_P(Batch, FolderCheckComesBeforeThePictureCheck) {
    BatchRequest r = request({"A"});
    r.imageLoaded = false;
    r.outFolder = dir.path().string().c_str() + QStringLiteral("/missing");
    EXPECT_EQ(runBatch(r), BatchOutcome::FolderNotFound);
    r.outFolder.clear();
    EXPECT_EQ(runBatch(r), BatchOutcome::FolderNotFound);
    writeBytes(dir / "file", {1});
    r.outFolder = QString::fromStdString((dir / "file").string());
    EXPECT_EQ(runBatch(r), BatchOutcome::FolderNotFound);
    r.outFolder = QString::fromStdString(dir.path().string());
    EXPECT_EQ(runBatch(r), BatchOutcome::NoPicture);
    // None of the four runs wrote anything: only the file placed by the test is there.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"file"});
}

TEST_P(Batch, OneFilePerNonEmptyName) {
    EXPECT_EQ(runBatch(request({})), BatchOutcome::Done);
    EXPECT_TRUE(dir.entries().empty());

    // The empty name is skipped, but " A " is not trimmed: it gets a file of its own beside "A",
    // stamped with its spaces.
    EXPECT_EQ(runBatch(request({"A", "", "B", " A ", "日本"})), BatchOutcome::Done);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{" A .bmp", "A.bmp", "B.bmp", "日本.bmp"}));
    EXPECT_EQ(readBytes(dir / "A.bmp"), expected("A"));
    EXPECT_EQ(readBytes(dir / " A .bmp"), expected(" A "));
    EXPECT_EQ(readBytes(dir / "日本.bmp"), expected("日本"));

    // New files get the mode a plain create would give them.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat info {};
    ASSERT_EQ(::stat((dir / "A.bmp").c_str(), &info), 0);
    // With a umask of 022 this is 0644. The 07777 drops the file type bits that st_mode also
    // carries.
    EXPECT_EQ(info.st_mode & 07777, 0666u & ~mask);
}

// The name list hits the same path twice, over a file that was there before the run. Mode 0640
// differs from the 0644 that a new file gets under a umask of 022, so a file replaced without
// copying its mode would show.
TEST_P(Batch, LaterDuplicateOverwritesAndKeepsTheFileMode) {
    writeBytes(dir / "A.bmp", {1, 2, 3});
    ::chmod((dir / "A.bmp").c_str(), 0640);
    EXPECT_EQ(runBatch(request({"A", "A"})), BatchOutcome::Done);
    EXPECT_EQ(readBytes(dir / "A.bmp"), expected("A"));
    struct stat info {};
    ASSERT_EQ(::stat((dir / "A.bmp").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST_P(Batch, EachFormatWritesItsExtension) {
    for (OutputFormat format : {OutputFormat::Bmp, OutputFormat::Jpeg, OutputFormat::Png}) {
        const QString ext = extensionFor(format);
        SCOPED_TRACE(ext.toStdString());
        EXPECT_EQ(runBatch(request({"N"}, format)), BatchOutcome::Done);
        EXPECT_EQ(readBytes(dir / ("N" + ext.toStdString())), expected("N", format));
    }
}

// Every failing name stops the run there: earlier files stay, later names are
// not written, and no temporary file is left.
TEST_P(Batch, AFileThatCannotBeCreatedStopsTheRun) {
    writeBytes(dir / "locked.bmp", {9, 9});
    ::chmod((dir / "locked.bmp").c_str(), 0444);
    std::filesystem::create_directory(dir / "folder.bmp");

    struct Row {
        const char* name;
        QString failing;
    };
    // Each name fails for its own reason once the extension is added. 300 characters exceed the
    // 255-byte limit usual for a file name. A C string would end at the NUL, so that name must be
    // refused, not cut short to "a".
    const Row rows[] = {
        {"a missing subfolder", "missing/B"},
        {"a read-only file", "locked"},
        {"a folder in the way", "folder"},
        {"a name too long for the file system", QString(300, QLatin1Char('x'))},
        {"a NUL character", QStringLiteral("a") + QChar(0) + QStringLiteral("b")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Removed before each row so that finding first.bmp afterwards proves this row's run wrote
        // it, not an earlier one.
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

// A slash in a name acts as a path separator, and the folder it names has to exist already. The
// text stamped on the picture is still the whole "sub/A".
TEST_P(Batch, ANameMayWriteIntoAnExistingSubfolder) {
    std::filesystem::create_directory(dir / "sub");
    EXPECT_EQ(runBatch(request({"sub/A"})), BatchOutcome::Done);
    EXPECT_EQ(readBytes(dir / "sub" / "A.bmp"), expected("sub/A"));
}

// The callback gets the count of files written so far and stops the run by returning false: 1 < 2
// goes on after A, 2 < 2 ends it after B. The total is 4, not 5, as the empty name is not counted.
// With several workers, too, C and D must leave no file.
TEST_P(Batch, CancelStopsAfterTheCurrentFile) {
    qsizetype lastTotal = 0;
    const auto cancelAfterTwo = [&](qsizetype written, qsizetype total) {
        lastTotal = total;
        return written < 2;
    };
    EXPECT_EQ(runBatch(request({"A", "", "B", "C", "D"}), cancelAfterTwo), BatchOutcome::Cancelled);
    EXPECT_EQ(lastTotal, 4);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"A.bmp", "B.bmp"}));
}

INSTANTIATE_TEST_SUITE_P(Workers, Batch, testing::Values(1, 2, 4),
                         [](const testing::TestParamInfo<int>& row) {
                             return "Jobs" + std::to_string(row.param);
                         });

} // namespace
