#pragma once

#include <stdexcept>
#include <string>

namespace pelvaro::picture {

// A failure with the text the user is shown, in UTF-8.
class PictureError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The exact texts users see for the common faults.
inline constexpr const char* kInvalidBitmap = "ビットマップイメージが不正です";
inline constexpr const char* kStreamReadError = "ストリームからの読み取りエラー";

// "ファイル <path> は開けません。 <reason> "
std::string openErrorText(const std::string& path, const std::string& reason);

} // namespace pelvaro::picture
