/*
 * Decodes CP932 with two MultiByteToWideChar calls, one to measure and one to convert, and hands
 * over the result only when both succeed.
 */
#include "system/CodePages.h"

#include <climits>
#include <windows.h>

namespace pelvaro::system {

bool hasCp932() {
    return ::IsValidCodePage(932) != 0;
}

bool decodeCp932(std::string_view bytes, std::u16string& text) {
    // MultiByteToWideChar fails on a zero length, so empty input is answered here as valid.
    if (bytes.empty()) {
        text.clear();
        return true;
    }
    // The call takes its length as an int, so a longer input cannot be passed.
    if (bytes.size() > std::size_t(INT_MAX))
        return false;
    const int size = int(bytes.size());
    // Refused rather than replaced: an invalid sequence makes the call fail.
    const int units =
        ::MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0);
    if (units <= 0)
        return false;
    std::u16string decoded(std::size_t(units), u'\0');
    if (::MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, bytes.data(), size,
                              reinterpret_cast<wchar_t*>(decoded.data()), units) != units)
        return false;
    text = std::move(decoded);
    return true;
}

} // namespace pelvaro::system
