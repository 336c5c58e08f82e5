// A path's last part and the folder before it, cut where this system separates.
#include "system/Paths.h"
#include "support/RowNames.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace pelvaro::system;

struct PathRow {
    const char* name;
    std::string path, prefix, last;
};

class PathParts : public testing::TestWithParam<PathRow> {};

TEST_P(PathParts, CutAtTheLastSeparator) {
    EXPECT_EQ(folderPrefixOf(GetParam().path), GetParam().prefix);
    EXPECT_EQ(lastPartOf(GetParam().path), GetParam().last);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PathParts,
    testing::Values(PathRow{"bare name", "list.txt", "", "list.txt"},
                    PathRow{"one folder", "out/list.txt", "out/", "list.txt"},
                    PathRow{"two folders", "a/b/c.bmp", "a/b/", "c.bmp"},
                    PathRow{"root", "/c.bmp", "/", "c.bmp"},
                    PathRow{"doubled separator", "a//b", "a//", "b"},
                    PathRow{"ends in a separator", "a/", "a/", ""}, PathRow{"empty", "", "", ""},
#ifdef _WIN32
                    PathRow{"backslash separates on Windows", "a\\b.bmp", "a\\", "b.bmp"},
                    PathRow{"drive ends a folder", "C:b.bmp", "C:", "b.bmp"},
#else
                    PathRow{"backslash is a character here", "a\\b.bmp", "", "a\\b.bmp"},
                    PathRow{"colon is a character here", "C:b.bmp", "", "C:b.bmp"},
#endif
                    PathRow{"dot in a folder only", "a.b/c", "a.b/", "c"}),
    pelvaro::test::RowName());

} // namespace
