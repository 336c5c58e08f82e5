// Small helpers shared by the test programs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>
#ifndef _WIN32
#include <sys/types.h>
#endif

namespace pelvaro::test {

// A file under tests/data.
std::filesystem::path dataPath(const std::string& relative);
std::vector<std::uint8_t> readBytes(const std::filesystem::path& path);
void writeBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

// The names of the entries in a folder, sorted.
std::vector<std::string> entriesOf(const std::filesystem::path& folder);

// Whether a name in a folder is one of our temporary files (as the safe writer
// names them), and those in a folder, sorted.
bool isTemporaryFileName(std::string_view name);
std::vector<std::string> temporaryFilesIn(const std::filesystem::path& folder);

#ifndef _WIN32
// The user "nobody" and the group "nogroup", for files of another owner.
uid_t nobody();
gid_t nogroup();
#endif

// Whether the program runs under Wine rather than on Windows itself (false on Linux).
bool underWine();

// A path as the library's calls take it: UTF-8 on every platform (on Windows,
// path::string() would give the ANSI code page).
std::string utf8Path(const std::filesystem::path& path);
// The path of UTF-8 text (on Windows, a path made of a narrow string would read
// it in the ANSI code page).
std::filesystem::path pathOfUtf8(std::string_view utf8);

// A fresh empty folder, removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    // `name` in UTF-8.
    std::filesystem::path operator/(const std::string& name) const {
        return path_ / pathOfUtf8(name);
    }
    // The names of the entries in the folder, sorted.
    std::vector<std::string> entries() const { return entriesOf(path_); }

private:
    std::filesystem::path path_;
};

} // namespace pelvaro::test
