/*
 * Translates between Windows error codes and the program's error kinds, and between UTF-8 and the
 * UTF-16 the wide API uses. windowsError groups many codes under one kind but keeps the original,
 * which reasonText later turns into the system's message. errorOfKind picks one code per kind and
 * sends most of them back through windowsError, so a change to one switch must be matched in the
 * other. reasonText relies on toUtf8 for its result.
 */
#include "system/Error.h"

#include "system/ErrorWindows.h"

#include <windows.h>

namespace pelvaro::system {

namespace {

// Codes MinGW-w64's headers lack.
constexpr unsigned long kDirectoryNotSupported = 336; // ERROR_DIRECTORY_NOT_SUPPORTED
constexpr unsigned long kDiskQuotaExceeded = 1295;    // ERROR_DISK_QUOTA_EXCEEDED

} // namespace

SystemError windowsError(unsigned long code) {
    switch (code) {
    case ERROR_SUCCESS:
        return {};
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
        return {ErrorKind::NotFound, int(code)};
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return {ErrorKind::Exists, int(code)};
    case ERROR_WRITE_PROTECT:
        return {ErrorKind::ReadOnly, int(code)};
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
    case ERROR_CANNOT_MAKE:
        return {ErrorKind::Denied, int(code)};
    case kDirectoryNotSupported:
        return {ErrorKind::IsFolder, int(code)};
    case ERROR_DIRECTORY:
        return {ErrorKind::NotFolder, int(code)};
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_BUFFER_OVERFLOW:
        return {ErrorKind::NameTooLong, int(code)};
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_NO_UNICODE_TRANSLATION:
        return {ErrorKind::InvalidName, int(code)};
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_BUSY:
    case ERROR_USER_MAPPED_FILE:
        return {ErrorKind::Busy, int(code)};
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
    case ERROR_CALL_NOT_IMPLEMENTED:
    case ERROR_NOT_SAME_DEVICE:
        return {ErrorKind::NotSupported, int(code)};
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case kDiskQuotaExceeded:
    case ERROR_FILE_TOO_LARGE:
        return {ErrorKind::NoSpace, int(code)};
    case ERROR_TOO_MANY_OPEN_FILES:
    case ERROR_NO_SYSTEM_RESOURCES:
        return {ErrorKind::TooMany, int(code)};
    // Unlisted codes keep their number, so reasonText can still describe them.
    default:
        return {ErrorKind::Other, int(code)};
    }
}

SystemError lastError() {
    // Must come before any other API call on the thread, which could replace the stored code.
    return windowsError(::GetLastError());
}

SystemError errorOfKind(ErrorKind kind) {
    switch (kind) {
    case ErrorKind::None:
        return {};
    case ErrorKind::NotFound:
        return windowsError(ERROR_FILE_NOT_FOUND);
    case ErrorKind::Exists:
        return windowsError(ERROR_FILE_EXISTS);
    case ErrorKind::Denied:
        return windowsError(ERROR_ACCESS_DENIED);
    case ErrorKind::IsFolder:
        return windowsError(kDirectoryNotSupported);
    case ErrorKind::ReadOnly:
        return windowsError(ERROR_WRITE_PROTECT);
    case ErrorKind::NotFolder:
        return windowsError(ERROR_DIRECTORY);
    case ErrorKind::NotRegular:
        // Built by hand, because windowsError has no case for this code and would return Other.
        return {ErrorKind::NotRegular, ERROR_BAD_FILE_TYPE};
    case ErrorKind::NameTooLong:
        return windowsError(ERROR_FILENAME_EXCED_RANGE);
    case ErrorKind::InvalidName:
        return windowsError(ERROR_INVALID_NAME);
    case ErrorKind::Busy:
        return windowsError(ERROR_LOCK_VIOLATION);
    case ErrorKind::NotSupported:
        return windowsError(ERROR_NOT_SUPPORTED);
    case ErrorKind::NoSpace:
        return windowsError(ERROR_DISK_FULL);
    case ErrorKind::TooMany:
        return windowsError(ERROR_TOO_MANY_OPEN_FILES);
    case ErrorKind::Other:
        break;
    }
    return {ErrorKind::Other, ERROR_GEN_FAILURE};
}

std::string reasonText(const SystemError& error) {
    // Stays null if the call below fails, and LocalFree accepts null.
    wchar_t* text = nullptr;
    // The system allocates the buffer and stores its address in text, hence the cast of a pointer
    // to a pointer. Inserts are ignored because no arguments are passed for placeholders such as
    // %1.
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, DWORD(error.code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    // Copied before the buffer is freed; the length leaves out the terminating NUL.
    std::wstring reason = length > 0 ? std::wstring(text, length) : std::wstring();
    ::LocalFree(text);
    // The system's texts end in a full stop and a line end; messages add their own.
    while (!reason.empty() && (reason.back() == L'\n' || reason.back() == L'\r' ||
                               reason.back() == L' ' || reason.back() == L'.'))
        reason.pop_back();
    // Empty when the system has no text for the code or trimming left nothing; code 5 would then
    // give "Windows error 5".
    if (reason.empty())
        return "Windows error " + std::to_string(error.code);
    return toUtf8(reason);
}

bool toWide(std::string_view utf8, std::wstring& wide) {
    // Cleared first, so a refusal before the resize leaves an empty result and not an old name.
    wide.clear();
    if (utf8.empty())
        return true;
    // The wide API ends a name at the first NUL, so a longer name would silently become a shorter
    // one.
    if (utf8.find('\0') != std::string_view::npos)
        return false;
    // With no output buffer the call only counts UTF-16 units: the two bytes of "é" give 1. The
    // flag makes malformed UTF-8 fail instead of being replaced.
    const int length = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                             int(utf8.size()), nullptr, 0);
    if (length <= 0)
        return false;
    wide.resize(std::size_t(length));
    return ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), int(utf8.size()),
                                 wide.data(), length) == length;
}

std::string toUtf8(std::wstring_view wide) {
    // The conversion call treats a length of 0 as an error, so empty text is answered here.
    if (wide.empty())
        return {};
    const int length = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0,
                                             nullptr, nullptr);
    // A failed count gives an empty string. No terminator is counted, because the input length is
    // passed explicitly.
    std::string utf8(std::size_t(length > 0 ? length : 0), '\0');
    if (length > 0)
        ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), utf8.data(), length,
                              nullptr, nullptr);
    return utf8;
}

} // namespace pelvaro::system
