// The rows of openFolderWithoutLinks(), shared by the test as the system has it
// and the one without openat2.
#pragma once

#include <string>
#include <vector>

namespace pelvaro::test {

// Each row that goes wrong, said; where the system makes no links, only the
// rows without one are tried.
std::vector<std::string> folderWithoutLinksFaults();

} // namespace pelvaro::test
