// Case folding of ASCII letters, the same under every locale.
#include "system/Ascii.h"
#include "support/RowNames.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace {

using namespace pelvaro::system;

// One case: `text` goes in and `lowered` must come out. RowName turns `name` into the test's name,
// so names must stay distinct within the suite.
struct FoldRow {
    const char* name;
    std::string text;
    std::string lowered;
};

class AsciiFold : public testing::TestWithParam<FoldRow> {};

TEST_P(AsciiFold, LowersOnlyAsciiLetters) {
    EXPECT_EQ(asciiLowered(GetParam().text), GetParam().lowered);
}

// The letters' edges on both sides, and the bytes a Turkish or Latin-1 locale
// would fold ('I' to dotless 'ı', 'İ' to 'i', 'À' to 'à').
INSTANTIATE_TEST_SUITE_P(Rows, AsciiFold,
                         testing::Values(FoldRow{"FirstAndLastLetter", "AZ", "az"},
                                         FoldRow{"BeforeAAndAfterZ", "@[", "@["},
                                         FoldRow{"BacktickAndBraceAroundLowerCase", "`az{", "`az{"},
                                         FoldRow{"CapitalIToPlainI", "I", "i"},
                                         FoldRow{"Latin5DottedCapitalIByteStays", "\xDD", "\xDD"},
                                         FoldRow{"Utf8DottedCapitalIStays", "\xC4\xB0", "\xC4\xB0"},
                                         FoldRow{"Latin1CapitalAGraveStays", "\xC0", "\xC0"},
                                         FoldRow{"Empty", "", ""}),
                         pelvaro::test::RowName());

// Under a locale whose tolower() maps 'I' and 0xDD elsewhere, where one is installed.
TEST(AsciiFold, IgnoresTheLocale) {
    // Copied at once, since a later setlocale() call may overwrite the text that the returned
    // pointer refers to.
    const std::string before = std::setlocale(LC_CTYPE, nullptr);
    for (const char* name : {"tr_TR.ISO-8859-9", "tr_TR.UTF-8", "C"}) {
        // A locale that is not installed gives null and leaves the current one in place. "C"
        // exists everywhere, so the checks run at least once.
        if (!std::setlocale(LC_CTYPE, name))
            continue;
        // In ISO-8859-9 the byte 0xDD is 'İ', which tolower() there may change; here it must come
        // back untouched while 'I' becomes a plain 'i'. EXPECT rather than ASSERT keeps the test
        // going after a failure, so the locale is still restored.
        EXPECT_EQ(asciiLowered("UTF-8 I\xDD"), "utf-8 i\xDD") << name;
        EXPECT_TRUE(equalsIgnoringAsciiCase(".JPG", ".jpg")) << name;
    }
    // The locale belongs to the whole process, so tests that run later would otherwise inherit the
    // last one set.
    std::setlocale(LC_CTYPE, before.c_str());
}

struct EqualRow {
    const char* name;
    std::string a, b;
    bool equal;
};

class AsciiEqual : public testing::TestWithParam<EqualRow> {};

// Each pair is compared in both orders. With ".png" and ".pngx", a comparison that looked only at
// the length of its first argument would find them equal one way and not the other.
TEST_P(AsciiEqual, ComparesWithoutAsciiCase) {
    EXPECT_EQ(equalsIgnoringAsciiCase(GetParam().a, GetParam().b), GetParam().equal);
    EXPECT_EQ(equalsIgnoringAsciiCase(GetParam().b, GetParam().a), GetParam().equal);
}

// Upper and lower case differ by 0x20 in ASCII ('A' 0x41, 'a' 0x61), but so do '@' 0x40 and '`'
// 0x60, and the bytes 0xC0 and 0xE0. Those two rows fail if the comparison merely ignores that bit
// without checking for a letter.
INSTANTIATE_TEST_SUITE_P(Rows, AsciiEqual,
                         testing::Values(EqualRow{"SameCase", ".png", ".png", true},
                                         EqualRow{"MixedCase", ".PnG", ".pNg", true},
                                         EqualRow{"LongerByOne", ".png", ".pngx", false},
                                         EqualRow{"OneLetterDiffers", ".png", ".pnh", false},
                                         EqualRow{"AtAndBacktickAreNotACase", "@", "`", false},
                                         EqualRow{"NonAsciiBytesNotFolded", "\xC0", "\xE0", false},
                                         EqualRow{"BothEmpty", "", "", true}),
                         pelvaro::test::RowName());

} // namespace
