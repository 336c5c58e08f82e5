// Pictures and helpers shared by the tests of the encoders.
#pragma once

#include "picture/Bitmap.h"
#include "save/OutputFile.h"
#include "stamp/TextFont.h"
#include "support/Pictures.h"
#include "support/RowNames.h"

#include <optional>
#include <string>
#include <vector>

namespace pelvaro::test {

struct FontCase {
    const char* name;
    stamp::TextFont font;
};

// A plain font, and one with every style at another size, both in a colour.
inline std::vector<FontCase> fontCases() {
    stamp::TextFont plain;
    plain.color = {250, 20, 40};
    stamp::TextFont styled = plain;
    styled.italic = styled.underline = styled.strikeOut = styled.bold = true;
    styled.pixelHeight = 24;
    return {{"plain", plain}, {"bold italic underline strike-out at 24 px", styled}};
}

} // namespace pelvaro::test
