// Sharing blocks between files on file systems that clone ranges (XFS with
// reflink, btrfs on Linux). Off elsewhere.
#pragma once

#include "system/Files.h"

#include <cstdint>

namespace pelvaro::system {

// Whether this platform's build clones at all.
bool blockSharingBuilt();

// Makes `length` bytes of `target` at `to` share the blocks of `source` at
// `from`; offsets and length are whole blocks.
SystemError cloneRange(const File& source, std::uint64_t from, std::uint64_t length,
                       const File& target, std::uint64_t to);

// Whether the error says this file system (or this pair of files) does not
// clone, rather than a fault a write would meet as well.
bool cloneRefused(const SystemError& error);

} // namespace pelvaro::system
