#include "system/Rights.h"

#include "system/ErrorPosix.h"

#include <acl/libacl.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <memory>
#include <string>
#include <sys/acl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace pelvaro::system {

namespace {

struct AclFree {
    void operator()(acl_t acl) const { acl_free(acl); }
};
using Acl = std::unique_ptr<std::remove_pointer_t<acl_t>, AclFree>;

// The umask, read from /proc on every call (one read, about the cost of a
// stat): it cannot be read without setting it (umask()), which other threads
// would see, and a value kept from an earlier call would miss a change.
mode_t currentUmask() {
    char status[4096];
    ssize_t size = -1;
    if (const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC); fd >= 0) {
        size = ::read(fd, status, sizeof status - 1);
        ::close(fd);
    }
    status[size > 0 ? size : 0] = '\0';
    unsigned mask = 0;
    if (const char* line = std::strstr(status, "\nUmask:");
        line && std::sscanf(line, "\nUmask: %o", &mask) == 1)
        return mode_t(mask & 0777);
    const mode_t old = ::umask(022);
    ::umask(old);
    return old;
}

// Takes from the entry's permissions the bits that `allowed` (rwx) lacks.
void keepOnly(acl_entry_t entry, mode_t allowed) {
    acl_permset_t permissions;
    if (acl_get_permset(entry, &permissions) != 0)
        return;
    if (!(allowed & 4))
        acl_delete_perm(permissions, ACL_READ);
    if (!(allowed & 2))
        acl_delete_perm(permissions, ACL_WRITE);
    if (!(allowed & 1))
        acl_delete_perm(permissions, ACL_EXECUTE);
    acl_set_permset(entry, permissions);
}

// What the kernel does to a folder's default ACL for a file created with
// `mode`: the owner and other entries are limited by the mode's owner and other
// bits, and the mask entry (without one, the owning group's) by its group bits.
// Named users and groups stay as they are, under the mask.
void maskForCreate(acl_t acl, mode_t mode) {
    acl_entry_t entry;
    acl_entry_t mask = nullptr;
    acl_entry_t group = nullptr;
    for (int which = ACL_FIRST_ENTRY; acl_get_entry(acl, which, &entry) == 1;
         which = ACL_NEXT_ENTRY) {
        acl_tag_t tag;
        if (acl_get_tag_type(entry, &tag) != 0)
            continue;
        if (tag == ACL_USER_OBJ)
            keepOnly(entry, (mode >> 6) & 7);
        else if (tag == ACL_OTHER)
            keepOnly(entry, mode & 7);
        else if (tag == ACL_MASK)
            mask = entry;
        else if (tag == ACL_GROUP_OBJ)
            group = entry;
    }
    if (mask || group)
        keepOnly(mask ? mask : group, (mode >> 3) & 7);
}

// A path to `name` in `folder` that goes through the folder's handle (its
// /proc link), for the calls that take only paths.
std::string pathIn(const Folder& folder, const std::string& name) {
    if (folder.isCurrent())
        return name;
    return "/proc/self/fd/" + std::to_string(folder.handle().native()) + "/" + name;
}

// Copies the extended attributes (ACLs among them) of `from` onto `to`, where
// the file system and the runner's rights allow; the others are dropped.
void copyExtendedAttributes(const std::string& from, int to) {
    ssize_t size = ::llistxattr(from.c_str(), nullptr, 0);
    if (size <= 0)
        return;
    std::vector<char> names(std::size_t(size) + 1);
    size = ::llistxattr(from.c_str(), names.data(), names.size() - 1);
    if (size <= 0)
        return;
    std::vector<char> value;
    for (const char* name = names.data(); name < names.data() + size;
         name += std::strlen(name) + 1) {
        // File capabilities are set-uid by another name: never carried to new contents.
        if (std::strcmp(name, "security.capability") == 0)
            continue;
        const ssize_t length = ::lgetxattr(from.c_str(), name, nullptr, 0);
        if (length < 0)
            continue;
        value.resize(std::size_t(length) + 1);
        const ssize_t got = ::lgetxattr(from.c_str(), name, value.data(), value.size());
        if (got >= 0)
            ::fsetxattr(to, name, value.data(), std::size_t(got), 0);
    }
}

} // namespace

SystemError giveCreatedRights(const File& file, const Folder& folder) {
    const Acl inherited(acl_get_file(pathIn(folder, ".").c_str(), ACL_TYPE_DEFAULT));
    if (!inherited && errno != ENOTSUP && errno != ENOSYS)
        return lastError();
    if (inherited && acl_entries(inherited.get()) > 0) {
        maskForCreate(inherited.get(), 0666);
        return acl_set_fd(file.native(), inherited.get()) == 0 ? SystemError{} : lastError();
    }
    return ::fchmod(file.native(), 0666 & ~currentUmask()) == 0 ? SystemError{} : lastError();
}

bool createdFilesAreReadOnly(const Folder& folder) {
    const Acl inherited(acl_get_file(pathIn(folder, ".").c_str(), ACL_TYPE_DEFAULT));
    if (!inherited || acl_entries(inherited.get()) <= 0)
        return (0666 & ~currentUmask() & 0222) == 0;
    maskForCreate(inherited.get(), 0666);
    // The mode bits are the owner, the mask (without one, the owning group) and other.
    bool owner = false, group = false, mask = false, hasMask = false, other = false;
    acl_entry_t entry;
    for (int which = ACL_FIRST_ENTRY; acl_get_entry(inherited.get(), which, &entry) == 1;
         which = ACL_NEXT_ENTRY) {
        acl_tag_t tag;
        acl_permset_t permissions;
        if (acl_get_tag_type(entry, &tag) != 0 || acl_get_permset(entry, &permissions) != 0)
            continue;
        const bool writes = acl_get_perm(permissions, ACL_WRITE) == 1;
        if (tag == ACL_USER_OBJ)
            owner = writes;
        else if (tag == ACL_GROUP_OBJ)
            group = writes;
        else if (tag == ACL_MASK)
            hasMask = true, mask = writes;
        else if (tag == ACL_OTHER)
            other = writes;
    }
    return !owner && !(hasMask ? mask : group) && !other;
}

SystemError giveReplacedRights(const File& file, const Folder& folder, const std::string& name,
                               const EntryInfo& existing) {
    const mode_t mode = existing.mode & 0777;
    const std::string path = pathIn(folder, name);
    copyExtendedAttributes(path, file.native());
    // The folder's default ACL gave the new file an ACL the old one lacks.
    if (acl_extended_file_nofollow(path.c_str()) == 0 && acl_extended_fd(file.native()) == 1) {
        const Acl plain(acl_from_mode(mode));
        if (!plain || acl_set_fd(file.native(), plain.get()) != 0)
            return lastError();
    }
    // Set-uid, set-gid and sticky bits stay behind with the old contents.
    return ::fchmod(file.native(), mode) == 0 ? SystemError{} : lastError();
}

SystemError keepOwner(const File& file, const EntryInfo& existing) {
    struct stat made {};
    if (::fstat(file.native(), &made) != 0)
        return lastError();
    if (made.st_uid == existing.owner && made.st_gid == existing.group)
        return {};
    return ::fchown(file.native(), existing.owner, existing.group) == 0 ? SystemError{}
                                                                        : lastError();
}

SystemError setPermissions(const File& file, std::uint32_t mode) {
    return ::fchmod(file.native(), mode & 0777) == 0 ? SystemError{} : lastError();
}

SystemError checkFilesCanGo(const Folder& folder) {
    // The flags are read through a descriptor that can do more than name the folder.
    const int at = folder.isCurrent() ? AT_FDCWD : folder.handle().native();
    const int opened = ::openat(at, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (opened < 0)
        return {};
    int flags = 0;
    const bool marked = ::ioctl(opened, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_APPEND_FL);
    ::close(opened);
    return marked ? errnoError(EPERM) : SystemError{};
}

} // namespace pelvaro::system
