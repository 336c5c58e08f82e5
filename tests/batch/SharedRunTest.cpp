// Whole runs on file systems that clone (XFS with reflink, btrfs): every file is
// the same bytes as a run that does not share, shares the picture's unchanged
// blocks with the others, costs about its band in disk space, and no template
// file is left however the run ends. File systems that refuse to clone give
// the same bytes.
#include "batch/Batch.h"
#include "encode/BandStamper.h"
#include "save/OutputFile.h"
#include "support/LoopMount.h"
#include "support/Pictures.h"
#include "support/TestData.h"

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <unistd.h>

using namespace pelvaro;
using namespace pelvaro::batch;
using namespace pelvaro::encode;
using namespace pelvaro::save;
using pelvaro::test::FileSystemKind;
using pelvaro::test::fileSystemName;
using pelvaro::test::LoopMount;
using pelvaro::test::readBytes;
using pelvaro::test::sharedBytes;
using pelvaro::test::TempDir;
using pelvaro::test::temporaryFilesIn;

namespace {

using Bytes = std::vector<std::uint8_t>;

struct FormatCase {
    const char* name;
    OutputFormat format;
    int depth;
    const char* extension;
};

const FormatCase kFormats[] = {
    {"BMP_24bit", OutputFormat::Bmp, 24, ".bmp"},
    {"BMP_8bit", OutputFormat::Bmp, 8, ".bmp"},
    {"PNG_24bit", OutputFormat::Png, 24, ".png"},
    {"PNG_4bit", OutputFormat::Png, 4, ".png"},
};

const QStringList kNames{"Alice", "Bob", "日本語", "Carol", "Dave", "Eve"};

// A picture of noise, so no file compresses to a few blocks: 1200 x 900.
class SharedRun : public testing::TestWithParam<std::tuple<FileSystemKind, FormatCase>> {
protected:
    void SetUp() override {
        mount_ = std::make_unique<LoopMount>(std::get<0>(GetParam()), 320 << 20);
        if (!mount_->mounted())
            GTEST_SKIP() << mount_->whyNot();
        base_ = test::noisyPicture(1200, 900, format().depth);
        font_.color = {250, 20, 40};
    }

    const FormatCase& format() const { return std::get<1>(GetParam()); }

    BatchRequest request(const std::string& folder, QStringList names, bool share = true) const {
        BatchRequest r;
        r.outFolder = folder;
        r.base = &base_;
        r.names = std::move(names);
        r.format = format().format;
        r.font = font_;
        r.jobs = 2;
        r.shareBlocks = share;
        return r;
    }

    std::string file(const std::string& folder, const QString& name) const {
        return folder + "/" + name.toStdString() + format().extension;
    }

    // The files of a run that shares nothing, in a folder of the build's file system.
    std::vector<Bytes> unsharedFiles(const QStringList& names) const {
        EXPECT_EQ(runBatch(request(reference_.path().string(), names, false)), BatchOutcome::Done);
        std::vector<Bytes> files;
        for (const QString& name : names)
            files.push_back(readBytes(file(reference_.path().string(), name)));
        return files;
    }

    std::unique_ptr<LoopMount> mount_;
    picture::Bitmap base_{1, 1, 24};
    stamp::TextFont font_;
    TempDir reference_;
};

TEST_P(SharedRun, FilesAreThoseOfAnUnsharedRunAndCostAboutTheirBands) {
    const std::vector<Bytes> expected = unsharedFiles(kNames);
    const std::string folder = mount_->folder();
    const std::uint64_t before = mount_->usedBytes();
    ASSERT_EQ(runBatch(request(folder, kNames)), BatchOutcome::Done);
    const std::uint64_t grown = mount_->usedBytes() - before;

    const std::uint64_t size = expected[0].size();
    // What a name changes: the band's rows, a little more when compressed.
    const std::uint64_t band =
        std::uint64_t(BandStamper::rowsFor(base_, font_)) * (base_.stride() + base_.stride() / 16);
    ASSERT_LT(band * 4, size);
    for (qsizetype k = 0; k < kNames.size(); ++k) {
        const std::string path = file(folder, kNames[k]);
        EXPECT_EQ(readBytes(path), expected[std::size_t(k)]) << path;
        EXPECT_GE(sharedBytes(path), size - band - 3 * 4096) << path;
    }
    // One copy of what the files share, then per file its band and its edge blocks;
    // 1 MB for the file system's own records.
    EXPECT_LE(grown, size + kNames.size() * (band + 3 * 4096) + (1 << 20))
        << "grew by " << grown << " bytes, one file is " << size;
    EXPECT_TRUE(temporaryFilesIn(folder).empty());
}

TEST_P(SharedRun, WritingIntoOneFileChangesNoOther) {
    const QStringList names{"Alice", "Bob", "Carol"};
    const std::vector<Bytes> expected = unsharedFiles(names);
    const std::string folder = mount_->folder();
    ASSERT_EQ(runBatch(request(folder, names)), BatchOutcome::Done);

    const Bytes scribble(3 * 4096, 0xAA);
    const std::size_t at = expected[0].size() / 2;
    const int fd = ::open(file(folder, "Alice").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, scribble.data(), scribble.size(), off_t(at)), ssize_t(scribble.size()));
    ASSERT_EQ(::fsync(fd), 0);
    ::close(fd);

    Bytes first = expected[0];
    std::copy(scribble.begin(), scribble.end(), first.begin() + std::ptrdiff_t(at));
    EXPECT_EQ(readBytes(file(folder, "Alice")), first);
    EXPECT_EQ(readBytes(file(folder, "Bob")), expected[1]);
    EXPECT_EQ(readBytes(file(folder, "Carol")), expected[2]);
}

// The template is there while the run writes, and gone once it is over.
TEST_P(SharedRun, TemplateIsGoneAfterACompletedFailedOrCancelledRun) {
    struct Row {
        const char* what;
        QStringList names;
        qsizetype stopAfter; // files written before the stop, or -1
        BatchOutcome outcome;
        bool throws;
    };
    const Row rows[] = {
        {"completed", {"A", "B", "C"}, -1, BatchOutcome::Done, false},
        {"failed on a name in a missing subfolder",
         {"A", "B", "missing/C", "D"},
         -1,
         BatchOutcome::Done,
         true},
        {"cancelled", {"A", "B", "C", "D"}, 2, BatchOutcome::Cancelled, false},
    };
    const std::string folder = mount_->folder();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        bool templateSeen = false;
        const auto progress = [&](BatchStage stage, qsizetype written, qsizetype) {
            if (stage == BatchStage::Writing && written > 0)
                templateSeen = templateSeen || !temporaryFilesIn(folder).empty();
            return row.stopAfter < 0 || written < row.stopAfter;
        };
        try {
            EXPECT_EQ(runBatch(request(folder, row.names), progress), row.outcome);
            EXPECT_FALSE(row.throws);
        } catch (const FileError&) {
            EXPECT_TRUE(row.throws);
        }
        EXPECT_TRUE(templateSeen);
        EXPECT_TRUE(temporaryFilesIn(folder).empty());
        EXPECT_TRUE(std::filesystem::exists(file(folder, "B")));
    }
}

INSTANTIATE_TEST_SUITE_P(, SharedRun,
                         testing::Combine(testing::Values(FileSystemKind::Xfs,
                                                          FileSystemKind::Btrfs),
                                          testing::ValuesIn(kFormats)),
                         [](const auto& row) {
                             return fileSystemName(std::get<0>(row.param)) + "_" +
                                    std::get<1>(row.param).name;
                         });

// File systems that cannot clone: the same bytes, found out on the first file,
// and no template left.
class SharedRunRefused : public SharedRun {};

TEST_P(SharedRunRefused, FilesAreThoseOfAnUnsharedRun) {
    const std::vector<Bytes> expected = unsharedFiles(kNames);
    const std::string folder = mount_->folder();
    ASSERT_EQ(runBatch(request(folder, kNames)), BatchOutcome::Done);
    for (qsizetype k = 0; k < kNames.size(); ++k)
        EXPECT_EQ(readBytes(file(folder, kNames[k])), expected[std::size_t(k)]);
    EXPECT_TRUE(temporaryFilesIn(folder).empty());
}

INSTANTIATE_TEST_SUITE_P(, SharedRunRefused,
                         testing::Combine(testing::Values(FileSystemKind::Tmpfs,
                                                          FileSystemKind::Ext4),
                                          testing::ValuesIn(kFormats)),
                         [](const auto& row) {
                             return fileSystemName(std::get<0>(row.param)) + "_" +
                                    std::get<1>(row.param).name;
                         });

} // namespace
