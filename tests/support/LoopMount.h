// A small file system of a chosen kind, mounted for one test: XFS with reflink,
// btrfs and ext4 on a loop device over a sparse image (needs root and loop
// devices), or a tmpfs (root, or unprivileged user namespaces). It is mounted in
// a mount namespace of a child process and reached through /proc/<child>/root,
// so this process's view of the system stays as it was and nothing stays
// mounted should the test die. mounted() says whether it worked and whyNot()
// why not, for GTEST_SKIP. A failing mkfs throws.
#pragma once

#include "support/TestData.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <sys/types.h>

namespace pelvaro::test {

enum class FileSystemKind { Xfs, Btrfs, Ext4, Tmpfs };

std::string fileSystemName(FileSystemKind kind);

class LoopMount {
public:
    // A file system of `bytes`. With `readOnlyWith`, a file of that name
    // holding "older\n" is made in it, and it is then remounted read-only.
    LoopMount(FileSystemKind kind, std::uint64_t bytes, const char* readOnlyWith = nullptr);
    ~LoopMount();
    LoopMount(const LoopMount&) = delete;
    LoopMount& operator=(const LoopMount&) = delete;

    bool mounted() const { return !folder_.empty(); }
    const std::string& whyNot() const { return whyNot_; }
    // The mounted folder, with a trailing '/', and as a path without it.
    const std::string& folder() const { return folder_; }
    std::filesystem::path path() const { return folder_.substr(0, folder_.size() - 1); }
    // Bytes in use, after writing everything out.
    std::uint64_t usedBytes() const;

private:
    TempDir work_;
    std::string device_;
    pid_t child_ = -1;
    int release_ = -1;
    std::string folder_;
    std::string whyNot_;
};

// Bytes of the file that the file system reports (FIEMAP) as shared with
// another file. Throws where the file cannot be mapped.
std::uint64_t sharedBytes(const std::string& path);

} // namespace pelvaro::test
