// Case folding of ASCII letters only, the same under every locale: what the
// program compares without regard to case (extensions, option words, device
// names) is ASCII, and a locale's rules (Turkish 'I') must not change a file.
#pragma once

#include <string>
#include <string_view>

namespace pelvaro::system {

// 'A'..'Z' to 'a'..'z'; every other byte, UTF-8 ones included, unchanged.
char asciiLower(char c);
std::string asciiLowered(std::string_view text);
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b);

} // namespace pelvaro::system
