/*
 * Refuses every CP932 decode, even of empty input, leaving text untouched.
 */
#include "system/CodePages.h"

namespace pelvaro::system {

bool hasCp932() {
    return false;
}

bool decodeCp932(std::string_view, std::u16string&) {
    return false;
}

} // namespace pelvaro::system
