// Windows spells a place outside an open folder in more ways than POSIX: from
// a root, from a drive, and a colon that names a stream of another file. A name
// in an open folder stays in it; a whole path from the current folder keeps
// its drive.
#include "support/RowNames.h"
#include "support/TestData.h"
#include "system/Files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace pelvaro::system;
using pelvaro::test::TempDir;
using pelvaro::test::utf8Path;

struct NameRow {
    const char* what;
    std::string name; // in the open folder `inside`
    ErrorKind error;  // None: made there
};

class NameInAFolder : public testing::TestWithParam<NameRow> {};

TEST_P(NameInAFolder, StaysInItOrIsRefused) {
    TempDir dir;
    std::filesystem::create_directory(dir / "inside");
    SystemError error;
    const Folder inside = openFolder(currentFolder(), utf8Path(dir / "inside"), error);
    ASSERT_FALSE(error) << reasonText(error);
    const std::string outside = utf8Path(dir.path());
    std::string name = GetParam().name;
    // "@" stands for the temporary folder's own path, outside `inside`.
    if (const auto at = name.find('@'); at != std::string::npos)
        name.replace(at, 1, outside);
    const File file = createNew(inside, name, false, error);
    EXPECT_EQ(error.kind, GetParam().error) << name << ": " << reasonText(error);
    const std::vector<std::string> madeOutside = dir.entries();
    EXPECT_EQ(madeOutside, std::vector<std::string>{"inside"}) << "a file was made outside";
}

INSTANTIATE_TEST_SUITE_P(Windows, NameInAFolder,
                         testing::ValuesIn(std::vector<NameRow>{
                             {"a plain name", "a.bmp", ErrorKind::None},
                             {"from the drive's root", "@\\b.bmp",
                              ErrorKind::InvalidName},
                             {"a root without the drive", "\\c.bmp", ErrorKind::InvalidName},
                             {"a root spelt with a slash", "/d.bmp", ErrorKind::InvalidName},
                             {"relative to a drive", "C:e.bmp", ErrorKind::InvalidName},
                             {"a stream of another file", "f:g.bmp", ErrorKind::InvalidName},
                         }),
                         pelvaro::test::RowName());

// From the current folder a whole path takes its drive's colon, and no other.
TEST(WholePath, TakesTheDrivesColonOnly) {
    TempDir dir;
    const std::string folder = utf8Path(dir.path());
    ASSERT_EQ(folder[1], ':') << folder;
    SystemError error;
    {
        const File made = createNew(currentFolder(), folder + "\\whole.bmp", false, error);
        EXPECT_FALSE(error) << reasonText(error);
    }
    {
        const File made = createNew(currentFolder(), folder + "\\a:b.bmp", false, error);
        EXPECT_EQ(error.kind, ErrorKind::InvalidName);
    }
    {
        const File made =
            createNew(currentFolder(), "\\\\?\\" + folder + "\\long.bmp", false, error);
        EXPECT_FALSE(error) << reasonText(error);
    }
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"long.bmp", "whole.bmp"}));
}

} // namespace
