#include "system/Paths.h"

namespace pelvaro::system {

bool windowsNameRules() {
    return true;
}

} // namespace pelvaro::system
