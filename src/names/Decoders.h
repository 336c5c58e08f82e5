// Decoding a names file's bytes: UTF-8, UTF-16 after its byte-order mark, and
// CP932 (Windows' Shift_JIS), with the rule that picks one.
#pragma once

#include "names/NamesList.h"

#include <QByteArrayView>
#include <cstddef>
#include <memory>

namespace pelvaro::names {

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

} // namespace pelvaro::names
