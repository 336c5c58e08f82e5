// The texts the user is shown, shared by the window and pelvaro-batch.
#pragma once

#include <QString>

namespace pelvaro::generate {

inline const QString kFolderNotFound = QStringLiteral("出力先フォルダが見つかりません。");
inline const QString kNoPicture = QStringLiteral("画像ファイルを指定してください。");
inline const QString kDone = QStringLiteral("画像を作成しました。");
inline const QString kOutOfMemory = QStringLiteral("メモリが足りません。");

// An error's message as the error box shows it: "." is added when the last
// character's code is greater than that of "." itself.
QString errorBoxText(const QString& message);

} // namespace pelvaro::generate
