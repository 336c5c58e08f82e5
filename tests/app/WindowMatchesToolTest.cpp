// The window writes the bytes pelvaro-batch writes for the same inputs, also on a
// scaled screen. Qt reads the screen settings when the application starts, so
// each such row runs this test program again in a child process.
#include "app/AppFixtures.h"
#include "batch/Messages.h"
#include "support/RunTool.h"
#include "support/TestData.h"

#include <QApplication>
#include <QLocale>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

using namespace pelvaro;
using pelvaro::test::entriesOf;
using pelvaro::test::patternBmp;
using pelvaro::test::readBytes;
using pelvaro::test::TempDir;
using pelvaro::test::WindowUnderTest;
using pelvaro::test::writeBytes;

namespace {

// Latin, Japanese, both on one line, and a tab (which Windows refuses in a
// file name: there an accented name instead).
#ifdef _WIN32
const QString kNames = QStringLiteral(u"Alice\n日本語の名前\nAliceさん 山田\nÉmile Zoë\n");
#else
const QString kNames = QStringLiteral(u"Alice\n日本語の名前\nAliceさん 山田\nA\tB\n");
#endif

// Settings that must not reach a file.
const char* const kOutsideSettings[] = {"LANG",
                                        "LANGUAGE",
                                        "LC_ALL",
                                        "LC_CTYPE",
                                        "FC_LANG",
                                        "QT_SCALE_FACTOR",
                                        "QT_FONT_DPI",
                                        "QT_SCREEN_SCALE_FACTORS",
                                        "QT_ENABLE_HIGHDPI_SCALING"};

// The environment without them, for a child run of this test program.
QProcessEnvironment plainEnvironment() {
    // Copies the whole environment of this process and takes out just the listed names, so
    // whatever else the child needs to start is kept. The row's own variables go in afterwards, in
    // the test, so a row may set a name that is removed here, such as LANG.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : kOutsideSettings)
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return environment;
}

QString text(const std::filesystem::path& path) {
    return QString::fromStdString(test::utf8Path(path));
}

// The tool, under no outside settings, writes `names` into `out`.
void runTool(const std::filesystem::path& picture, const std::filesystem::path& names,
             const std::filesystem::path& out, const char* format,
             const QStringList& fontArguments = {}) {
    test::ToolLaunch launch;
    launch.arguments = {"--image", text(picture), "--names",  text(names),
                        "--out",   text(out),     "--format", format};
    launch.arguments += fontArguments;
    launch.unset.assign(std::begin(kOutsideSettings), std::end(kOutsideSettings));
    launch.environment = {{"QT_QPA_PLATFORM", "offscreen"}};
    const test::ToolResult result = test::runTool(launch);
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
}

TEST(WindowMatchesTool, InThisProcess) {
    // The child rows check that their settings reached the window.
    std::printf("devicePixelRatio=%g locale=%s\n", qApp->devicePixelRatio(),
                QLocale::system().name().toUtf8().constData());
    struct Format {
        const char* button;
        const char* tool;
    };
    const Format formats[] = {
        {"rdbImageFormatBmp", "bmp"}, {"rdbImageFormatJpeg", "jpeg"}, {"rdbImageFormatPng", "png"}};
    TempDir dir;
    const QByteArray names = kNames.toUtf8();
    writeBytes(dir / "names.txt", std::vector<std::uint8_t>(names.begin(), names.end()));
    for (int depth : {24, 4}) {
        const std::string picture = "base" + std::to_string(depth) + ".bmp";
        writeBytes(dir / picture, patternBmp(140, 48, depth));
        for (const Format& format : formats) {
            SCOPED_TRACE(picture + " " + format.tool);
            const std::string stem = std::to_string(depth) + format.tool;
            std::filesystem::create_directory(dir / (stem + "-window"));
            std::filesystem::create_directory(dir / (stem + "-tool"));

            WindowUnderTest window;
            window.load((dir / picture).string());
            window.typeNames(kNames);
            window.makeImages(text(dir / (stem + "-window")), format.button);
            ASSERT_EQ(window.log.messages, std::vector<QString>{batch::kDone});
            runTool(dir / picture, dir / "names.txt", dir / (stem + "-tool"), format.tool);

            const std::vector<std::string> written = entriesOf(dir / (stem + "-tool"));
            ASSERT_EQ(written.size(), 4u);
            for (const std::string& name : written)
                EXPECT_TRUE(readBytes(dir / (stem + "-window") / test::pathOfUtf8(name)) ==
                            readBytes(dir / (stem + "-tool") / test::pathOfUtf8(name)))
                    << name << " differs";
        }
    }

    // Large bold text, where each face of the chain is drawn on its own.
    SCOPED_TRACE("bold at 96 pixels");
    writeBytes(dir / "wide.bmp", patternBmp(700, 130, 24));
    std::filesystem::create_directory(dir / "bold-window");
    std::filesystem::create_directory(dir / "bold-tool");
    WindowUnderTest window;
    window.load((dir / "wide.bmp").string());
    app::FontDialogState bold;
    bold.family = "Tahoma";
    bold.points = 72 * 96 / window.window.screenDpi();
    bold.bold = true;
    window.chooseFont(bold);
    ASSERT_EQ(window.window.textFont().pixelHeight, 96);
    window.typeNames(kNames);
    window.makeImages(text(dir / "bold-window"), "rdbImageFormatPng");
    ASSERT_EQ(window.log.messages, std::vector<QString>{batch::kDone});
    runTool(dir / "wide.bmp", dir / "names.txt", dir / "bold-tool", "png",
            {"--bold", "--height", "96"});
    const std::vector<std::string> written = entriesOf(dir / "bold-tool");
    ASSERT_EQ(written.size(), 4u);
    for (const std::string& name : written)
        EXPECT_TRUE(readBytes(dir / "bold-window" / test::pathOfUtf8(name)) ==
                    readBytes(dir / "bold-tool" / test::pathOfUtf8(name)))
            << name << " differs";
}

struct ScreenCase {
    const char* name;
    std::vector<std::pair<QString, QString>> variables;
    const char* shows; // what the child's window must report it ran under
};

// GoogleTest finds this function through the type's namespace and prints the row's name with a
// failure, in place of the raw bytes of the struct.
void PrintTo(const ScreenCase& row, std::ostream* out) {
    *out << row.name;
}

class WindowMatchesToolOn : public testing::TestWithParam<ScreenCase> {};

TEST_P(WindowMatchesToolOn, AScreenOfAnotherScale) {
    QProcessEnvironment environment = plainEnvironment();
    for (const auto& [name, value] : GetParam().variables)
        environment.insert(name, value);
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // The filter matches one full test name, so the child runs the comparison and not this
    // parameterised suite, which would start children again.
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_filter=WindowMatchesTool.InThisProcess"});
    child.closeWriteChannel();
    ASSERT_TRUE(child.waitForFinished(300000));
    const QString output = QString::fromUtf8(child.readAll());
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QString::fromLatin1(GetParam().shows))) << output.toStdString();
    // A filter that matches nothing also exits with 0, so the exit code alone would not show that
    // the comparison ran.
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
}

std::vector<ScreenCase> screenCases() {
    std::vector<ScreenCase> cases = {
        {"ScaleFactor", {{"QT_SCALE_FACTOR", "1.5"}}, "devicePixelRatio=1.5 "},
        // Qt turns a font resolution of 144 into a scale of 1.5.
        {"FontDpi", {{"QT_FONT_DPI", "144"}}, "devicePixelRatio=1.5 "},
    };
#ifndef _WIN32
    // Windows takes the locale from the user's settings, not from LANG.
    cases.push_back({"JapaneseLocale", {{"LANG", "ja_JP.UTF-8"}}, "locale=ja_JP"});
#endif
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Screens, WindowMatchesToolOn, testing::ValuesIn(screenCases()),
                         [](const testing::TestParamInfo<ScreenCase>& row) {
                             return std::string(row.param.name);
                         });

} // namespace
