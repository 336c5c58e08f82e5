// A path cut where this system separates: its last part and the folder before
// it, and the steps through it.
#include "system/Paths.h"
#include "support/RowNames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace pelvaro::system;

// In each row prefix and last joined give path back unchanged, so the cut drops and normalises
// nothing: "a//b" splits into "a//" and "b", with both separators kept.
struct PathRow {
    const char* name;
    std::string path, prefix, last;
};

class PathParts : public testing::TestWithParam<PathRow> {};

// Both halves are checked with EXPECT, so a wrong prefix does not hide a wrong last part of the
// same row.
TEST_P(PathParts, CutAtTheLastSeparator) {
    EXPECT_EQ(folderPrefixOf(GetParam().path), GetParam().prefix);
    EXPECT_EQ(lastPartOf(GetParam().path), GetParam().last);
}

// A path without a separator has an empty prefix, and one that ends in a separator has an empty
// last part. The same text can cut differently by system: "C:b.bmp" gives "C:" and "b.bmp" on
// Windows, but stays whole elsewhere.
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
                    PathRow{"a digit and a colon make no drive", "1:b.bmp", "", "1:b.bmp"},
#else
                    PathRow{"backslash is a character here", "a\\b.bmp", "", "a\\b.bmp"},
                    PathRow{"colon is a character here", "C:b.bmp", "", "C:b.bmp"},
#endif
                    PathRow{"dot in a folder only", "a.b/c", "a.b/", "c"}),
    pelvaro::test::RowName());

struct StepsRow {
    const char* name;
    std::string path;
    std::vector<std::string> steps; // each as the path up to its end
};

class PathSteps : public testing::TestWithParam<StepsRow> {};

// step.end counts characters from the start of the whole path, not from the step before. In
// "a//b/" the step b ends at 4, so substr(0, 4) gives "a//b".
TEST_P(PathSteps, NameEachPartThatGoesSomewhere) {
    std::vector<std::string> upTo;
    for (const PathStep& step : stepsOf(GetParam().path)) {
        upTo.push_back(GetParam().path.substr(0, step.end));
        EXPECT_TRUE(upTo.back().ends_with(step.name)) << upTo.back() << " " << step.name;
    }
    // Comparing the whole list also catches a missing, extra or misplaced step, which the loop
    // alone would let through.
    EXPECT_EQ(upTo, GetParam().steps);
}

// Empty parts and "." make no step, yet their text stays inside later prefixes: "./a/./b/." yields
// only "./a" and "./a/./b". A ".." does count and is not resolved against the part before it.
INSTANTIATE_TEST_SUITE_P(
    Rows, PathSteps,
    testing::Values(StepsRow{"empty", "", {}}, StepsRow{"bare name", "a", {"a"}},
                    StepsRow{"two parts", "a/b", {"a", "a/b"}},
                    StepsRow{"leading separator", "/a/b", {"/a", "/a/b"}},
                    StepsRow{"doubled and trailing", "a//b/", {"a", "a//b"}},
                    StepsRow{"dots", "./a/./b/.", {"./a", "./a/./b"}},
                    StepsRow{"dot dot is a step", "a/../b", {"a", "a/..", "a/../b"}},
                    StepsRow{"a dot in a name", "a.b/.c", {"a.b", "a.b/.c"}},
#ifdef _WIN32
                    StepsRow{"backslash separates on Windows", "a\\b/c", {"a", "a\\b", "a\\b/c"}},
#else
                    StepsRow{"backslash is a character here", "a\\b/c", {"a\\b", "a\\b/c"}},
#endif
                    StepsRow{"only separators", "//", {}}),
    pelvaro::test::RowName());

} // namespace
