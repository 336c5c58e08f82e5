// What the program sets once, before its window: shared by the entry and the
// window's tests, so the tests run the window as the program does.
#pragma once

namespace pelvaro::app {

// The display name (the title of message boxes), the window icon, the process
// settings and Qt's own texts in Japanese. Needs a QApplication.
void setUpApplication();

} // namespace pelvaro::app
