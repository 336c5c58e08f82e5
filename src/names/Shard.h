// One share of a run, for spreading a long names list over processes or hosts:
// shard K of N takes the non-empty names whose index among the non-empty names
// is K modulo N. The shards of one N together make exactly the whole run.
#pragma once

#include "names/Names.h"

#include <QStringList>
#include <optional>
#include <string>
#include <string_view>

namespace pelvaro::names {

inline constexpr int kMaxShardCount = 100000;

struct Shard {
    int index = 0; // K, 0 <= K < N
    int count = 1; // N, 1 <= N <= kMaxShardCount

    bool operator==(const Shard&) const = default;
};

// A shard, or the usage error for the text given to --shard
// ("--shard: 3/3: K must be less than N").
struct ShardParse {
    std::optional<Shard> shard;
    std::string error;
};

ShardParse parseShard(std::string_view text);

// The names of `shard`, with their line numbers in the whole list.
NamesList shardNames(const NamesList& names, const Shard& shard);

} // namespace pelvaro::names
