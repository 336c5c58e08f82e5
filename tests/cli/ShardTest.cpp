// Shards run through GNU parallel against a whole run of the same list.
#include "picture/Bmp.h"
#include "support/RunTool.h"
#include "support/TestData.h"

#include <gtest/gtest.h>
#include <map>

using namespace pelvaro;
using pelvaro::test::readBytes;
using pelvaro::test::TempDir;

namespace {

// Every file of `folder` by name, with its bytes.
std::map<std::string, std::vector<std::uint8_t>> filesIn(const std::filesystem::path& folder) {
    // The directory iterator gives entries in no fixed order. The map sorts them by name, so two
    // folders compare equal whenever their names and bytes do.
    std::map<std::string, std::vector<std::uint8_t>> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        files[entry.path().filename().string()] = readBytes(entry.path());
    return files;
}

TEST(Shards, ThreeShardsThroughParallelMakeTheWholeRun) {
    TempDir dir;
    picture::Bitmap base(64, 32, 24);
    // The bytes run from 120 to 219 and change along and down the picture: in row 0, byte 15 is
    // 120 + 105 % 100 = 125.
    for (std::uint32_t y = 0; y < base.height(); ++y)
        for (std::size_t i = 0; i < base.stride(); ++i)
            base.row(y)[i] = std::uint8_t(120 + (i * 7 + y) % 100);
    std::vector<std::uint8_t> bytes;
    picture::writeBmp(base, bytes);
    test::writeBytes(dir / "base.bmp", bytes);
    // Lines 1 and 12 write one file with different texts, as do 4 and 13: the
    // shards must agree with the whole run, which leaves the last line's bytes.
    const std::string names =
        "Alice\n\nBob\n山田\nCarol\n\n\nDave\nEve\n佐藤\nMallory\n./Alice\n.//山田\n";
    test::writeBytes(dir / "names.txt", std::vector<std::uint8_t>(names.begin(), names.end()));

    const QString image = QString::fromStdString((dir / "base.bmp").string());
    const QString list = QString::fromStdString((dir / "names.txt").string());
    const auto common = [&](const QString& out) {
        return QStringList{"--image", image, "--names", list, "--out", out, "--format", "png"};
    };

    std::filesystem::create_directory(dir / "whole");
    const test::ToolResult whole =
        test::runTool(common(QString::fromStdString((dir / "whole").string())));
    ASSERT_EQ(whole.exitCode, 0) << whole.err.toStdString();

    // The folder names must match what parallel makes of "shard{}" below: shard0, shard1 and
    // shard2.
    for (int k = 0; k < 3; ++k)
        std::filesystem::create_directory(dir / ("shard" + std::to_string(k)));
    test::ToolLaunch parallel;
    parallel.program = "parallel";
    parallel.programArguments = {"--will-cite", "--halt", "now,fail=1"};
    // parallel puts each value after ":::" in place of every {}, so the value 1 gives a run with
    // --out ending in shard1 and --shard 1/3.
    parallel.arguments = common(QString::fromStdString((dir / "shard").string()) + "{}") +
                         QStringList{"--shard", "{}/3", ":::", "0", "1", "2"};
    const test::ToolResult shards = test::runTool(parallel);
    ASSERT_EQ(shards.exitCode, 0) << shards.err.toStdString();

    const auto expected = filesIn(dir / "whole");
    ASSERT_EQ(expected.size(), 8u);
    std::map<std::string, std::vector<std::uint8_t>> merged;
    for (int k = 0; k < 3; ++k) {
        for (auto& [name, content] : filesIn(dir / ("shard" + std::to_string(k)))) {
            // Checked before the assignment, which would replace the earlier entry and hide a file
            // that two shards wrote with the same bytes.
            EXPECT_FALSE(merged.contains(name)) << name << " written by two shards";
            merged[name] = std::move(content);
        }
    }
    // Map equality covers names and contents, so a file that no shard wrote fails here too.
    EXPECT_EQ(merged, expected);
}

} // namespace
