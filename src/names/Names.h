// The names list read from a names file, and the messages about one. The window
// and pelvaro-batch read names files through this one rule.
#pragma once

#include "names/Decoders.h"
#include "names/NamesList.h"
#include "system/Files.h"

#include <QString>
#include <stdexcept>
#include <string>

namespace pelvaro::names {

// A names file that could not be opened or read; the text names it and the reason.
class NamesReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads the names file `path` piece by piece. Only a regular file is read: a
// folder, a device or a FIFO is refused at once without waiting on it. Throws
// NamesReadError with the open error's text ("ファイル <path> は開けません。 <reason> ")
// when it cannot be opened or read, and for a file over system::kMaxInputFileBytes.
NamesFile readNamesFile(const std::string& path,
                        NamesEncodingChoice choice = NamesEncodingChoice::Automatic);

// Reads the names from the open handle `stream` (standard input) to its end.
// Throws NamesReadError with the open error for `shownName` when reading fails.
NamesFile readNamesStream(system::NativeHandle stream, const std::string& shownName,
                          NamesEncodingChoice choice = NamesEncodingChoice::Automatic);

// The error for `shownName` that cannot be read for `reason` (the system's text).
NamesReadError namesOpenError(const std::string& shownName, const std::string& reason);

// The message for a refused names file, naming it by `shownPath` and the line,
// e.g. "名前リスト names.txt の 2 行目は UTF-8 ではありません。".
QString namesRefusalText(const QString& shownPath, const NamesFile& file);

// The note for a file that Automatic read as CP932.
QString namesCp932Note(const QString& shownPath);

} // namespace pelvaro::names
