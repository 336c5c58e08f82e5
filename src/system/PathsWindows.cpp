#include "system/Paths.h"

namespace pelvaro::system {

const char* pathSeparators() {
    return "/\\";
}

bool windowsNameRules() {
    return true;
}

} // namespace pelvaro::system
