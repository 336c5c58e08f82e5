#include "system/Host.h"

#include <unistd.h>

namespace pelvaro::system {

std::string hostName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}

std::string systemFontsFolder() {
    return {};
}

} // namespace pelvaro::system
