// A failure as the operating system told it: what it means to us, and the
// system's own code for the message (errno on POSIX, GetLastError() on Windows).
#pragma once

#include <string>

namespace pelvaro::system {

enum class ErrorKind {
    None,
    NotFound,     // no such file or folder
    Exists,       // the name is taken
    Denied,       // no permission
    ReadOnly,     // the file system is mounted read-only
    IsFolder,     // a folder where a file was wanted
    NotFolder,    // a file where a folder was wanted
    NotRegular,   // a device, a FIFO or a socket where a regular file was wanted
    NameTooLong,  // a part or the whole path is too long
    InvalidName,  // the name can never be a file name here (a NUL)
    Busy,         // held by a lock, or in use
    NotSupported, // the file system cannot do it
    NoSpace,      // the disk or a quota is full
    TooMany,      // too many open files
    Other,
};

struct SystemError {
    ErrorKind kind = ErrorKind::None;
    int code = 0; // the system's own code; 0 with kind None

    explicit operator bool() const { return kind != ErrorKind::None; }
};

// The platform's own error for `kind`, as if the system had said it.
SystemError errorOfKind(ErrorKind kind);

// The system's text for the error, in UTF-8 ("Permission denied").
std::string reasonText(const SystemError& error);

} // namespace pelvaro::system
