/*
 * Turns batch outcomes and exceptions into the texts a user is shown.
 */
#include "batch/Messages.h"

#include <QList>
#include <algorithm>
#include <new>

namespace pelvaro::batch {

QString outcomeMessage(BatchOutcome outcome) {
    switch (outcome) {
    case BatchOutcome::Done:
        return kDone;
    case BatchOutcome::FolderNotFound:
        return kFolderNotFound;
    case BatchOutcome::NoPicture:
        return kNoPicture;
    case BatchOutcome::Cancelled:
        break;
    }
    return {};
}

std::string sameAsInputReason(const InputFile& input) {
    return (input.role == InputFile::Role::Picture ? "画像 " : "名前リスト ") + input.path +
           " と同じファイルです。";
}

QString errorBoxText(const QString& message) {
    // back() on an empty list is undefined, so an empty message leaves here.
    if (message.isEmpty())
        return message;
    // Compare code points, so a character outside the BMP counts as one.
    const char32_t last = message.toUcs4().back();
    // A message ending in "。" (U+3002) gets a "." added; one ending in "!" (U+0021) or "."
    // (U+002E) stays as it is.
    return last > U'.' ? message + QLatin1Char('.') : message;
}

QString errorMessage(const std::exception& error) {
    if (dynamic_cast<const std::bad_alloc*>(&error))
        return kOutOfMemory;
    return names::shownMessage(errorBoxText(QString::fromUtf8(error.what())));
}

} // namespace pelvaro::batch
