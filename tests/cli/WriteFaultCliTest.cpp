// pelvaro-batch under a file-size limit (ulimit -f): a file that cannot be
// written whole ends the run with exit status 1 and the error box's text,
// keeps the files before it and an older file of its name, and writes none after.
#include "generate/Messages.h"
#include "generate/OutputFile.h"
#include "picture/Bmp.h"
#include "support/TestData.h"

#include <QProcess>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/resource.h>

using namespace pelvaro;
using pelvaro::test::readBytes;
using pelvaro::test::TempDir;
using pelvaro::test::writeBytes;

namespace {

using Bytes = std::vector<std::uint8_t>;

struct ToolRun {
    int exitCode;
    QString err;
};

// Runs the tool with the file-size limit `limit` (0: none).
ToolRun runWithFileSizeLimit(const QStringList& arguments, rlim_t limit) {
    QProcess process;
    if (limit > 0)
        process.setChildProcessModifier([limit] {
            rlimit lowered{};
            ::getrlimit(RLIMIT_FSIZE, &lowered);
            lowered.rlim_cur = limit;
            ::setrlimit(RLIMIT_FSIZE, &lowered);
        });
    process.start(QStringLiteral(PELVARO_BATCH_PATH), arguments);
    process.closeWriteChannel();
    process.waitForFinished(120000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardError())};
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

        const ToolRun run = runWithFileSizeLimit(arguments(out, jobs), (small + large) / 2);
        const std::string failingPath = (dir / out / (inked + ".png")).string();
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.err, generate::errorBoxText(QString::fromStdString(
                               generate::writeErrorText(failingPath, EFBIG))) +
                               "\n");
        EXPECT_TRUE(run.err.contains(QString::fromStdString(failingPath)));
        EXPECT_TRUE(run.err.contains(QString::fromUtf8(std::strerror(EFBIG))));

        std::vector<std::string> entries;
        for (const auto& entry : std::filesystem::directory_iterator(dir / out))
            entries.push_back(entry.path().filename().string());
        std::sort(entries.begin(), entries.end());
        EXPECT_EQ(entries, (std::vector<std::string>{inked + ".png", "i.png", "l.png"}));
        EXPECT_EQ(readBytes(dir / out / "i.png"), first);
        EXPECT_EQ(readBytes(dir / out / "l.png"), second);
        EXPECT_EQ(readBytes(dir / out / (inked + ".png")), older);
    }
}

} // namespace
