// What the window asks of the platform before it starts: on Windows the
// windows platform with Qt's FreeType engine, unless a platform was chosen from
// outside, and the system's folder browser; elsewhere Qt's browser and the
// platform as it was chosen.
#include "app/Application.h"
#include "app/FolderBrowser.h"

#include <QByteArray>
#include <gtest/gtest.h>

namespace {

#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

TEST(Platform, TheFolderBrowserIsTheSystemsOnWindowsOnly) {
    EXPECT_EQ(pelvaro::app::hasSystemFolderBrowser(), kWindows);
}

struct PlatformRow {
    const char* what;
    const char* given;     // nullptr: none chosen
    const char* windows;   // what the window runs on there
    const char* elsewhere; // nullptr: still none chosen
};

class ChosenPlatform : public testing::TestWithParam<PlatformRow> {};

TEST_P(ChosenPlatform, IsKeptOrTheFreeTypeEngineAsked) {
    const QByteArray before = qgetenv("QT_QPA_PLATFORM");
    const bool hadOne = qEnvironmentVariableIsSet("QT_QPA_PLATFORM");
    if (GetParam().given)
        qputenv("QT_QPA_PLATFORM", GetParam().given);
    else
        qunsetenv("QT_QPA_PLATFORM");
    pelvaro::app::choosePlatform();
    const char* expected = kWindows ? GetParam().windows : GetParam().elsewhere;
    EXPECT_EQ(qEnvironmentVariableIsSet("QT_QPA_PLATFORM"), expected != nullptr);
    if (expected) {
        EXPECT_EQ(qgetenv("QT_QPA_PLATFORM"), QByteArray(expected));
    }
    if (hadOne)
        qputenv("QT_QPA_PLATFORM", before);
    else
        qunsetenv("QT_QPA_PLATFORM");
}

INSTANTIATE_TEST_SUITE_P(
    , ChosenPlatform,
    testing::Values(PlatformRow{"NoneChosen", nullptr, "windows:fontengine=freetype", nullptr},
                    PlatformRow{"TheWindowsPlatform", "windows", "windows:fontengine=freetype",
                                "windows"},
                    PlatformRow{"WindowsWithItsOwnOptions", "windows:darkmode=1",
                                "windows:darkmode=1", "windows:darkmode=1"},
                    PlatformRow{"AnotherPlatform", "offscreen", "offscreen", "offscreen"}),
    [](const testing::TestParamInfo<PlatformRow>& row) { return std::string(row.param.what); });

} // namespace
