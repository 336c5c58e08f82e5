// The texts the user is shown, shared by the window and pelvaro-batch.
#pragma once

#include "generate/Batch.h"

#include <QString>
#include <exception>

namespace pelvaro::generate {

inline const QString kFolderNotFound = QStringLiteral("出力先フォルダが見つかりません。");
inline const QString kNoPicture = QStringLiteral("画像ファイルを指定してください。");
inline const QString kDone = QStringLiteral("画像を作成しました。");
inline const QString kOutOfMemory = QStringLiteral("メモリが足りません。");

// The program message for a batch's outcome; empty for Cancelled, which says nothing.
QString outcomeMessage(BatchOutcome outcome);

// An error's message as the error box shows it: "." is added when the last
// character's code is greater than that of "." itself.
QString errorBoxText(const QString& message);

// The text shown for an error that ended a run: memory exhaustion has its own
// message, any other error is shown as the error box shows it.
QString errorMessage(const std::exception& error);

// A text as every message shows it: control characters (U+0000..U+001F, U+007F
// and U+0080..U+009F) written as "U+XXXX", so a name or a path can neither end
// the line nor steer a terminal.
QString shownMessage(const QString& text);

// A long text as messages show it: more than 512 characters (code points) are
// cut to the first 100 and the last 40 with "…" between; a character outside
// the BMP is never split.
QString shortenedText(const QString& text);

} // namespace pelvaro::generate
