// Qt's own texts (file dialog, context menus, standard buttons) in Japanese.
#pragma once

namespace pelvaro::app {

// Installs Qt's Japanese texts whatever the user's locale, since the window is
// Japanese. Says so once on standard error when they are not installed.
bool installJapaneseQtTexts();

} // namespace pelvaro::app
