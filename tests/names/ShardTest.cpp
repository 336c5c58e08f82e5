/*
 * Checks how a names list is divided among shards, so that separate runs together write each file
 * once. parseShard turns the text K/N into a shard or an error. shardShare deals out the names
 * that are not empty, and shardNames also leaves out a line when a later line writes the same
 * file. fileKey tells which spellings mean one file. Names keep their line numbers in the whole
 * list, which is how the tests put the shares back together.
 */
#include "names/Shard.h"

#include "names/NamesCheck.h"

#include "support/QtPrinters.h"

#include <algorithm>
#include <gtest/gtest.h>

using namespace pelvaro::names;

namespace {

TEST(ParseShard, AcceptsKOfNAndNamesTheMistake) {
    struct Row {
        const char* text;
        // Each row has either a shard or an error, never both.
        std::optional<Shard> shard;
        std::string error;
    };
    // N is checked before K: 0/0 is told that N must be at least 1, although K is not less than N
    // either. 99999/100000 is the largest pair allowed. A text without a slash gets the "expected
    // K/N" message; with a slash but a part that is not plain digits, it gets the one about whole
    // numbers. 1/9999999999 gets that one too, not the upper bound's.
    const Row rows[] = {
        {"0/1", Shard{0, 1}, ""},
        {"2/3", Shard{2, 3}, ""},
        {"99999/100000", Shard{99999, 100000}, ""},
        {"007/8", Shard{7, 8}, ""},
        {"3/3", std::nullopt, "--shard: 3/3: K must be less than N"},
        {"4/3", std::nullopt, "--shard: 4/3: K must be less than N"},
        {"0/0", std::nullopt, "--shard: 0/0: N must be at least 1"},
        {"0/100001", std::nullopt, "--shard: 0/100001: N must be at most 100000"},
        {"3", std::nullopt, "--shard: 3: expected K/N, as in 0/4"},
        {"", std::nullopt, "--shard: : expected K/N, as in 0/4"},
        {"-1/3", std::nullopt, "--shard: -1/3: K and N must be whole numbers, as in 0/4"},
        {"+1/3", std::nullopt, "--shard: +1/3: K and N must be whole numbers, as in 0/4"},
        {"1/", std::nullopt, "--shard: 1/: K and N must be whole numbers, as in 0/4"},
        {"/3", std::nullopt, "--shard: /3: K and N must be whole numbers, as in 0/4"},
        {" 1/3", std::nullopt, "--shard:  1/3: K and N must be whole numbers, as in 0/4"},
        {"1/2/3", std::nullopt, "--shard: 1/2/3: K and N must be whole numbers, as in 0/4"},
        {"1/9999999999", std::nullopt,
         "--shard: 1/9999999999: K and N must be whole numbers, as in 0/4"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        const ShardParse parsed = parseShard(row.text);
        EXPECT_EQ(parsed.shard, row.shard);
        EXPECT_EQ(parsed.error, row.error);
    }
}

TEST(ShardNames, KeepsLineNumbersAndSplitsTheNonEmptyNames) {
    const QStringList names = {"a", "", "b", "c", "", "", "d", "e"};
    struct Row {
        Shard shard;
        QStringList kept;
    };
    // Names that are not empty are counted from 0, and number n goes to shard n mod N. Here a, b,
    // c, d, e are 0 to 4, so 0/2 takes a, c, e and 2/3 takes only c. Counting lines instead would
    // give 0/2 a, b and d. With more shards than names, as in 5/6, a share is empty.
    const Row rows[] = {
        {{0, 1}, names},
        {{0, 2}, {"a", "", "", "c", "", "", "", "e"}},
        {{1, 2}, {"", "", "b", "", "", "", "d", ""}},
        {{0, 3}, {"a", "", "", "", "", "", "d", ""}},
        {{2, 3}, {"", "", "", "c", "", "", "", ""}},
        {{4, 6}, {"", "", "", "", "", "", "", "e"}},
        {{5, 6}, {"", "", "", "", "", "", "", ""}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.shard.index) + "/" + std::to_string(row.shard.count));
        EXPECT_EQ(shardShare(names, row.shard), NamesList(row.kept));
        // Names of distinct files: each is written where it falls.
        EXPECT_EQ(shardNames(names, row.shard), NamesList(row.kept));
    }
}

TEST(ShardNames, TheShardsOfOneCountMakeTheWholeListOnce) {
    QStringList names;
    for (int i = 0; i < 100; ++i)
        names.append(i % 7 == 3 ? QString() : QString::number(i));
    // 14 of the 100 lines are empty, which leaves 86 names, so with 100 and 101 shards some get
    // nothing.
    for (const int count : {1, 2, 3, 7, 100, 101}) {
        SCOPED_TRACE(count);
        QStringList merged(names.size());
        for (int k = 0; k < count; ++k) {
            for (const ListedName& name : shardNames(names, {k, count})) {
                // Lines count from 1, the merged list from 0.
                const qsizetype i = name.line - 1;
                EXPECT_TRUE(merged[i].isEmpty()) << "line " << i + 1 << " in two shards";
                merged[i] = name.text;
            }
        }
        // Equal lists mean that no name was lost and that the empty lines got none.
        EXPECT_EQ(merged, names);
    }
}

TEST(FileKey, SpellingsOfOneFileGiveOneKey) {
    struct Row {
        const char* why;
        QString a;
        QString b;
        bool same;
    };
    // A step back cancels the folder before it, and one with nothing left to cancel stays:
    // sub/../../A.png becomes ../A.png. The last part is a name even when it is "..", so B/A/.. is
    // not B.
    const Row rows[] = {
        {"one spelling", "A.png", "A.png", true},
        {"a leading dot", "A.png", "./A.png", true},
        {"dots between", "sub/A.png", "sub/./././A.png", true},
        {"doubled separators", "sub/A.png", "sub//A.png", true},
        {"leading separators", "A.png", "//A.png", true},
        {"a step back in", "A.png", "sub/../A.png", true},
        {"two steps back in", "A.png", "a/b/../../A.png", true},
        {"a step back out", "../A.png", "sub/../../A.png", true},
        {"one step back too few", "A.png", "a/b/../A.png", false},
        {"out of the folder is not in it", "A.png", "../A.png", false},
        {"two steps out are not one", "../A.png", "../../A.png", false},
        {"a dot in a name stays", "A.png", "A..png", false},
        {"a folder of dots is a name", "A.png", ".../A.png", false},
        {"the last part never steps back", "B", "B/A/..", false},
        {"case counts", "A.png", "a.png", false},
        {"spaces count", "A.png", " A.png", false},
        {"another folder", "x/A.png", "y/A.png", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        // Only whether the keys match is checked, not how they are written.
        EXPECT_EQ(fileKey(row.a) == fileKey(row.b), row.same)
            << fileKey(row.a).toStdString() << " | " << fileKey(row.b).toStdString();
    }
}

// Every file the list writes gets the bytes of its last line, in whichever
// shard holds that line; an earlier line of that file is written by none.
TEST(ShardNames, OnlyTheLastLineOfAFileIsWritten) {
    struct Row {
        const char* why;
        QStringList names;
        QList<qsizetype> written; // lines over all shards
    };
    const Row rows[] = {
        {"distinct files", {"A", "B", "C"}, {1, 2, 3}},
        {"a repeat", {"A", "B", "A"}, {2, 3}},
        {"a dotted spelling", {"A", "./A"}, {2}},
        {"a step back", {"A", "sub/../A", "B"}, {2, 3}},
        {"three lines of one file", {"./A", "A", "B", ".//A"}, {3, 4}},
        {"empty lines between", {"A", "", "", "./A", ""}, {4}},
        {"out of the folder is another file", {"A", "../A", "sub/../../A"}, {1, 3}},
        {"a trailing dot is another file", {"A/.", "A/"}, {1, 2}},
        {"a name ending like the extension is another file", {"A.png", "A"}, {1, 2}},
        {"a last part of dots takes the extension, not a step back", {"A", "A/.."}, {1, 2}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        // The count must not change which lines are written, even when the repeated lines could
        // fall to different shards.
        for (const int count : {1, 2, 3}) {
            SCOPED_TRACE(count);
            QList<qsizetype> written;
            for (int k = 0; k < count; ++k)
                for (const ListedName& name : shardNames(row.names, {k, count}))
                    written.append(name.line);
            std::sort(written.begin(), written.end());
            EXPECT_EQ(written, row.written);
        }
    }
}

} // namespace
