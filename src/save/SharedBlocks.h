// Output files that share their unchanged blocks with one template file of the
// run, on file systems that clone ranges between files (XFS with reflink,
// btrfs). A shared block costs no disk and no copy until one file is written
// again; elsewhere the same bytes are written as usual.
#pragma once

#include "save/OutputFile.h"
#include "system/Files.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>

namespace pelvaro::save {

// The unit of sharing. Fixed rather than asked of the file system, because files
// are laid out (padded) to it and the same inputs must give the same bytes on
// every file system. 4096 is the block size of XFS, btrfs and ext4 on 4 KiB-page
// machines; where a file system's block is larger it refuses the clone and the
// bytes are written.
inline constexpr std::size_t kShareBlock = 4096;

// Clones and bytes cloned so far, for tests and benchmarks.
struct SharingCounts {
    std::uint64_t clones = 0;
    std::uint64_t clonedBytes = 0;
};

// The run-wide template: the exact bytes of a file of the run with nothing in
// its band, owned by the run's encoder. Pieces of an output file that point into
// those bytes may be cloned from the template file instead of written.
//
// The template file is written into the output folder (cloning needs the same
// file system) the first time a file has a block to clone, after a one-block
// probe says the file system clones at all. A refusal is remembered for the
// rest of the run. It is a temporary file of this process (TemporaryFiles),
// held under its lock while it lives, so that no sweep takes it for a leftover,
// and removed by the destructor, or on an interrupt by the handler there.
//
// Threads: made and destroyed by the run; every worker may call
// writePiecesSharing with it at the same time.
class SharedTemplate {
public:
    // The template goes into `folder`, which must stay open for the life of
    // this object; `folderPath` is "" or ends in '/', and names it for
    // createdPath(). `bytes` must stay alive and unchanged as long.
    SharedTemplate(const system::Folder& folder, std::string folderPath,
                   std::span<const std::uint8_t> bytes);
    // The same for the folder at `folderPath` from the current folder.
    SharedTemplate(std::string folderPath, std::span<const std::uint8_t> bytes);
    ~SharedTemplate();
    SharedTemplate(const SharedTemplate&) = delete;
    SharedTemplate& operator=(const SharedTemplate&) = delete;

    std::span<const std::uint8_t> bytes() const { return bytes_; }

    // The template file's path while it exists, else nullptr.
    const char* createdPath() const noexcept { return created_.load(); }

    // False once the file system refused to clone (or the template could not be
    // written); files are then written in full.
    bool cloning() const noexcept { return !refused_.load(); }

    SharingCounts counts() const noexcept { return {clones_.load(), clonedBytes_.load()}; }

private:
    friend system::SystemError writePiecesSharing(const system::File& file, FilePieces pieces,
                                                  SharedTemplate* shared);

    // The template file, written on first use; nullptr when cloning is refused.
    const system::File* source();
    void refuse() noexcept { refused_.store(true); }
    void counted(std::uint64_t bytes) noexcept;
    void removeFile() noexcept;

    system::Folder owned_; // when made from a path
    const system::Folder& folder_;
    const std::string folderPath_;
    const std::span<const std::uint8_t> bytes_;
    std::mutex mutex_;
    std::string name_;
    std::string path_;
    int handle_ = -1; // in the registry of temporary files; under mutex_
    system::File source_;
    std::atomic<bool> ready_{false};
    std::atomic<const char*> created_{nullptr};
    std::atomic<bool> refused_{false};
    std::atomic<std::uint64_t> clones_{0};
    std::atomic<std::uint64_t> clonedBytes_{0};
};

// Writes `pieces` in order at the file's position. With `shared`, pieces (or
// runs of pieces adjacent in both the file and the template) that lie in
// shared->bytes() at a file offset equal to their template offset modulo
// kShareBlock have their whole blocks cloned (one clone per run); the edges and
// all other pieces are written. A clone the file system refuses is written
// instead, and cloning stays off for the run. With `shared == nullptr` it is a
// plain writer. Returns the error of the failed write, for the caller to report.
system::SystemError writePiecesSharing(const system::File& file, FilePieces pieces,
                                       SharedTemplate* shared);

} // namespace pelvaro::save
