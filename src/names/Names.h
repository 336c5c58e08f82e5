// The names list: split from the window's text, or read from a names file's
// bytes. The window and pelvaro-batch read names files through this one rule.
#pragma once

#include "system/Files.h"

#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <cstddef>
#include <memory>
#include <string>

namespace pelvaro::names {

// The names list: lines split at LF, CRLF or CR, exactly as typed. A final empty
// line is not a name, so text ending in a line break adds no empty name.
QStringList splitNames(const QString& text);

enum class NamesEncoding { Utf8, Cp932 };

// How a names file's bytes are taken. Automatic: UTF-8 (a leading BOM skipped),
// or CP932 (Windows' Shift_JIS) when the file is not UTF-8 but is CP932. A file
// that starts with a UTF-8 BOM says it is UTF-8 and is never taken as CP932.
enum class NamesEncodingChoice { Automatic, Utf8, Cp932 };

// No file name comes near this; a longer line refuses the file, so that reading
// a huge file of no line breaks holds at most this much of it.
inline constexpr std::size_t kLongestNamesLine = std::size_t{64} << 20;

enum class NamesRefusal {
    None,
    NotInEncoding, // a line is not valid in the encoding named by `encoding`
    LineTooLong,   // a line holds more than kLongestNamesLine bytes
};

// What a names file's bytes gave: the names, or the refused line.
struct NamesFile {
    QStringList names; // split as splitNames splits; empty when refused
    // What the names were read as; for NotInEncoding, the encoding the line breaks.
    NamesEncoding encoding = NamesEncoding::Utf8;
    // True when Automatic fell back to CP932: the user is told.
    bool fellBackToCp932 = false;
    NamesRefusal refusal = NamesRefusal::None;
    std::size_t badLine = 0; // 1-based, counting every line break; 0 when not refused

    bool refused() const { return refusal != NamesRefusal::None; }
};

// Splits and decodes a names file's bytes as they arrive, in pieces of any size,
// so that only the current line's bytes are held besides the names.
class NamesDecoder {
public:
    // `longestLine`: the bound in bytes; other than kLongestNamesLine only in tests.
    explicit NamesDecoder(NamesEncodingChoice choice = NamesEncodingChoice::Automatic,
                          std::size_t longestLine = kLongestNamesLine);
    ~NamesDecoder();
    NamesDecoder(const NamesDecoder&) = delete;
    NamesDecoder& operator=(const NamesDecoder&) = delete;

    // Takes the next bytes. False once the file is refused: the rest need not be read.
    bool add(QByteArrayView bytes);
    // The result once every byte has been added.
    NamesFile finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// All of a names file's bytes at once.
NamesFile decodeNames(QByteArrayView bytes,
                      NamesEncodingChoice choice = NamesEncodingChoice::Automatic);

// Reads the names file `path` piece by piece. Only a regular file is read: a
// folder, a device or a FIFO is refused at once without waiting on it. Throws
// picture::PictureError with the open error's text when it cannot be opened or
// read, and for a file over picture::kMaxInputFileBytes.
NamesFile readNamesFile(const std::string& path,
                        NamesEncodingChoice choice = NamesEncodingChoice::Automatic);

// Reads the names from the open handle `stream` (standard input) to its end.
// Throws picture::PictureError with the open error for `shownName` when reading fails.
NamesFile readNamesStream(system::NativeHandle stream, const std::string& shownName,
                          NamesEncodingChoice choice = NamesEncodingChoice::Automatic);

// The message for a refused names file, naming it by `shownPath` and the line,
// e.g. "名前リスト names.txt の 2 行目は UTF-8 ではありません。".
QString namesRefusalText(const QString& shownPath, const NamesFile& file);

// The note for a file that Automatic read as CP932.
QString namesCp932Note(const QString& shownPath);

} // namespace pelvaro::names
