/*
 * Builds the text shown when a file cannot be opened.
 */
#include "picture/PictureError.h"

namespace pelvaro::picture {

// An empty reason leaves two trailing spaces.
std::string openErrorText(const std::string& path, const std::string& reason) {
    return "ファイル " + path + " は開けません。 " + reason + " ";
}

} // namespace pelvaro::picture
