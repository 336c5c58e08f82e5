#include "support/LoopMount.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/statfs.h>
#include <unistd.h>
#include <vector>

namespace pelvaro::test {

namespace {

// Runs a shell command; returns its exit status and fills `output` with its
// first line of output.
int run(const std::string& command, std::string& output) {
    output.clear();
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return -1;
    std::array<char, 512> line{};
    while (std::fgets(line.data(), int(line.size()), pipe))
        if (output.empty())
            output = line.data();
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r'))
        output.pop_back();
    return ::pclose(pipe);
}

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

} // namespace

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

LoopMount::LoopMount(FileSystemKind kind, std::size_t megabytes) {
    const std::filesystem::path mountPoint = work_.path() / "mnt";
    std::filesystem::create_directory(mountPoint);
    if (::geteuid() != 0) {
        whyNot_ = "mounting a file system needs root";
        return;
    }
    const std::string name = fileSystemName(kind);
    if (kind == FileSystemKind::Tmpfs) {
        const std::string options = "size=" + std::to_string(megabytes) + "m";
        if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, options.c_str()) != 0) {
            whyNot_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
            return;
        }
        mounted_ = true;
        return;
    }
    const std::string image = (work_.path() / "image").string();
    {
        const int fd = ::open(image.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 || ::ftruncate(fd, off_t(megabytes) << 20) != 0) {
            if (fd >= 0)
                ::close(fd);
            throw std::runtime_error("cannot make the image " + image);
        }
        ::close(fd);
    }
    std::string output;
    // scripts/setup.sh installs the mkfs tools, and an image needs no device:
    // a failure here is a fault, not a reason to skip.
    if (run(mkfsCommand(kind, image), output) != 0)
        throw std::runtime_error("cannot make " + name + " on " + image + ": " + output);
    if (run("losetup --find --show " + image, output) != 0 || output.empty()) {
        whyNot_ = "no loop device (" + output + ")";
        return;
    }
    device_ = output;
    if (::mount(device_.c_str(), mountPoint.c_str(), name.c_str(), 0, nullptr) != 0) {
        whyNot_ = "cannot mount " + name + ": " + std::strerror(errno);
        return;
    }
    mounted_ = true;
}

LoopMount::~LoopMount() {
    const std::string mountPoint = (work_.path() / "mnt").string();
    if (mounted_ && ::umount(mountPoint.c_str()) != 0)
        ::umount2(mountPoint.c_str(), MNT_DETACH);
    if (!device_.empty()) {
        std::string ignored;
        run("losetup -d " + device_, ignored);
    }
    // work_ removes the image.
}

std::uint64_t LoopMount::usedBytes() const {
    const std::string mountPoint = (work_.path() / "mnt").string();
    const int fd = ::open(mountPoint.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("cannot open " + mountPoint);
    ::syncfs(fd);
    struct statfs info {};
    const int result = ::fstatfs(fd, &info);
    ::close(fd);
    if (result != 0)
        throw std::runtime_error("cannot statfs " + mountPoint);
    return std::uint64_t(info.f_blocks - info.f_bfree) * std::uint64_t(info.f_bsize);
}

std::uint64_t sharedBytes(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("cannot open " + path);
    constexpr std::size_t kExtents = 128;
    std::vector<std::uint8_t> buffer(sizeof(fiemap) + kExtents * sizeof(fiemap_extent));
    auto* map = reinterpret_cast<fiemap*>(buffer.data());
    std::uint64_t shared = 0;
    std::uint64_t start = 0;
    for (bool last = false; !last;) {
        std::fill(buffer.begin(), buffer.end(), 0);
        map->fm_start = start;
        map->fm_length = FIEMAP_MAX_OFFSET - start;
        map->fm_flags = FIEMAP_FLAG_SYNC;
        map->fm_extent_count = kExtents;
        if (::ioctl(fd, FS_IOC_FIEMAP, map) != 0) {
            ::close(fd);
            throw std::runtime_error("FIEMAP failed on " + path);
        }
        if (map->fm_mapped_extents == 0)
            break;
        for (std::uint32_t i = 0; i < map->fm_mapped_extents; ++i) {
            const fiemap_extent& extent = map->fm_extents[i];
            if (extent.fe_flags & FIEMAP_EXTENT_SHARED)
                shared += extent.fe_length;
            start = extent.fe_logical + extent.fe_length;
            last = last || (extent.fe_flags & FIEMAP_EXTENT_LAST);
        }
    }
    ::close(fd);
    return shared;
}

} // namespace pelvaro::test
