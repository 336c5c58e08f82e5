#include "system/Paths.h"

namespace pelvaro::system {

const char* pathSeparators() {
    return "/";
}

bool windowsNameRules() {
    return false;
}

} // namespace pelvaro::system
