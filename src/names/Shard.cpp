#include "names/Shard.h"

#include "names/NamesCheck.h"

#include <QHash>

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

NamesList shardShare(const NamesList& names, const Shard& shard) {
    NamesList kept;
    for (qsizetype i = 0; i < names.size(); ++i) {
        if (inShard(shard, i))
            kept.append(names[i].line, names[i].text);
    }
    return kept;
}

NamesList shardNames(const NamesList& names, const Shard& shard) {
    // The last name of each file in the whole list.
    QHash<QString, qsizetype> lastOfFile;
    lastOfFile.reserve(names.size());
    for (qsizetype i = 0; i < names.size(); ++i)
        lastOfFile.insert(fileKey(names[i].text), i);
    NamesList kept;
    for (qsizetype i = 0; i < names.size(); ++i) {
        if (inShard(shard, i) && lastOfFile.value(fileKey(names[i].text)) == i)
            kept.append(names[i].line, names[i].text);
    }
    return kept;
}

} // namespace pelvaro::names
