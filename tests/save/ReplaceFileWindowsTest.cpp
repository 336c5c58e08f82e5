// The rights Windows gives a written file: a new one the folder's inherited
// access list, exactly as a plain create does; a replaced one with an access
// list of its own (protected) keeps that list, and one that only inherits
// inherits as a new file.
#include "save/OutputFile.h"
#include "support/TestData.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

using namespace pelvaro::save;
using pelvaro::test::TempDir;
using pelvaro::test::utf8Path;
using pelvaro::test::writeBytes;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

const Bytes kOlder = {'o', 'l', 'd', 'e', 'r'};
const Bytes kNewer = {'n', 'e', 'w', 'e', 'r', ' ', 'f', 'i', 'l', 'e'};

void write(const fs::path& path, const Bytes& bytes) {
    const std::span<const std::uint8_t> piece(bytes);
    writeFileAtomically(utf8Path(path), FilePieces(&piece, 1));
}

// The access list of `path` in SDDL ("D:P(A;;FA;;;AU)"): "P" marks a
// protected list, "ID" an inherited entry.
std::wstring accessOf(const fs::path& path) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
        return L"<unreadable>";
    wchar_t* text = nullptr;
    std::wstring access = L"<no text>";
    if (::ConvertSecurityDescriptorToStringSecurityDescriptorW(
            descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr))
        access = text;
    ::LocalFree(text);
    ::LocalFree(descriptor);
    return access;
}

// Gives `path` the protected access list `sddl`.
bool setAccess(const fs::path& path, const wchar_t* sddl) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor,
                                                                nullptr))
        return false;
    BOOL present = FALSE, defaulted = FALSE;
    PACL access = nullptr;
    ::GetSecurityDescriptorDacl(descriptor, &present, &access, &defaulted);
    std::wstring name = path.wstring();
    const DWORD set =
        ::SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                                DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                nullptr, nullptr, access, nullptr);
    ::LocalFree(descriptor);
    return set == ERROR_SUCCESS;
}

// Authenticated users may do anything, everyone may read; both handed down.
constexpr wchar_t kFolderAccess[] = L"D:P(A;OICI;FA;;;AU)(A;OICI;FR;;;WD)";

constexpr const char* kWineKeepsNoLists =
    "Wine keeps no access list on a file (it shows one made from the Unix mode bits) and "
    "hands none down from a folder; Windows does both on NTFS";

TEST(WindowsRights, ANewFileInheritsAsAPlainCreate) {
    if (pelvaro::test::underWine())
        GTEST_SKIP() << kWineKeepsNoLists;
    TempDir dir;
    ASSERT_TRUE(setAccess(dir.path(), kFolderAccess));
    write(dir / "A.bmp", kNewer);
    std::ofstream(dir / "plain", std::ios::binary).put('x');

    EXPECT_EQ(accessOf(dir / "A.bmp"), accessOf(dir / "plain"));
    // Inherited entries ("ID"), nothing of its own.
    EXPECT_NE(accessOf(dir / "A.bmp").find(L"(A;ID;FR;;;WD)"), std::wstring::npos);
    EXPECT_EQ(accessOf(dir / "A.bmp").find(L"D:P"), std::wstring::npos);
}

struct AccessRow {
    const char* name;
    const wchar_t* own; // the old file's protected list; nullptr: inherited only
};

class WindowsReplacedRights : public testing::TestWithParam<AccessRow> {};

// The list the old file had, as Windows shows it (an inherited one is what a
// plain create gives there).
TEST_P(WindowsReplacedRights, KeepTheOldFilesOwnListOrInherit) {
    if (pelvaro::test::underWine())
        GTEST_SKIP() << kWineKeepsNoLists;
    const AccessRow& row = GetParam();
    TempDir dir;
    ASSERT_TRUE(setAccess(dir.path(), kFolderAccess));
    writeBytes(dir / "A.bmp", kOlder);
    if (row.own) {
        ASSERT_TRUE(setAccess(dir / "A.bmp", row.own));
    }
    const std::wstring before = accessOf(dir / "A.bmp");
    ASSERT_EQ(before.find(L"D:P") == 0, row.own != nullptr) << before;

    write(dir / "A.bmp", kNewer);

    EXPECT_EQ(pelvaro::test::readBytes(dir / "A.bmp"), kNewer);
    EXPECT_EQ(accessOf(dir / "A.bmp"), before);
    EXPECT_EQ(pelvaro::test::entriesOf(dir.path()), std::vector<std::string>{"A.bmp"});
}

INSTANTIATE_TEST_SUITE_P(, WindowsReplacedRights,
                         testing::Values(
                             // Narrower than the folder's: not widened to everyone's read.
                             AccessRow{"OwnNarrowerListKept", L"D:P(A;;FA;;;AU)"},
                             AccessRow{"OwnWiderListKept", L"D:P(A;;FA;;;WD)"},
                             AccessRow{"InheritedListInherited", nullptr}),
                         [](const testing::TestParamInfo<AccessRow>& row) {
                             return std::string(row.param.name);
                         });

} // namespace
