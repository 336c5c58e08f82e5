/*
 * Gives the tests their files, scratch folders and file names in one form on every platform. Whole
 * files pass as byte vectors, and a file that cannot be opened is reported by an exception rather
 * than an empty result. Folder listings turn each entry into UTF-8 and sort it, and the
 * temporary-file list is that same listing filtered. A TempDir owns its folder from constructor to
 * destructor, so paths built from it are good only while the object lives.
 */
#include "support/TestData.h"

#include "save/TemporaryFiles.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#ifdef _WIN32
#include <windows.h>
#else
#include <grp.h>
#include <pwd.h>
#endif

namespace pelvaro::test {

// `relative` must not be absolute, because operator/ would then drop the data folder.
std::filesystem::path dataPath(const std::string& relative) {
    return std::filesystem::path(PELVARO_TEST_DATA) / relative;
}

std::vector<std::uint8_t> readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    // Stream-buffer iterators take every byte, white space included; an empty file gives an empty
    // vector.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    // Replaces an existing file. A failed open leaves the stream failed, so the check after the
    // write catches it too.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

bool underWine() {
#ifdef _WIN32
    // Wine's ntdll exports its version; Windows's does not.
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}

std::string utf8Path(const std::filesystem::path& path) {
    // u8string() yields char8_t, which std::string does not take directly, so the bytes are copied
    // unchanged.
    const std::u8string bytes = path.u8string();
    return std::string(bytes.begin(), bytes.end());
}

std::filesystem::path pathOfUtf8(std::string_view utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

TempDir::TempDir() {
#ifdef _WIN32
    // No mkdtemp: a random name, made only when it is not taken.
    std::random_device seed;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path candidate =
            std::filesystem::temp_directory_path() / ("pelvaro-test-" + std::to_string(seed()));
        // False means the name is already taken, so another is tried; other errors throw.
        if (std::filesystem::create_directory(candidate)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("no temporary folder could be made");
#else
    std::string pattern = (std::filesystem::temp_directory_path() / "pelvaro-test-XXXXXX").string();
    // mkdtemp creates the folder and overwrites the six X's in place, so `pattern` must be
    // writable and holds the real name afterwards.
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
#endif
}

TempDir::~TempDir() {
    std::error_code ignored;
    // A test may have taken away its own rights to the folder, and without them the removal below
    // would fail. Both calls use the error_code form because a destructor must not throw.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> entriesOf(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(utf8Path(entry.path().filename()));
    // directory_iterator promises no order, so sorting lets tests compare whole lists. The order
    // is by byte: "B" comes before "a".
    std::sort(names.begin(), names.end());
    return names;
}

bool isTemporaryFileName(std::string_view name) {
    return name.starts_with(save::kTemporaryPrefix) && name.ends_with(save::kTemporarySuffix);
}

std::vector<std::string> temporaryFilesIn(const std::filesystem::path& folder) {
    std::vector<std::string> names = entriesOf(folder);
    std::erase_if(names, [](const std::string& name) { return !isTemporaryFileName(name); });
    return names;
}

#ifndef _WIN32
uid_t nobody() {
    const passwd* entry = ::getpwnam("nobody");
    // Where the user database has no such entry, the customary number 65534 stands in.
    return entry ? entry->pw_uid : 65534;
}

gid_t nogroup() {
    const group* entry = ::getgrnam("nogroup");
    return entry ? entry->gr_gid : 65534;
}

#endif

} // namespace pelvaro::test
