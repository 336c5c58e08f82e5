#include "system/Paths.h"

namespace pelvaro::system {

bool windowsNameRules() {
    return false;
}

} // namespace pelvaro::system
