// Inside the seam only: errno as a SystemError.
#pragma once

#include "system/Error.h"

namespace pelvaro::system {

SystemError errnoError(int code);
// errno now.
SystemError lastError();

} // namespace pelvaro::system
