// What Windows refuses or changes in a file name, each rule at its edges.
#include "names/WindowsNames.h"
#include "support/QtPrinters.h"
#include "support/RowNames.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace pelvaro::names;
using pelvaro::test::RowName;

struct CharacterRow {
    const char* name;
    // One UTF-16 unit, which is what a QChar holds, so a character past U+FFFF can't be a row
    // here.
    char16_t c;
    bool refused;
};

class RefusedCharacter : public testing::TestWithParam<CharacterRow> {};

TEST_P(RefusedCharacter, ByWindows) {
    EXPECT_EQ(isWindowsRefusedCharacter(QChar(GetParam().c)), GetParam().refused);
}

// The refused controls run from 0x01 to 0x1F, with 0x00 and 0x20 as the neighbours that must
// answer false. The two separators differ: a backslash is refused as a character, while a slash is
// left to the code that splits a path into its parts.
INSTANTIATE_TEST_SUITE_P(WindowsNames, RefusedCharacter,
                         testing::ValuesIn(std::vector<CharacterRow>{
                             {"U+0000 is a rule of its own", 0x00, false},
                             {"U+0001 the first control", 0x01, true},
                             {"U+001F the last control", 0x1F, true},
                             {"space is taken", 0x20, false},
                             {"DEL is taken", 0x7F, false},
                             {"less than", u'<', true},
                             {"greater than", u'>', true},
                             {"colon", u':', true},
                             {"double quote", u'"', true},
                             {"backslash", u'\\', true},
                             {"bar", u'|', true},
                             {"question mark", u'?', true},
                             {"asterisk", u'*', true},
                             {"slash separates, no refusal", u'/', false},
                             {"single quote is taken", u'\'', false},
                             {"full-width colon is taken", u'\uFF1A', false},
                         }),
                         RowName());

struct DeviceRow {
    const char* name;
    QString component;
    // The device is expected as the component spells it, not in upper case: "cOn" gives "cOn" and
    // "con.tar.gz" gives "con".
    QString device; // "" for none
};

class DeviceName : public testing::TestWithParam<DeviceRow> {};

TEST_P(DeviceName, OfAComponent) {
    EXPECT_EQ(windowsDeviceName(GetParam().component), GetParam().device);
}

// What counts is the text before the first dot, less its trailing spaces: "CON  .txt" becomes "CON
// " and then "CON". Leading and inner spaces stay, so " CON" and "C ON" match no device, and
// ".CON" has nothing before its dot. COM and LPT need exactly one digit from 1 to 9 after them,
// which leaves out COM0, COM10 and a bare COM. Superscript one and three count as digits too,
// superscript four doesn't.
INSTANTIATE_TEST_SUITE_P(
    WindowsNames, DeviceName,
    testing::ValuesIn(std::vector<DeviceRow>{
        {"CON", "CON", "CON"},
        {"PRN", "PRN", "PRN"},
        {"AUX", "AUX", "AUX"},
        {"NUL", "NUL", "NUL"},
        {"any case", "cOn", "cOn"},
        {"CON with an extension", "CON.txt", "CON"},
        {"CON with two extensions", "con.tar.gz", "con"},
        {"CON with spaces before the dot", "CON  .txt", "CON"},
        {"CON with a trailing space", "CON ", "CON"},
        {"CONX is a name", "CONX", ""},
        {"CO is a name", "CO", ""},
        {"XCON is a name", "XCON", ""},
        {"an inner space is a name", "C ON", ""},
        {"a leading space is a name", " CON", ""},
        {"COM0 is a name", "COM0", ""},
        {"COM1 the first port", "COM1", "COM1"},
        {"COM9 the last port", "COM9", "COM9"},
        {"COM10 is a name", "COM10", ""},
        {"COM with no digit is a name", "COM", ""},
        {"LPT0 is a name", "LPT0", ""},
        {"LPT1", "lpt1", "lpt1"},
        {"LPT9 with an extension", "LPT9.bmp", "LPT9"},
        {"superscript one", QString::fromUtf8("COM¹"), QString::fromUtf8("COM¹")},
        {"superscript three", QString::fromUtf8("LPT³"), QString::fromUtf8("LPT³")},
        {"superscript four is a name", QString::fromUtf8("COM⁴"), ""},
        {"empty", "", ""},
        {"a dot first", ".CON", ""},
    }),
    RowName());

struct EndingRow {
    const char* name;
    QString component;
    // True when the component ends in something Windows would strip, so that the folder reached
    // has another name than the one written.
    bool dropped;
};

class DroppedEnding : public testing::TestWithParam<EndingRow> {};

TEST_P(DroppedEnding, OfAFolderComponent) {
    EXPECT_EQ(windowsDropsEnding(GetParam().component), GetParam().dropped);
}

// The last character decides, and only a dot or a space counts, so a tab does not. The exact
// components "." and ".." are exempt because they mean folders, but "..." is an ordinary name that
// ends in a dot and answers true. The empty component has no last character and must answer false.
INSTANTIATE_TEST_SUITE_P(WindowsNames, DroppedEnding,
                         testing::ValuesIn(std::vector<EndingRow>{
                             {"a trailing dot", "sub.", true},
                             {"a trailing space", "sub ", true},
                             {"an inner space", "s ub", false},
                             {"a leading space", " sub", false},
                             {"an inner dot", "s.ub", false},
                             {"a trailing tab is a character", "sub\t", false},
                             {"the folder itself", ".", false},
                             {"its parent", "..", false},
                             {"three dots", "...", true},
                             {"empty", "", false},
                         }),
                         RowName());

// Here text is a whole relative name, which may hold folders, and not a single component as in the
// two tables above.
struct NameRow {
    const char* name;
    QString text;
    bool refused;
};

class RefusedName : public testing::TestWithParam<NameRow> {};

// The name is tested as typed, before its extension is added. That is why the last part is judged
// more mildly than the folders before it.
TEST_P(RefusedName, WithItsExtensionAppended) {
    EXPECT_EQ(windowsRefusesName(GetParam().text), GetParam().refused);
}

// The text is split at both slash and backslash. A device name is refused in any part, the last
// one included: since only the text before the first dot matters, "nul.txt" stays a device
// whatever extension follows. A dropped ending is refused in folders only, so "sub./a" is refused
// while "a." passes, its dot ending up inside the name once the extension is there. In "./../a"
// the folders are the exempt dot components.
INSTANTIATE_TEST_SUITE_P(WindowsNames, RefusedName,
                         testing::ValuesIn(std::vector<NameRow>{
                             {"a plain name", "Alice", false},
                             {"a device", "CON", true},
                             {"a device with an extension", "nul.txt", true},
                             {"a device in a subfolder", "sub/COM1", true},
                             {"a device as a folder", "AUX/a", true},
                             {"a device after a backslash", "sub\\LPT9", true},
                             {"COM0 in a subfolder", "sub/COM0", false},
                             {"a folder ending in a dot", "sub./a", true},
                             {"a folder ending in a space", "sub /a", true},
                             {"a folder ending in a dot before a backslash", "sub.\\a", true},
                             {"a folder with an inner space", "s ub/a", false},
                             {"the last part ending in a dot gets the extension", "a.", false},
                             {"the last part ending in a space gets the extension", "a ", false},
                             {"dot folders", "./../a", false},
                             {"empty", "", false},
                         }),
                         RowName());

} // namespace
