#pragma once

#include "picture/Texts.h"

#include <stdexcept>
#include <string>

namespace pelvaro::picture {

// Why a picture could not be read or written, for callers and tests that act
// on the kind of fault rather than on the text.
enum class PictureFault {
    Unspecified,
    CannotOpen,    // missing, no rights, not a regular file, or larger than any picture
    ReadFailed,    // the file opened but reading it failed
    NotThisFormat, // the format's signature is missing
    EndsEarly,     // the file stops before the data it states
    BadChecksum,   // a stored checksum does not match
    BadStructure,  // a header, chunk, marker or table that breaks the format's rules
    BadImageData,  // compressed pixels that cannot be decoded, or too few of them
    TooLarge,      // over the pixel or side limit
    TooMuchWork,   // a file that asks for more decoding passes than the limit
    Unsupported,   // valid, but a kind this program does not handle
    Empty,         // no pixels where some are needed
};

// A failure with the text the user is shown, in UTF-8.
class PictureError : public std::runtime_error {
public:
    explicit PictureError(const std::string& text, PictureFault fault = PictureFault::Unspecified)
        : std::runtime_error(text), fault_(fault) {}
    PictureFault fault() const { return fault_; }

private:
    PictureFault fault_;
};

} // namespace pelvaro::picture
