// A small file system of a chosen kind, mounted for one test: XFS with reflink,
// btrfs and ext4 on a loop device over a sparse image, or a tmpfs. Needs root
// and loop devices; mounted() says whether it worked and whyNot() why not, for
// GTEST_SKIP. A failing mkfs throws.
#pragma once

#include "support/TestData.h"

#include <filesystem>
#include <string>

namespace pelvaro::test {

enum class FileSystemKind { Xfs, Btrfs, Ext4, Tmpfs };

std::string fileSystemName(FileSystemKind kind);

class LoopMount {
public:
    LoopMount(FileSystemKind kind, std::size_t megabytes);
    ~LoopMount();
    LoopMount(const LoopMount&) = delete;
    LoopMount& operator=(const LoopMount&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& whyNot() const { return whyNot_; }
    // The mounted folder, with a trailing '/'.
    std::string folder() const { return (work_.path() / "mnt").string() + "/"; }
    // Bytes in use, after writing everything out.
    std::uint64_t usedBytes() const;

private:
    TempDir work_;
    std::string device_;
    bool mounted_ = false;
    std::string whyNot_;
};

// Bytes of the file that the file system reports (FIEMAP) as shared with
// another file. Throws where the file cannot be mapped.
std::uint64_t sharedBytes(const std::string& path);

} // namespace pelvaro::test
