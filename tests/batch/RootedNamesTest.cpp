// Names that begin with "/", written through a whole run: each lands inside the
// output folder, however it spells a place outside it.
#include "batch/Batch.h"
#include "save/OutputFile.h"
#include "support/TestData.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace pelvaro;
using pelvaro::test::readBytes;
using pelvaro::test::TempDir;

namespace {

namespace fs = std::filesystem;

picture::Bitmap smallPicture() {
    picture::Bitmap picture(48, 30, 24);
    for (std::uint32_t y = 0; y < picture.height(); ++y)
        for (std::size_t i = 0; i < picture.stride(); ++i)
            picture.row(y)[i] = std::uint8_t((y * 5 + i) & 0xFF);
    return picture;
}

class RootedName : public testing::TestWithParam<int> {
protected:
    void SetUp() override {
        fs::create_directory(out);
        fs::create_directory(outside);
    }
    // Runs `name` alone; the path the run told and the bytes it wrote there.
    std::string run(const QString& name, std::vector<std::uint8_t>& bytes) {
        batch::BatchRequest request;
        request.outFolder = out.string();
        request.base = &base;
        request.names = QStringList{name};
        request.jobs = GetParam();
        std::string told;
        request.written = [&](qsizetype, const QString&, const std::string& path,
                              save::FilePieces pieces) {
            told = path;
            for (const auto piece : pieces)
                bytes.insert(bytes.end(), piece.begin(), piece.end());
        };
        EXPECT_EQ(batch::runBatch(request), batch::BatchOutcome::Done) << name.toStdString();
        return told;
    }

    TempDir dir;
    const fs::path out = dir / "out";
    const fs::path outside = dir / "outside";
    const picture::Bitmap base = smallPicture();
};

TEST_P(RootedName, LandsInsideTheOutputFolder) {
    // The folder outside, spelt from the root, as the output folder holds it too.
    const std::string spelt = outside.string();
    fs::create_directories(out / fs::path(spelt).relative_path());
    struct Row {
        const char* what;
        QString name;
        fs::path inside; // where the file must be, in `out`
    };
    const Row rows[] = {
        {"one slash", "/A", "A.bmp"},
        {"two slashes", "//B", "B.bmp"},
#ifndef _WIN32
        // On Windows such a path has a drive or begins with "\\": it is refused (below).
        {"a path outside, from the root", QString::fromStdString(spelt + "/E"),
         fs::path(spelt).relative_path() / "E.bmp"},
#endif
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<std::uint8_t> bytes;
        const std::string told = run(row.name, bytes);
        EXPECT_TRUE(fs::equivalent(fs::path(told).parent_path(), (out / row.inside).parent_path()))
            << told;
        ASSERT_TRUE(fs::is_regular_file(out / row.inside));
        EXPECT_EQ(readBytes(out / row.inside), bytes);
    }
    EXPECT_TRUE(fs::is_empty(outside)) << "a file landed outside the output folder";
}

// Without those folders in the output folder the name is refused, and nothing
// is written where its spelling points.
TEST_P(RootedName, ToAFolderTheOutputFolderLacksIsRefused) {
    std::vector<std::string> names = {outside.string() + "/F"};
#ifdef _WIN32
    // Windows also spells a place outside from the root of the drive, and
    // relative to a drive's own current folder.
    names.push_back(outside.string().substr(2) + "\\G");
    names.push_back(outside.string().substr(0, 2) + "H");
#endif
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        batch::BatchRequest request;
        request.outFolder = out.string();
        request.base = &base;
        request.names = QStringList{QString::fromStdString(name)};
        request.jobs = GetParam();
        EXPECT_THROW(batch::runBatch(request), save::FileError);
        EXPECT_TRUE(fs::is_empty(outside)) << "a file landed outside the output folder";
        EXPECT_TRUE(fs::is_empty(out));
    }
}

INSTANTIATE_TEST_SUITE_P(, RootedName, testing::Values(1, 4),
                         [](const testing::TestParamInfo<int>& row) {
                             return std::to_string(row.param) + "Workers";
                         });

} // namespace
