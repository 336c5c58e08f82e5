// One share of a run, for spreading a long names list over processes or hosts:
// shard K of N takes the non-empty names whose index among the non-empty names
// is K modulo N, leaving out a name whose file a later name of the whole list
// writes again. The shards of one N together write exactly the files of the
// whole run, each with its last line's bytes.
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

// The names that fall to `shard`, with their line numbers in the whole list.
NamesList shardShare(const NamesList& names, const Shard& shard);

// The names `shard` writes: its share without the names whose file (fileKey())
// a later name of the whole list writes again, with their line numbers.
NamesList shardNames(const NamesList& names, const Shard& shard);

} // namespace pelvaro::names
