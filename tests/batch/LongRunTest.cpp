// A long run: ten thousand names, with duplicates, empty lines and Japanese,
// from a small picture. Every file must be there and decode, no temporary file
// may stay behind, and memory must not grow with the count of names.
#include "batch/Batch.h"
#include "picture/Bmp.h"
#include "picture/PictureError.h"
#include "picture/Png.h"
#include "support/TestData.h"

#include <QString>
#include <chrono>
#include <cstdio>
#include <gtest/gtest.h>
#include <malloc.h>
#include <set>
#include <sys/resource.h>

using namespace pelvaro;
using namespace pelvaro::batch;
using pelvaro::test::readBytes;
using pelvaro::test::TempDir;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kHeapIsMeasurable = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kHeapIsMeasurable = false;
#else
constexpr bool kHeapIsMeasurable = true;
#endif
#else
constexpr bool kHeapIsMeasurable = true;
#endif

// Line i of a names list of `count` lines: every 50th is empty, every 7th
// repeats an earlier name, every 3rd is Japanese.
QString nameForLine(int i) {
    if (i % 50 == 49)
        return {};
    const int n = i % 7 == 6 ? i / 2 : i;
    if (n % 3 == 0)
        return QStringLiteral("名前%1 さん").arg(n);
    return QStringLiteral("name %1").arg(n);
}

QStringList namesList(int count) {
    QStringList names;
    for (int i = 0; i < count; ++i)
        names << nameForLine(i);
    return names;
}

picture::Bitmap smallPicture() {
    picture::Bitmap picture(64, 48, 24);
    for (std::uint32_t y = 0; y < picture.height(); ++y)
        for (std::size_t i = 0; i < picture.stride(); ++i)
            picture.row(y)[i] = std::uint8_t((y * 5 + i * 3) & 0xFF);
    return picture;
}

struct Usage {
    double seconds;
    long peakRssKb;           // the process's peak so far
    std::size_t heapUsed = 0; // bytes malloc hands out once the run is over
};

std::size_t heapInUse() {
    return ::mallinfo2().uordblks;
}

class LongRun : public testing::TestWithParam<OutputFormat> {
protected:
    // Runs `count` lines into a fresh folder and checks every file.
    Usage runAndCheck(int count) {
        const QStringList names = namesList(count);
        TempDir dir;
        BatchRequest request;
        request.outFolder = dir.path().string();
        request.base = &base;
        request.names = names;
        request.format = GetParam();
        request.jobs = 2;

        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(runBatch(request), BatchOutcome::Done);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        const Usage measured{took.count(), usage.ru_maxrss};

        // Each distinct non-empty name once; nothing else, so no temporary file.
        const std::string ext = extensionFor(GetParam()).toStdString();
        std::set<std::string> expected;
        for (const QString& name : names)
            if (!name.isEmpty())
                expected.insert(name.toStdString() + ext);
        const std::vector<std::string> entries = dir.entries();
        EXPECT_EQ(std::set<std::string>(entries.begin(), entries.end()), expected);
        for (const std::string& file : expected) {
            SCOPED_TRACE(file);
            const std::vector<std::uint8_t> bytes = readBytes(dir / file);
            try {
                const picture::Bitmap decoded = GetParam() == OutputFormat::Png
                                                    ? picture::readPng(bytes)
                                                    : picture::readBmp(bytes);
                EXPECT_EQ(decoded.width(), base.width());
                EXPECT_EQ(decoded.height(), base.height());
            } catch (const picture::PictureError& error) {
                ADD_FAILURE() << error.what();
            }
        }
        return measured;
    }

    picture::Bitmap base = smallPicture();
};

TEST_P(LongRun, TenThousandNamesWriteEveryFileWithoutGrowingMemory) {
    if (!kHeapIsMeasurable) {
        // AddressSanitizer keeps freed memory in quarantine, so only the files
        // are checked; LeakSanitizer looks for leaks at exit.
        runAndCheck(10000);
        return;
    }
    // The heap is measured once the names list and the folder are gone.
    Usage shortRun = runAndCheck(2000);
    shortRun.heapUsed = heapInUse();
    Usage longRun = runAndCheck(10000);
    longRun.heapUsed = heapInUse();
    std::printf("%s: 2,000 lines %.2f s, peak RSS %ld KiB; 10,000 lines %.2f s, peak RSS %ld "
                "KiB; heap in use %zu then %zu bytes\n",
                extensionFor(GetParam()).toStdString().c_str(), shortRun.seconds,
                shortRun.peakRssKb, longRun.seconds, longRun.peakRssKb, shortRun.heapUsed,
                longRun.heapUsed);
    // Five times the names may not cost more than a few megabytes: the run
    // keeps nothing per name.
    EXPECT_LT(longRun.peakRssKb, shortRun.peakRssKb + 16 * 1024);
    EXPECT_LT(longRun.heapUsed, shortRun.heapUsed + 256 * 1024);
}

INSTANTIATE_TEST_SUITE_P(, LongRun, testing::Values(OutputFormat::Bmp, OutputFormat::Png),
                         [](const testing::TestParamInfo<OutputFormat>& row) {
                             return extensionFor(row.param).mid(1).toUpper().toStdString();
                         });

} // namespace
