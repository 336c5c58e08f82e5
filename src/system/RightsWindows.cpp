#include "system/Rights.h"

#include "system/ErrorWindows.h"

#include <windows.h>

#include <aclapi.h>

namespace pelvaro::system {

namespace {

HANDLE handleOf(const File& file) {
    return static_cast<HANDLE>(file.native());
}

SystemError setReadOnly(const File& file, bool readOnly) {
    FILE_BASIC_INFO basic{};
    if (!::GetFileInformationByHandleEx(handleOf(file), FileBasicInfo, &basic, sizeof basic))
        return lastError();
    const DWORD attributes = readOnly ? basic.FileAttributes | FILE_ATTRIBUTE_READONLY
                                      : basic.FileAttributes & ~DWORD(FILE_ATTRIBUTE_READONLY);
    if (attributes == basic.FileAttributes)
        return {};
    basic.FileAttributes = attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
    // Zero times are left as they are.
    basic.CreationTime.QuadPart = basic.LastAccessTime.QuadPart = 0;
    basic.LastWriteTime.QuadPart = basic.ChangeTime.QuadPart = 0;
    return ::SetFileInformationByHandle(handleOf(file), FileBasicInfo, &basic, sizeof basic)
               ? SystemError{}
               : lastError();
}

} // namespace

SystemError giveCreatedRights(const File&, const Folder&) {
    // A file made with CreateFileW and no security descriptor already has the
    // folder's inheritable rights, exactly as a plain create gives them.
    return {};
}

bool createdFilesAreReadOnly(const Folder&) {
    // A new file is never read-only by inheritance: the read-only flag is set
    // on a file, not handed down by its folder.
    return false;
}

SystemError giveReplacedRights(const File& file, const Folder& folder, const std::string& name,
                               const EntryInfo& existing) {
    // The replaced file's own access list, where it has one of its own (a
    // protected list); an inherited one is what the new file already has.
    SystemError error;
    const File old = openToLook(folder, name, error);
    if (!error) {
        PACL access = nullptr;
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        if (::GetSecurityInfo(handleOf(old), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &access, nullptr, &descriptor) == ERROR_SUCCESS) {
            SECURITY_DESCRIPTOR_CONTROL control = 0;
            DWORD revision = 0;
            if (::GetSecurityDescriptorControl(descriptor, &control, &revision) &&
                (control & SE_DACL_PROTECTED)) {
                const DWORD set = ::SetSecurityInfo(handleOf(file), SE_FILE_OBJECT,
                                                    DACL_SECURITY_INFORMATION |
                                                        PROTECTED_DACL_SECURITY_INFORMATION,
                                                    nullptr, nullptr, access, nullptr);
                if (set != ERROR_SUCCESS && set != ERROR_NOT_SUPPORTED &&
                    set != ERROR_CALL_NOT_IMPLEMENTED) {
                    ::LocalFree(descriptor);
                    return windowsError(set);
                }
            }
            ::LocalFree(descriptor);
        }
    }
    return setReadOnly(file, !(existing.mode & 0200));
}

SystemError keepOwner(const File&, const EntryInfo&) {
    // Owners are not carried on Windows: giving a file another owner takes a
    // privilege, and the replaced file's access list already says who may use it.
    return {};
}

SystemError setPermissions(const File& file, std::uint32_t mode) {
    return setReadOnly(file, !(mode & 0200));
}

SystemError checkFilesCanGo(const Folder&) {
    return {};
}

} // namespace pelvaro::system
