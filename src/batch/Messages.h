// The texts the user is shown, shared by the window and pelvaro-batch: every
// text of batch/ is here or in Messages.cpp (sameAsInputReason, Batch.h).
#pragma once

#include "batch/Batch.h"
#include "names/Shown.h"

#include <QString>
#include <exception>

namespace pelvaro::batch {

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

} // namespace pelvaro::batch
