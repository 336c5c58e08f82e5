/*
 * The constructor prepares an image and loop device where the kind needs them, then forks a child
 * that does the mounting. Two pipes join the processes: one brings the child's errno back, the
 * other keeps the child alive until the destructor closes it. An environment that does not allow
 * the mount ends in whyNot_ with folder_ left empty, while a failed image or mkfs throws.
 * usedBytes and sharedBytes then measure through ordinary paths, so they need no part in the
 * child's namespace.
 */
#include "support/LoopMount.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sched.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace pelvaro::test {

namespace {

// Runs a shell command; returns its exit status and fills `output` with its
// first line of output.
int run(const std::string& command, std::string& output) {
    // Error output is merged in, so a failed command's message lands in `output`. The result is
    // pclose's wait status, not a plain exit code: callers may compare it only with 0. It is -1 if
    // the shell could not be started.
    output.clear();
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return -1;
    std::array<char, 512> line{};
    // Reads on to the end after the first line is kept, so the command is not cut off by a closed
    // pipe.
    while (std::fgets(line.data(), int(line.size()), pipe))
        if (output.empty())
            output = line.data();
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r'))
        output.pop_back();
    return ::pclose(pipe);
}

// The force flags keep the tools from stopping over what the image holds. The empty string for
// tmpfs is not run: the constructor makes no image for that kind.
std::string mkfsCommand(FileSystemKind kind, const std::string& image) {
    switch (kind) {
    case FileSystemKind::Xfs:
        return "mkfs.xfs -q -f -m reflink=1 " + image;
    case FileSystemKind::Btrfs:
        return "mkfs.btrfs -q -f " + image;
    case FileSystemKind::Ext4:
        return "mkfs.ext4 -q -F " + image;
    case FileSystemKind::Tmpfs:
        break;
    }
    return "";
}

// open and write only: safe in the child of a threaded process.
bool writeText(const char* path, const char* text, bool create = false) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC | (create ? O_CREAT : 0), 0644);
    if (fd < 0)
        return false;
    const auto length = std::strlen(text);
    // One write must take the whole text, because the kernel accepts a uid_map or gid_map only
    // once; a short write counts as failure.
    const bool written = ::write(fd, text, length) == ssize_t(length);
    ::close(fd);
    return written;
}

} // namespace

// The name is also passed to mount() as the type, so it must be the kernel's own spelling.
std::string fileSystemName(FileSystemKind kind) {
    switch (kind) {
    case FileSystemKind::Xfs:
        return "xfs";
    case FileSystemKind::Btrfs:
        return "btrfs";
    case FileSystemKind::Ext4:
        return "ext4";
    case FileSystemKind::Tmpfs:
        return "tmpfs";
    }
    return "";
}

LoopMount::LoopMount(FileSystemKind kind, std::uint64_t bytes, const char* readOnlyWith) {
    const std::string mountPoint = (work_.path() / "mnt").string();
    std::filesystem::create_directory(mountPoint);
    const std::string name = fileSystemName(kind);
    std::string source = "tmpfs";
    std::string options = "size=" + std::to_string(bytes);
    if (kind != FileSystemKind::Tmpfs) {
        if (::geteuid() != 0) {
            whyNot_ = "mounting " + name + " needs root";
            return;
        }
        const std::string image = (work_.path() / "image").string();
        const int fd = ::open(image.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 || ::ftruncate(fd, off_t(bytes)) != 0) {
            if (fd >= 0)
                ::close(fd);
            throw std::runtime_error("cannot make the image " + image);
        }
        ::close(fd);
        std::string output;
        // scripts/setup.sh installs the mkfs tools, and an image needs no device:
        // a failure here is a fault, not a reason to skip.
        if (run(mkfsCommand(kind, image), output) != 0)
            throw std::runtime_error("cannot make " + name + " on " + image + ": " + output);
        // --show prints the device chosen, such as /dev/loop0, and that first line becomes the
        // mount source.
        if (run("losetup --find --show " + image, output) != 0 || output.empty()) {
            whyNot_ = "no loop device (" + output + ")";
            return;
        }
        // Kept in device_ so that the destructor detaches it. The size= option is for tmpfs alone,
        // so it is dropped here.
        device_ = source = output;
        options.clear();
    }
    const std::string existing = readOnlyWith ? mountPoint + "/" + readOnlyWith : std::string();
    // Built before the fork, since the child must not allocate, and before unshare, after which
    // getuid() would no longer give the outer id. For user 1000 the line is "1000 1000 1": id
    // inside, id outside, and a range of one.
    const std::string uidMap = std::to_string(::getuid()) + " " + std::to_string(::getuid()) + " 1";
    const std::string gidMap = std::to_string(::getgid()) + " " + std::to_string(::getgid()) + " 1";

    // Close-on-exec matters for `release`: a program started later would otherwise hold its write
    // end open, and the child would wait on.
    int ready[2], release[2];
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    child_ = ::fork();
    if (child_ == 0) {
        // Only system calls here: the child of a threaded process.
        ::close(ready[0]);
        ::close(release[1]);
        // The chain stops at the first step that fails, and errno is taken from there. Mounts are
        // made private before the new one, so it does not spread to the parent's namespace, and
        // the "older" file is written before the remount forbids it.
        int error = 0;
        // Without root, a user namespace of our own still allows a tmpfs; our
        // ids must be mapped in it to create files there.
        if ((::unshare(CLONE_NEWNS) != 0 && (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 ||
                                             !writeText("/proc/self/setgroups", "deny") ||
                                             !writeText("/proc/self/uid_map", uidMap.c_str()) ||
                                             !writeText("/proc/self/gid_map", gidMap.c_str()))) ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(source.c_str(), mountPoint.c_str(), name.c_str(), 0,
                    options.empty() ? nullptr : options.c_str()) != 0 ||
            (readOnlyWith &&
             (!writeText(existing.c_str(), "older\n", true) ||
              ::mount(nullptr, mountPoint.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)))
            error = errno;
        [[maybe_unused]] const auto sent = ::write(ready[1], &error, sizeof error);
        char ignored;
        // No byte is ever sent: read returns 0 once the parent's end is closed, even by its death.
        // _exit then skips the destructors, which would remove the parent's work folder.
        while (::read(release[0], &ignored, 1) < 0 && errno == EINTR) {
        }
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    // Stays EIO if the child dies before reporting. The parent's copy of the write end is closed
    // by now, so that case gives end of file instead of a hang.
    int error = EIO;
    if (child_ < 0 || ::read(ready[0], &error, sizeof error) != sizeof error)
        error = child_ < 0 ? errno : EIO;
    ::close(ready[0]);
    if (error != 0)
        whyNot_ = "cannot mount " + name + " here: " + std::strerror(error);
    else
        folder_ = "/proc/" + std::to_string(child_) + "/root" + mountPoint + "/";
}

LoopMount::~LoopMount() {
    // The child's end takes its mount namespace, and the mount, with it.
    if (release_ >= 0)
        ::close(release_);
    // Waiting comes before detaching, because the mount keeps the loop device in use until the
    // child is gone.
    if (child_ > 0)
        ::waitpid(child_, nullptr, 0);
    if (!device_.empty()) {
        std::string ignored;
        run("losetup -d " + device_, ignored);
    }
    // work_ removes the image.
}

std::uint64_t LoopMount::usedBytes() const {
    const int fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("cannot open " + folder_);
    ::syncfs(fd);
    // `struct` is required, as statfs also names a function.
    struct statfs info {};
    const int result = ::fstatfs(fd, &info);
    ::close(fd);
    if (result != 0)
        throw std::runtime_error("cannot statfs " + folder_);
    // f_bfree includes blocks reserved for root, so those do not count as used. With 1000 blocks
    // of 4096 bytes and 900 free, the result is 409600.
    return std::uint64_t(info.f_blocks - info.f_bfree) * std::uint64_t(info.f_bsize);
}

std::uint64_t sharedBytes(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("cannot open " + path);
    constexpr std::size_t kExtents = 128;
    // One allocation holds the request header and, directly after it, room for the extents of one
    // round.
    std::vector<std::uint8_t> buffer(sizeof(fiemap) + kExtents * sizeof(fiemap_extent));
    auto* map = reinterpret_cast<fiemap*>(buffer.data());
    std::uint64_t shared = 0;
    std::uint64_t start = 0;
    for (bool last = false; !last;) {
        std::fill(buffer.begin(), buffer.end(), 0);
        map->fm_start = start;
        map->fm_length = FIEMAP_MAX_OFFSET - start;
        // Has the file written out first, so data still in memory has extents to report.
        map->fm_flags = FIEMAP_FLAG_SYNC;
        map->fm_extent_count = kExtents;
        if (::ioctl(fd, FS_IOC_FIEMAP, map) != 0) {
            ::close(fd);
            throw std::runtime_error("FIEMAP failed on " + path);
        }
        // Ends the loop for an empty file, or when nothing lies beyond `start`.
        if (map->fm_mapped_extents == 0)
            break;
        for (std::uint32_t i = 0; i < map->fm_mapped_extents; ++i) {
            const fiemap_extent& extent = map->fm_extents[i];
            if (extent.fe_flags & FIEMAP_EXTENT_SHARED)
                shared += extent.fe_length;
            // The next round begins after the last extent seen: 300 extents take rounds of 128,
            // 128 and 44.
            start = extent.fe_logical + extent.fe_length;
            last = last || (extent.fe_flags & FIEMAP_EXTENT_LAST);
        }
    }
    ::close(fd);
    return shared;
}

} // namespace pelvaro::test
