// How messages name a character by its code.
#include "names/Shown.h"
#include "support/QtPrinters.h"
#include "support/RowNames.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace pelvaro::names;

// A row's code point goes into codeLabel and label is the exact text expected back. The test body
// doesn't read name, which serves only to tell the cases apart.
struct LabelRow {
    const char* name;
    char32_t c;
    QString label;
};

class CodeLabel : public testing::TestWithParam<LabelRow> {};

TEST_P(CodeLabel, FourHexDigitsAtLeastInUpperCase) {
    EXPECT_EQ(codeLabel(GetParam().c), GetParam().label);
}

// The rows sit where the width changes. Short codes are padded with zeros to four digits (0x1F
// gives U+001F), 0xFFFF just fills them, 0x10000 needs a fifth and 0x10FFFF a sixth, so four is a
// minimum and nothing is cut off.
INSTANTIATE_TEST_SUITE_P(Shown, CodeLabel,
                         testing::ValuesIn(std::vector<LabelRow>{
                             {"NUL", 0x0, "U+0000"},
                             {"unit separator", 0x1F, "U+001F"},
                             {"letters upper-cased", 0xAB, "U+00AB"},
                             {"last of the BMP", 0xFFFF, "U+FFFF"},
                             {"first past the BMP takes five digits", 0x10000, "U+10000"},
                             {"sushi", 0x1F363, "U+1F363"},
                             {"last code point", 0x10FFFF, "U+10FFFF"},
                         }),
                         pelvaro::test::RowName());

// A control character in a message is named the same way.
TEST(CodeLabel, IsHowMessagesShowControls) {
    // Each control is replaced where it stands, with nothing put around it. The b after U+0009 is
    // therefore the letter from the input, not a fifth hex digit.
    EXPECT_EQ(shownMessage(QStringLiteral("a\tb\u009F")), "aU+0009bU+009F");
}

} // namespace
