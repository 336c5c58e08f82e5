// What the splicing encoders of every format share: a file is put together
// from pieces made once per run and pieces made per name, and only the rows
// and columns a name's ink touches are encoded again.
#pragma once

#include "system/Files.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <span>

namespace pelvaro::picture {

// Where a name's ink lies in the band: rows [top, bottom), columns [left, right).
struct InkRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool hasInk() const { return bottom > top; }
};

// Asked now and then during a run's long set-up work; false stops it with SetupStopped.
using StillWanted = std::function<bool()>;

class SetupStopped : public std::exception {
public:
    const char* what() const noexcept override { return "splice set-up stopped"; }
};

// Throws SetupStopped when `stillWanted` is set and says no.
inline void checkStillWanted(const StillWanted& stillWanted) {
    if (stillWanted && !stillWanted())
        throw SetupStopped();
}

// A spliced file: its pieces, to be written one after the other. They stay
// valid until the worker that made them makes the next file. The one
// declaration is the seam's, which writes them.
using system::FilePieces;

} // namespace pelvaro::picture
