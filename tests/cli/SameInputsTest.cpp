// pelvaro-batch writes the same bytes whatever the locale, the screen's scale, the
// font resolution or the number of workers.
#include "picture/Bitmap.h"
#include "picture/Bmp.h"
#include "support/RunTool.h"
#include "support/TestData.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

using namespace pelvaro;
using pelvaro::test::readBytes;
using pelvaro::test::TempDir;
using pelvaro::test::writeBytes;

namespace {

// Latin, Japanese, both on one line, a tab, and a character no face draws.
const char kNames[] = "Alice\n日本語の名前\nAliceさん 山田\nA\tB\nx\uE000y\n";

// Each format is run with each entry of kFonts, in every environment.
const char* const kFormats[] = {"bmp", "jpeg", "png"};

// name goes into the failure trace and, joined with the format, into the key under which plain()
// keeps its result, so it must be unique.
struct FontCase {
    const char* name;
    QStringList arguments;
};
const FontCase kFonts[] = {
    {"default", {}},
    {"missing face, bold, underlined",
     {"--font", "No Such Face", "--height", "21", "--bold", "--underline", "--color", "2040a0"}},
};

// Settings that must not reach a file; the plain run has none of them.
const char* const kOutsideSettings[] = {"LANG",
                                        "LANGUAGE",
                                        "LC_ALL",
                                        "LC_CTYPE",
                                        "LC_MESSAGES",
                                        "FC_LANG",
                                        "QT_SCALE_FACTOR",
                                        "QT_FONT_DPI",
                                        "QT_SCREEN_SCALE_FACTORS",
                                        "QT_ENABLE_HIGHDPI_SCALING"};

// variables and arguments are what a case adds to the plain run; neither may change a byte of the
// output.
struct EnvironmentCase {
    // Also the last part of the test name, where googletest accepts only letters, digits and
    // underscores, and no duplicates.
    const char* name;
    std::vector<std::pair<QString, QString>> variables;
    QStringList arguments;
    bool onX = false; // on the xcb platform, under a virtual X server at 144 dots per inch
};

// googletest finds this through the namespace of its argument, so it must stay beside
// EnvironmentCase. Without it a failure would print the struct as raw bytes.
void PrintTo(const EnvironmentCase& row, std::ostream* out) {
    *out << row.name;
}

using Files = std::map<std::string, std::vector<std::uint8_t>>;

// The input folder and the plain results are static, so all cases share them. Two fonts and three
// formats make 6 plain runs, done once for all cases when they run in one process.
class SameInputs : public testing::TestWithParam<EnvironmentCase> {
protected:
    static void SetUpTestSuite() {
        folder_ = new TempDir;
        picture::Bitmap base(140, 48, 24);
        for (std::uint32_t y = 0; y < base.height(); ++y)
            for (std::uint32_t x = 0; x < base.width(); ++x) {
                // Three bytes for each pixel, in ranges that fit a byte: 180 to 249, 200 to 249
                // and 191 to 230.
                std::uint8_t* p = base.row(y) + 3 * x;
                p[0] = std::uint8_t(180 + (x * 3) % 70);
                p[1] = std::uint8_t(200 + (y * 5) % 50);
                p[2] = std::uint8_t(230 - (x + y) % 40);
            }
        std::vector<std::uint8_t> bytes;
        picture::writeBmp(base, bytes);
        writeBytes(*folder_ / "base.bmp", bytes);
        // The size without the closing NUL of the literal, which would otherwise be read as one
        // more line.
        writeBytes(*folder_ / "names.txt",
                   std::vector<std::uint8_t>(kNames, kNames + sizeof kNames - 1));
    }
    static void TearDownTestSuite() {
        delete folder_;
        folder_ = nullptr;
        plain_.clear();
    }

    // Runs the tool into a fresh folder and returns what it wrote.
    static Files run(const QStringList& extra,
                     const std::vector<std::pair<QString, QString>>& variables, bool onX = false) {
        test::ToolLaunch launch;
        // Removed for the plain run too, so the settings of the machine that runs the tests cannot
        // reach either side. A case sets some of these again, which relies on environment being
        // applied after unset.
        for (const char* name : kOutsideSettings)
            launch.unset.push_back(name);
        launch.environment.push_back({"QT_QPA_PLATFORM", "offscreen"});
        for (const auto& [name, value] : variables)
            launch.environment.push_back({name.toStdString(), value.toStdString()});

        TempDir out;
        launch.arguments = {"--image", QString::fromStdString((*folder_ / "base.bmp").string()),
                            "--names", QString::fromStdString((*folder_ / "names.txt").string()),
                            "--out",   QString::fromStdString(out.path().string())};
        launch.arguments += extra;
        if (onX) {
            // This is the second entry for the same variable and has to win over offscreen. With
            // -a, xvfb-run looks for a free display number, so parallel runs do not collide.
            launch.environment.push_back({"QT_QPA_PLATFORM", "xcb"});
            launch.program = "xvfb-run";
            launch.programArguments = {"-a", "-s", "-screen 0 1024x768x24 -dpi 144"};
        }
        const test::ToolResult result = test::runTool(launch);
        // EXPECT and not ASSERT, which cannot be used in a function that returns a value. After a
        // failure the size checks of the caller stop the test.
        EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
        Files files;
        // Read into memory now, because the folder goes away with out.
        for (const std::string& name : out.entries())
            files[name] = readBytes(out / name);
        return files;
    }

    // The key must stand for the arguments: once it is stored, later calls ignore them. The
    // reference stays valid while more results are added, as std::map does not move its elements.
    static const Files& plain(const std::string& key, const QStringList& arguments) {
        auto found = plain_.find(key);
        if (found == plain_.end())
            found = plain_.emplace(key, run(arguments, {})).first;
        return found->second;
    }

    static TempDir* folder_;
    static std::map<std::string, Files> plain_;
};

TempDir* SameInputs::folder_ = nullptr;
std::map<std::string, Files> SameInputs::plain_;

TEST_P(SameInputs, WriteTheBytesOfThePlainRun) {
    const EnvironmentCase& row = GetParam();
    for (const FontCase& font : kFonts) {
        for (const char* format : kFormats) {
            SCOPED_TRACE(std::string(font.name) + ", " + format);
            const QStringList arguments = QStringList{"--format", format} + font.arguments;
            const Files& expected = plain(std::string(font.name) + format, arguments);
            // One file for each of the five lines of kNames. An empty plain run would otherwise
            // agree with anything.
            ASSERT_EQ(expected.size(), 5u);
            const Files actual = run(arguments + row.arguments, row.variables, row.onX);
            // Equal counts, together with every expected name being found below, mean that no
            // extra file was written.
            ASSERT_EQ(actual.size(), expected.size());
            for (const auto& [name, bytes] : expected) {
                const auto other = actual.find(name);
                ASSERT_NE(other, actual.end()) << name;
                // Compared inside EXPECT_TRUE so that a difference prints the file name and not
                // thousands of bytes.
                EXPECT_TRUE(other->second == bytes) << name << " differs";
            }
        }
    }
}

// The job cases are compared with a plain run that leaves --jobs at its default.
INSTANTIATE_TEST_SUITE_P(
    Environments, SameInputs,
    testing::Values(EnvironmentCase{"CUtf8", {{"LANG", "C.UTF-8"}}, {}},
                    EnvironmentCase{"JapaneseLang", {{"LANG", "ja_JP.UTF-8"}}, {}},
                    EnvironmentCase{
                        "JapaneseEverywhere",
                        {{"LC_ALL", "ja_JP.UTF-8"}, {"LANGUAGE", "ja"}, {"FC_LANG", "ja"}},
                        {}},
                    EnvironmentCase{"ScaleFactor", {{"QT_SCALE_FACTOR", "1.5"}}, {}},
                    EnvironmentCase{"FontDpi", {{"QT_FONT_DPI", "144"}}, {}},
                    EnvironmentCase{"OneJob", {}, {"--jobs", "1"}},
                    EnvironmentCase{"TwoJobs", {}, {"--jobs", "2"}},
                    EnvironmentCase{"XcbPlatform", {}, {}, true}),
    [](const testing::TestParamInfo<EnvironmentCase>& row) { return std::string(row.param.name); });

} // namespace
