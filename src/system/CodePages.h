// The system's own tables of legacy code pages, where it has them.
#pragma once

#include <string>
#include <string_view>

namespace pelvaro::system {

// Whether decodeCp932() decodes: on Windows, through its own code page 932;
// elsewhere not (there Qt's ICU converter reads CP932).
bool hasCp932();

// `bytes` in Windows' code page 932 as UTF-16 into `text`; false (and `text`
// untouched) for bytes that are no CP932 text, such as a lead byte without its
// trail byte or an undefined pair.
bool decodeCp932(std::string_view bytes, std::u16string& text);

} // namespace pelvaro::system
