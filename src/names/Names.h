// The names list: split from the window's text, or read from a names file's
// bytes. The window and pelvaro-batch read names files through this one rule.
#pragma once

#include "system/Files.h"

#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace pelvaro::names {

// The names list: lines split at LF, CRLF or CR, exactly as typed. A final empty
// line is not a name, so text ending in a line break adds no empty name.
QStringList splitNames(const QString& text);

// One non-empty line of a names list and its 1-based line number, empty lines
// counted, as messages, --check and the manifest name it.
struct ListedName {
    qsizetype line = 0;
    QString text;

    bool operator==(const ListedName&) const = default;
};

// The names of a list: its non-empty lines in order, each with its line number.
// Empty lines write nothing, so they cost nothing here however many there are.
class NamesList {
public:
    NamesList() = default;
    // The non-empty lines of `lines` (as from splitNames), numbered from 1.
    NamesList(const QStringList& lines); // NOLINT(google-explicit-constructor)
    NamesList(std::initializer_list<QString> lines);

    // `line` must be above the last one appended; an empty `text` is skipped.
    void append(qsizetype line, QString text);

    qsizetype size() const { return qsizetype(names_.size()); }
    bool isEmpty() const { return names_.empty(); }
    const ListedName& operator[](qsizetype i) const { return names_[std::size_t(i)]; }
    ListedName& operator[](qsizetype i) { return names_[std::size_t(i)]; }
    auto begin() const { return names_.begin(); }
    auto end() const { return names_.end(); }

    // The texts alone, in order.
    QStringList texts() const;

    bool operator==(const NamesList&) const = default;

private:
    std::vector<ListedName> names_;
};

enum class NamesEncoding { Utf8, Cp932, Utf16 };

// How a names file's bytes are taken. Automatic: a file that starts with a UTF-16
// byte-order mark (FF FE or FE FF) is UTF-16 of that order; one that starts with
// a UTF-8 BOM is UTF-8. Otherwise the lines that hold a byte above 0x7F decide:
// the file is UTF-8 when at least as many of them are valid UTF-8 as are not, and
// CP932 (Windows' Shift_JIS) when fewer are and CP932 reads every line. A CP932
// line of kanji or kana is hardly ever valid UTF-8, while a UTF-8 file with a
// stray byte keeps most of its lines valid, so such a file is refused at its
// first bad line instead of being read as CP932 gibberish.
// Utf8 and Cp932 take the file in that encoding whatever its first bytes.
enum class NamesEncodingChoice { Automatic, Utf8, Cp932 };

// No file name comes near this; a longer line refuses the file, so that reading
// a huge file of no line breaks holds at most this much of it.
inline constexpr std::size_t kLongestNamesLine = std::size_t{64} << 20;

enum class NamesRefusal {
    None,
    NotInEncoding,     // a line is not valid in the encoding named by `encoding`
    LineTooLong,       // a line holds more than kLongestNamesLine bytes
    StrayBytes,        // Automatic: a UTF-8 file by its lines, but line badLine is not UTF-8
    NeitherEncoding,   // Automatic: badLine is not UTF-8 and badCp932Line is not CP932
    OddByteCount,      // UTF-16: the file ends in half a character, on line badLine
    UnpairedSurrogate, // UTF-16: line badLine holds half a surrogate pair
};

// What a names file's bytes gave: the names, or the refused line.
struct NamesFile {
    NamesList names; // empty when refused
    // What the names were read as; for NotInEncoding, the encoding the line breaks.
    NamesEncoding encoding = NamesEncoding::Utf8;
    // True when Automatic read the file as CP932: the user is told.
    bool fellBackToCp932 = false;
    NamesRefusal refusal = NamesRefusal::None;
    std::size_t badLine = 0;      // 1-based, counting every line break; 0 when not refused
    std::size_t badCp932Line = 0; // NeitherEncoding: the first line CP932 cannot read

    bool refused() const { return refusal != NamesRefusal::None; }
};

// Splits and decodes a names file's bytes as they arrive, in pieces of any size,
// so that only the current line's bytes are held besides the non-empty names.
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
