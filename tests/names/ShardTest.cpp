#include "names/Shard.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

using namespace pelvaro::names;

namespace {

TEST(ParseShard, AcceptsKOfNAndNamesTheMistake) {
    struct Row {
        const char* text;
        std::optional<Shard> shard;
        std::string error;
    };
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
        EXPECT_EQ(shardNames(names, row.shard), NamesList(row.kept));
    }
}

TEST(ShardNames, TheShardsOfOneCountMakeTheWholeListOnce) {
    QStringList names;
    for (int i = 0; i < 100; ++i)
        names.append(i % 7 == 3 ? QString() : QString::number(i));
    for (const int count : {1, 2, 3, 7, 100, 101}) {
        SCOPED_TRACE(count);
        QStringList merged(names.size());
        for (int k = 0; k < count; ++k) {
            for (const ListedName& name : shardNames(names, {k, count})) {
                const qsizetype i = name.line - 1;
                EXPECT_TRUE(merged[i].isEmpty()) << "line " << i + 1 << " in two shards";
                merged[i] = name.text;
            }
        }
        EXPECT_EQ(merged, names);
    }
}

} // namespace
