// What the program sets once, before its window: shared by the entry and the
// window's tests, so the tests run the window as the program does.
#pragma once

namespace pelvaro::app {

// The platform the window runs on, chosen before the QApplication exists: on
// Windows, the windows platform with Qt's FreeType engine, which rasterises
// text as on Linux (the default engine draws other pixels, Latin letters
// damaged). A platform chosen from outside (the tests' offscreen) is kept.
void choosePlatform();

// The display name (the title of message boxes), the window icon, the process
// settings and Qt's own texts in Japanese. Needs a QApplication.
void setUpApplication();

} // namespace pelvaro::app
