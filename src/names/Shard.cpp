#include "names/Shard.h"

namespace pelvaro::names {

namespace {

// Plain decimal digits only: no sign, no spaces; too many digits is out of range.
std::optional<long> parseDigits(std::string_view text) {
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != text.npos)
        return std::nullopt;
    long value = 0;
    for (const char c : text)
        value = value * 10 + (c - '0');
    return value;
}

} // namespace

ShardParse parseShard(std::string_view text) {
    const std::string prefix = "--shard: " + std::string(text) + ": ";
    const std::size_t slash = text.find('/');
    if (slash == text.npos)
        return {std::nullopt, prefix + "expected K/N, as in 0/4"};
    const auto k = parseDigits(text.substr(0, slash));
    const auto n = parseDigits(text.substr(slash + 1));
    if (!k || !n)
        return {std::nullopt, prefix + "K and N must be whole numbers, as in 0/4"};
    if (*n < 1)
        return {std::nullopt, prefix + "N must be at least 1"};
    if (*n > kMaxShardCount)
        return {std::nullopt, prefix + "N must be at most " + std::to_string(kMaxShardCount)};
    if (*k >= *n)
        return {std::nullopt, prefix + "K must be less than N"};
    return {Shard{int(*k), int(*n)}, {}};
}

namespace {

// Whether the non-empty name with index `nonEmptyIndex` (0-based, counted among
// the non-empty names only) belongs to `shard`.
bool inShard(const Shard& shard, qsizetype nonEmptyIndex) {
    return nonEmptyIndex % shard.count == shard.index;
}

} // namespace

NamesList shardNames(const NamesList& names, const Shard& shard) {
    NamesList kept;
    qsizetype index = 0;
    for (const ListedName& name : names) {
        if (inShard(shard, index++))
            kept.append(name.line, name.text);
    }
    return kept;
}

} // namespace pelvaro::names
