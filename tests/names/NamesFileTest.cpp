/*
 * Checks how the bytes of a names list become numbered names, or a refusal that tells the line at
 * fault, in UTF-8, CP932 and UTF-16. Tables of rows go through decodeNames in one call, or through
 * a NamesDecoder that takes pieces with add and gives its NamesFile from finish. When add returns
 * false no further piece is wanted, and finish still has to be called to learn why. Later tests
 * cover the limit on a line's length, the message texts, made from a NamesFile filled in by hand,
 * and a real file long enough to be read in several pieces.
 */
#include "names/Names.h"

#include "picture/PictureError.h"
#include "support/QtPrinters.h"
#include "support/RowNames.h"
#include "support/TestData.h"

#include <QByteArray>
#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>
#include <new>
#include <string>
#include <vector>

using namespace pelvaro::names;
using pelvaro::test::RowName;

namespace pelvaro::names {

// Readable failures: each name with its line, and its characters' codes.
void PrintTo(const NamesList& list, std::ostream* out) {
    *out << '{';
    // GoogleTest finds PrintTo by argument-dependent lookup, so it has to stay in the namespace of
    // the list's types; elsewhere failures would print without this format.
    for (const ListedName& name : list) {
        *out << name.line << ":\"" << name.text.toStdString() << "\"(";
        // Codes tell apart texts that look alike on screen. They are UTF-16 units, so 🍣 prints as
        // d83c df63. std::dec puts the stream back, or the next name's line number would come out
        // in hex.
        for (const QChar c : name.text)
            *out << std::hex << unsigned(c.unicode()) << std::dec << ' ';
        *out << ") ";
    }
    *out << '}';
}

} // namespace pelvaro::names

namespace {

// 山田太郎 and 表示 as Windows writes them in CP932; 表 ends in 0x5C, the byte of '\'.
const QByteArray kYamadaCp932("\x8E\x52\x93\x63\x91\xBE\x98\x59");
const QByteArray kHyojiCp932("\x95\x5C\x8E\xA6");

constexpr auto kAuto = NamesEncodingChoice::Automatic;
constexpr auto kUtf8 = NamesEncodingChoice::Utf8;
constexpr auto kCp932 = NamesEncodingChoice::Cp932;
constexpr auto kNone = NamesRefusal::None;
// In the decoding rows this goes with an encoding that was settled beforehand, by the caller's
// choice or by a byte-order mark. The next two go with the automatic choice, which had to weigh
// the lines.
constexpr auto kNotIn = NamesRefusal::NotInEncoding;
constexpr auto kStray = NamesRefusal::StrayBytes;
constexpr auto kNeither = NamesRefusal::NeitherEncoding;
constexpr auto kUtf16 = NamesEncoding::Utf16;

// UTF-16 bytes of `text` after the byte-order mark of that order.
QByteArray utf16Le(const QString& text) {
    // Units are copied one by one with the low byte first, so 'A' becomes 41 00. Nothing is
    // converted or checked on the way, which lets the rows below build lone surrogates that a real
    // encoder would replace.
    QByteArray bytes("\xFF\xFE");
    for (const QChar c : text)
        bytes.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
    return bytes;
}

// The same with the high byte first: 'A' becomes 00 41. One row drops the mark with sliced(2) and
// appends the bytes 0A 0D to little-endian text, where they are the single character U+0D0A and
// not two line breaks.
QByteArray utf16Be(const QString& text) {
    QByteArray bytes("\xFE\xFF");
    for (const QChar c : text)
        bytes.append(char(c.unicode() >> 8)).append(char(c.unicode() & 0xFF));
    return bytes;
}

// One input with all that its NamesFile must hold. Refused rows have no names, because a refusal
// gives no partial list.
struct DecodeRow {
    const char* name;
    QByteArray bytes;
    NamesEncodingChoice choice;
    QStringList names;
    NamesEncoding encoding; // read as, or the encoding the refused line breaks
    // True only where the automatic choice ended at CP932; rows that ask for CP932 outright expect
    // false.
    bool fellBack;
    NamesRefusal refusal;
    // Counted from 1; 0 means that no line was refused.
    std::size_t badLine;
    // Set only in rows valid in neither encoding, where the two encodings may fail on different
    // lines. The other rows leave it out and so check that it stays 0.
    std::size_t badCp932Line = 0;
};

// `row.names` holds one entry per line, so that the line numbers are checked too.
void expectFile(const NamesFile& file, const DecodeRow& row) {
    // The conversion numbers the entries by their place in the row, so a name that is right but on
    // the wrong line fails here.
    EXPECT_EQ(file.names, NamesList(row.names));
    EXPECT_EQ(file.badCp932Line, row.badCp932Line);
    EXPECT_EQ(file.encoding, row.encoding);
    EXPECT_EQ(file.fellBackToCp932, row.fellBack);
    EXPECT_EQ(file.refusal, row.refusal);
    EXPECT_EQ(file.badLine, row.badLine);
}

class DecodeNames : public testing::TestWithParam<DecodeRow> {};

// Each row is decoded twice against one expectation, so the result cannot depend on where the
// input happens to be cut.
TEST_P(DecodeNames, WholeAndByteByByte) {
    const DecodeRow& row = GetParam();
    {
        SCOPED_TRACE("whole");
        expectFile(decodeNames(row.bytes, row.choice), row);
    }
    {
        // Line breaks, CRLF pairs, sequences and the BOM split across pieces.
        SCOPED_TRACE("byte by byte");
        NamesDecoder decoder(row.choice);
        // Stops at the first refused byte, as a caller would; finish then has to report the same
        // line as the whole input did. An empty input never enters the loop, so finish also runs
        // on a decoder that was given nothing.
        for (qsizetype i = 0; i < row.bytes.size(); ++i)
            if (!decoder.add(row.bytes.sliced(i, 1)))
                break;
        expectFile(decoder.finish(), row);
    }
}

const QString kYamada = QStringLiteral("山田太郎");

INSTANTIATE_TEST_SUITE_P(
    Encodings, DecodeNames,
    testing::ValuesIn(std::vector<DecodeRow>{
        {"pure ASCII",
         "Alice\nBob\n",
         kAuto,
         {"Alice", "Bob"},
         NamesEncoding::Utf8,
         false,
         kNone,
         0},
        {"UTF-8 Japanese",
         kYamada.toUtf8() + "\n",
         kAuto,
         {kYamada},
         NamesEncoding::Utf8,
         false,
         kNone,
         0},
        {"CP932 Japanese",
         "A\r\n" + kYamadaCp932 + "\r\n",
         kAuto,
         {"A", kYamada},
         NamesEncoding::Cp932,
         true,
         kNone,
         0},
        {"CP932 0x5C inside a character and 0x5C 0x7E alone",
         kHyojiCp932 + "\n\x5C\x7E",
         kAuto,
         {QStringLiteral("表示"), "\\~"},
         NamesEncoding::Cp932,
         true,
         kNone,
         0},
        // C3 A9 is é in UTF-8 and ﾃｩ in CP932. One UTF-8 line against two that
        // are not: CP932, and the earlier line is read again.
        {"fewer UTF-8 lines than not: CP932, earlier lines read again",
         "\xC3\xA9\n" + kYamadaCp932 + "\n" + kHyojiCp932,
         kAuto,
         {QStringLiteral("ﾃｩ"), kYamada, QStringLiteral("表示")},
         NamesEncoding::Cp932,
         true,
         kNone,
         0},
        {"as many UTF-8 lines as not: UTF-8, refused at the first that is not",
         "\xC3\xA9\n" + kYamadaCp932,
         kAuto,
         {},
         NamesEncoding::Utf8,
         false,
         kStray,
         2},
        // A UTF-8 list with one Latin-1 byte: never read as CP932 gibberish.
        {"UTF-8 with one stray Latin-1 byte",
         QStringLiteral("山田\nAlice\n").toUtf8() + "Ren\xE9"
                                                    "e\n",
         kAuto,
         {},
         NamesEncoding::Utf8,
         false,
         kStray,
         3},
        {"one UTF-8 line against two CP932 lines: CP932",
         QStringLiteral("山田\n").toUtf8() + kYamadaCp932 + "\n" + kHyojiCp932,
         kAuto,
         {QStringLiteral("螻ｱ逕ｰ"), kYamada, QStringLiteral("表示")},
         NamesEncoding::Cp932,
         true,
         kNone,
         0},
        {"ASCII lines weigh nothing",
         "A\nB\nC\n" + kYamadaCp932,
         kAuto,
         {"A", "B", "C", kYamada},
         NamesEncoding::Cp932,
         true,
         kNone,
         0},
        {"valid in both: UTF-8 wins",
         "\xC3\xA9\n",
         kAuto,
         {QStringLiteral("é")},
         NamesEncoding::Utf8,
         false,
         kNone,
         0},
        // 81 alone is a CP932 lead byte cut off by the line's end.
        {"valid in neither: the same line",
         "A\nB\n\x81\n",
         kAuto,
         {},
         NamesEncoding::Utf8,
         false,
         kNeither,
         3,
         3},
        {"valid in neither: a later line is not CP932",
         kYamadaCp932 + "\nA\n\x81",
         kAuto,
         {},
         NamesEncoding::Utf8,
         false,
         kNeither,
         1,
         3},
        // E3 81 82 is あ in UTF-8; in CP932 its last byte starts a cut-off character.
        {"valid in neither: an earlier UTF-8 line is not CP932",
         "\xE3\x81\x82\n" + kYamadaCp932 + "\n" + kHyojiCp932,
         kAuto,
         {},
         NamesEncoding::Utf8,
         false,
         kNeither,
         2,
         1},
        {"explicit UTF-8 refuses CP932",
         "A\n" + kYamadaCp932,
         kUtf8,
         {},
         NamesEncoding::Utf8,
         false,
         kNotIn,
         2},
        {"explicit CP932 reads what is also UTF-8",
         "\xC3\xA9",
         kCp932,
         {QStringLiteral("ﾃｩ")},
         NamesEncoding::Cp932,
         false,
         kNone,
         0},
        {"explicit CP932 refuses what is not CP932",
         "A\rB\r\x81",
         kCp932,
         {},
         NamesEncoding::Cp932,
         false,
         kNotIn,
         3},
        {"a CP932 character cut off by the line break",
         "\x95\n\x5C",
         kCp932,
         {},
         NamesEncoding::Cp932,
         false,
         kNotIn,
         1},
        {"an empty file under CP932", "", kCp932, {}, NamesEncoding::Cp932, false, kNone, 0},
        {"a BOM is skipped",
         "\xEF\xBB\xBF"
         "Bob\r\n" +
             QStringLiteral("名前").toUtf8(),
         kAuto,
         {"Bob", QStringLiteral("名前")},
         NamesEncoding::Utf8,
         false,
         kNone,
         0},
        {"a BOM says UTF-8: no CP932",
         "\xEF\xBB\xBF"
         "A\n" +
             kYamadaCp932,
         kAuto,
         {},
         NamesEncoding::Utf8,
         false,
         kNotIn,
         2},
        {"a BOM alone is no name", "\xEF\xBB\xBF", kAuto, {}, NamesEncoding::Utf8, false, kNone, 0},
        {"empty file", "", kAuto, {}, NamesEncoding::Utf8, false, kNone, 0},
        {"a lone line break holds no name", "\n", kAuto, {}, NamesEncoding::Utf8, false, kNone, 0},
        {"LF CRLF CR and CR CR LF",
         "A\nB\r\nC\rD\r\r\nE",
         kAuto,
         {"A", "B", "C", "D", "", "E"},
         NamesEncoding::Utf8,
         false,
         kNone,
         0},
        {"a NUL is a character",
         QByteArray("a\0b", 3),
         kAuto,
         {QString("a") + QChar(0) + "b"},
         NamesEncoding::Utf8,
         false,
         kNone,
         0},
        {"UTF-16 LE",
         utf16Le(QStringLiteral("A\n山田\n")),
         kAuto,
         {"A", QStringLiteral("山田")},
         kUtf16,
         false,
         kNone,
         0},
        {"UTF-16 BE",
         utf16Be(QStringLiteral("A\n山田")),
         kAuto,
         {"A", QStringLiteral("山田")},
         kUtf16,
         false,
         kNone,
         0},
        {"UTF-16 with CRLF, CR and an empty line",
         utf16Le(QStringLiteral("A\r\n\r\nB\rC\r\n")),
         kAuto,
         {"A", "", "B", "C"},
         kUtf16,
         false,
         kNone,
         0},
        // U+300A and U+4E0D hold the bytes of LF and CR.
        {"UTF-16: line-break bytes inside characters",
         utf16Le(QStringLiteral("\u300A\u4E0D")) + utf16Be(QStringLiteral("\u0A0D")).sliced(2),
         kAuto,
         {QStringLiteral("\u300A\u4E0D\u0D0A")},
         kUtf16,
         false,
         kNone,
         0},
        {"UTF-16: a surrogate pair",
         utf16Le(QStringLiteral("A\n🍣")),
         kAuto,
         {"A", QStringLiteral("🍣")},
         kUtf16,
         false,
         kNone,
         0},
        {"UTF-16: a BOM alone", "\xFF\xFE", kAuto, {}, kUtf16, false, kNone, 0},
        {"UTF-16: an odd byte count",
         utf16Le(QStringLiteral("A\nB")) + "\x43",
         kAuto,
         {},
         kUtf16,
         false,
         NamesRefusal::OddByteCount,
         2},
        {"UTF-16: an odd byte count after the last line break",
         utf16Be(QStringLiteral("A\n")) + QByteArray(1, '\0'),
         kAuto,
         {},
         kUtf16,
         false,
         NamesRefusal::OddByteCount,
         2},
        {"UTF-16: a lone high surrogate",
         utf16Le(QStringLiteral("A\nB") + QChar(0xD83C) + "\nC"),
         kAuto,
         {},
         kUtf16,
         false,
         NamesRefusal::UnpairedSurrogate,
         2},
        {"UTF-16: a lone low surrogate",
         utf16Be(QString(QChar(0xDF63)) + "A\n"),
         kAuto,
         {},
         kUtf16,
         false,
         NamesRefusal::UnpairedSurrogate,
         1},
        {"UTF-16: surrogates in the wrong order",
         utf16Le(QString(QChar(0xDF63)) + QChar(0xD83C)),
         kAuto,
         {},
         kUtf16,
         false,
         NamesRefusal::UnpairedSurrogate,
         1},
        {"explicit UTF-8 refuses a UTF-16 file",
         utf16Le("A"),
         kUtf8,
         {},
         NamesEncoding::Utf8,
         false,
         kNotIn,
         1},
        {"UTF-8 line numbers count CRLF once",
         "A\r\n\r\nB\rC\n\xC3",
         kUtf8,
         {},
         NamesEncoding::Utf8,
         false,
         kNotIn,
         5},
    }),
    RowName());

struct Utf8Row {
    const char* name;
    QByteArray bytes;
    bool valid;
};

class Utf8Edges : public testing::TestWithParam<Utf8Row> {};

// Each limit of UTF-8 from both sides: the last value that passes and the first that does not.
TEST_P(Utf8Edges, AcceptsOnlyShortestFormsOfScalarValues) {
    const Utf8Row& row = GetParam();
    const NamesFile file = decodeNames("A\n" + row.bytes + "\n", kUtf8);
    if (row.valid) {
        EXPECT_FALSE(file.refused());
        // Qt's own decoder gives the expected text, so the reader has to agree with it on each
        // valid row.
        EXPECT_EQ(file.names, (NamesList{"A", QString::fromUtf8(row.bytes)}));
    } else {
        EXPECT_EQ(file.refusal, kNotIn);
        EXPECT_EQ(file.badLine, 2u);
    }
}

// The number in parentheses is the value the bits spell. E0 9F BF gives 1F << 6 plus 3F, which is
// 7FF; two bytes can hold that, so the three-byte form is refused, while E0 A0 80 is 800 and needs
// all three. F4 90 80 80 spells 110000, one past the last scalar value. In the cut-off row the
// line break follows E6 97 at once and must not be taken for the missing third byte. In the last
// row the bytes after the lead are plain letters.
INSTANTIATE_TEST_SUITE_P(Boundaries, Utf8Edges,
                         testing::ValuesIn(std::vector<Utf8Row>{
                             {"last ASCII 7F", "\x7F", true},
                             {"lone continuation byte 80", "\x80", false},
                             {"overlong 2-byte C1 BF (7F)", "\xC1\xBF", false},
                             {"overlong 2-byte C0 AF", "\xC0\xAF", false},
                             {"first 2-byte C2 80 (80)", "\xC2\x80", true},
                             {"overlong 3-byte E0 9F BF (7FF)", "\xE0\x9F\xBF", false},
                             {"overlong 3-byte Caf E0 83 A9 (E9)", "Caf\xE0\x83\xA9", false},
                             {"first 3-byte E0 A0 80 (800)", "\xE0\xA0\x80", true},
                             {"last before surrogates ED 9F BF (D7FF)", "\xED\x9F\xBF", true},
                             {"first surrogate ED A0 80 (D800)", "\xED\xA0\x80", false},
                             {"last surrogate ED BF BF (DFFF)", "\xED\xBF\xBF", false},
                             {"first after surrogates EE 80 80 (E000)", "\xEE\x80\x80", true},
                             {"overlong 4-byte F0 8F BF BF (FFFF)", "\xF0\x8F\xBF\xBF", false},
                             {"first 4-byte F0 90 80 80 (10000)", "\xF0\x90\x80\x80", true},
                             {"last scalar F4 8F BF BF (10FFFF)", "\xF4\x8F\xBF\xBF", true},
                             {"over the last F4 90 80 80 (110000)", "\xF4\x90\x80\x80", false},
                             {"5-byte lead F8", "\xF8\x88\x80\x80\x80", false},
                             {"cut-off sequence E6 97", "\xE6\x97", false},
                             {"missing continuation E6 41 41", "\xE6\x41\x41", false},
                         }),
                         RowName());

// The bound that keeps a file without line breaks from being held whole, on a
// small bound: a line of the longest length is read, one byte more refuses the
// file, whether the line ends in a break, at the end or in a later piece.
TEST(NamesFile, ALineOfTheLongestLengthIsReadAndOneByteMoreRefusesTheFile) {
    // Handed to the decoder as its second argument, in bytes, in place of the real bound.
    constexpr std::size_t kBound = 16;
    struct Row {
        const char* what;
        // Added in order; together they are one file.
        std::vector<QByteArray> pieces;
        NamesRefusal refusal;
    };
    const QByteArray longest(kBound, 'a');
    const Row rows[] = {
        {"longest, then a break", {"first\n" + longest + "\nlast"}, NamesRefusal::None},
        {"longest at the end", {"first\n" + longest}, NamesRefusal::None},
        {"longest over pieces",
         {"first\n" + longest.left(9), longest.mid(9) + "\r\n"},
         NamesRefusal::None},
        {"one more, then a break", {"first\n" + longest + "b\nlast"}, NamesRefusal::LineTooLong},
        {"one more at the end", {"first\n" + longest + "b"}, NamesRefusal::LineTooLong},
        {"one more over pieces", {"first\n" + longest, "b"}, NamesRefusal::LineTooLong},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        NamesDecoder decoder(kAuto, kBound);
        // The result of add can be left alone here: in each refused row the piece that goes over
        // the bound is the last one.
        for (const QByteArray& piece : row.pieces)
            decoder.add(piece);
        const NamesFile file = decoder.finish();
        EXPECT_EQ(file.refusal, row.refusal);
        if (row.refusal == NamesRefusal::None) {
            // The next line reads index 1, so the test has to stop here if the list is shorter.
            ASSERT_GE(file.names.size(), 2);
            EXPECT_EQ(file.names[1].text, QString::fromLatin1(longest));
        } else {
            EXPECT_EQ(file.badLine, 2u);
            // Even "first", which was complete before the long line, is not handed out.
            EXPECT_TRUE(file.names.isEmpty());
        }
    }
}

// The real bound: a line of no break over 64 MiB is refused once that much is read.
TEST(NamesFile, ALineOver64MiBRefusesTheFile) {
    // 1 MiB of NULs. A NUL is a character and not a line break, so all the pieces run on as one
    // line.
    const QByteArray piece(1 << 20, '\0');
    NamesDecoder decoder;
    int pieces = 0;
    // Only a refusal ends this loop. 64 pieces make a line of exactly 64 MiB, which is still
    // allowed; the 65th goes over, add returns false and that piece is not counted.
    while (decoder.add(piece))
        ++pieces;
    EXPECT_EQ(pieces, 64);
    // The refusal is kept in the decoder and comes out of finish, although the last add returned
    // false.
    const NamesFile file = decoder.finish();
    EXPECT_EQ(file.refusal, NamesRefusal::LineTooLong);
    EXPECT_EQ(file.badLine, 1u);
}

// No row decodes to an empty text, which leaves the empty string free to mean a refusal.
struct Cp932Row {
    const char* name;
    QByteArray bytes;
    QString text; // empty: refused
};

class Cp932Bytes : public testing::TestWithParam<Cp932Row> {};

// The bytes Windows' code page 932 decodes beside the tables, and their neighbours.
TEST_P(Cp932Bytes, DecodeAsWindowsDoes) {
    const Cp932Row& row = GetParam();
    // CP932 is asked for outright. Under the automatic choice a row such as 7F is ASCII and would
    // be read as UTF-8, so these tables would not be tested.
    const NamesFile file = decodeNames("A\n" + row.bytes + "\n", kCp932);
    if (row.text.isEmpty()) {
        EXPECT_EQ(file.refusal, kNotIn);
        EXPECT_EQ(file.badLine, 2u);
    } else {
        EXPECT_FALSE(file.refused());
        EXPECT_EQ(file.names, (NamesList{"A", row.text}));
    }
}

// Bytes 81 to 9F and E0 to FC begin a pair; the others stand alone. So 80 and A0 mean one thing by
// themselves and another after a lead byte: A0 alone is U+F8F0, but 81 A0 is U+25A1. The
// half-width bytes A1 to DF lie FEC0 below their characters: A1 gives FF61 and DF gives FF9F.
// "Among others" mixes both kinds: 61, FD, the pair 81 40, A0 and 7A make five characters, and A0
// counts as single because the pair before it is already complete. A lead byte just before the
// line break is cut off and refused.
INSTANTIATE_TEST_SUITE_P(
    WindowsCodePage, Cp932Bytes,
    testing::ValuesIn(std::vector<Cp932Row>{
        // ICU's tables turn these three round; Windows keeps each as itself.
        {"1A", "\x1A", QStringLiteral("\u001A")},
        {"1C", "\x1C", QStringLiteral("\u001C")},
        {"last ASCII 7F", "\x7F", QStringLiteral("\u007F")},
        {"80 alone", "\x80", QStringLiteral("\u0080")},
        {"80 as a trail byte", "\x81\x80", QStringLiteral("\u00F7")},
        {"A0 as a trail byte", "\x81\xA0", QStringLiteral("\u25A1")},
        // The last lead byte of each range takes 80 and A0 as trail bytes too.
        {"last lead 9F, trail 80", "\x9F\x80", QStringLiteral("\u9EBE")},
        {"last lead 9F, trail A0", "\x9F\xA0", QStringLiteral("\u6CDB")},
        {"first lead E0, trail 80", "\xE0\x80", QStringLiteral("\u70D9")},
        {"first lead E0, trail A0", "\xE0\xA0", QStringLiteral("\u71FF")},
        {"lead EA, trail A0", "\xEA\xA0", QStringLiteral("\u69C7")},
        // No character: refused as a pair, not read as FC then U+0080 or U+F8F0.
        {"last lead FC, trail 80", "\xFC\x80", {}},
        {"last lead FC, trail A0", "\xFC\xA0", {}},
        {"first lead 81 40", "\x81\x40", QStringLiteral("\u3000")},
        {"last lead before A0, cut off", "\x9F", {}},
        {"A0", "\xA0", QStringLiteral("\uF8F0")},
        {"first half-width A1", "\xA1", QStringLiteral("\uFF61")},
        {"last half-width DF", "\xDF", QStringLiteral("\uFF9F")},
        {"last lead FC 4B", "\xFC\x4B", QStringLiteral("\u9ED1")},
        {"FD", "\xFD", QStringLiteral("\uF8F1")},
        {"FE", "\xFE", QStringLiteral("\uF8F2")},
        {"FF", "\xFF", QStringLiteral("\uF8F3")},
        {"among others", "a\xFD\x81\x40\xA0z", QStringLiteral("a\uF8F1\u3000\uF8F0z")},
        {"FD is no trail byte", "\x81\xFD", {}},
    }),
    RowName());

TEST(NamesFile, MessagesNameTheFileTheLineAndTheEncoding) {
    // One object serves all the messages, and each step changes only some fields, so the order of
    // the steps matters. The encoding is not set for the first message, which relies on UTF-8
    // being the default.
    NamesFile file;
    file.refusal = NamesRefusal::NotInEncoding;
    file.badLine = 2;
    EXPECT_EQ(namesRefusalText("/tmp/a.txt", file),
              "名前リスト /tmp/a.txt の 2 行目は UTF-8 ではありません。");
    // The same refusal now names CP932, so this text follows the encoding field.
    file.encoding = NamesEncoding::Cp932;
    EXPECT_EQ(namesRefusalText("-", file),
              "名前リスト - の 2 行目は CP932 (Shift_JIS) ではありません。");
    // The encoding stays CP932 from here to the end, and the texts below do not follow it: stray
    // bytes still speak of UTF-8.
    file.refusal = NamesRefusal::LineTooLong;
    file.badLine = 7;
    EXPECT_EQ(namesRefusalText("n.txt", file),
              "名前リスト n.txt の 7 行目は長すぎます（64 MiB まで）。");
    file.refusal = NamesRefusal::StrayBytes;
    file.badLine = 3;
    EXPECT_EQ(namesRefusalText("n.txt", file),
              "名前リスト n.txt の 3 行目は UTF-8 ではありません。ほかの行が UTF-8 なので、"
              "CP932 (Shift_JIS) としては読みませんでした。");
    // This text is the one that needs two line numbers, first the UTF-8 failure and then the CP932
    // one.
    file.refusal = NamesRefusal::NeitherEncoding;
    file.badLine = 1;
    file.badCp932Line = 4;
    EXPECT_EQ(namesRefusalText("n.txt", file),
              "名前リスト n.txt は UTF-8 でも CP932 (Shift_JIS) でもありません"
              "（UTF-8 としては 1 行目、CP932 としては 4 行目が読めません）。");
    // UTF-16 is named because of the refusal itself; the encoding field still says CP932.
    file.refusal = NamesRefusal::OddByteCount;
    file.badLine = 2;
    EXPECT_EQ(namesRefusalText("n.txt", file),
              "名前リスト n.txt の 2 行目は UTF-16 ではありません（バイト数が奇数です）。");
    file.refusal = NamesRefusal::UnpairedSurrogate;
    EXPECT_EQ(namesRefusalText("n.txt", file), "名前リスト n.txt の 2 行目は UTF-16 ではありません"
                                               "（対になっていないサロゲートがあります）。");
    // A note and not a refusal: it needs only the file's name and goes with a list that was read.
    EXPECT_EQ(namesCp932Note("n.txt"),
              "名前リスト n.txt は UTF-8 ではないので、CP932 (Shift_JIS) として読みました。");
}

// The rounds write 248,890 bytes in 40,000 lines, and the line numbers at the end show whether a
// pair split between two reads was counted once.
TEST(NamesFile, ReadsARegularFileInPieces) {
    const pelvaro::test::TempDir dir;
    std::vector<std::uint8_t> bytes;
    // Over one read's worth, with CRLF pairs, so that pieces split lines and pairs.
    for (int i = 0; i < 20000; ++i)
        for (const char c : "name\r\n" + std::to_string(i) + "\r\n")
            bytes.push_back(std::uint8_t(c));
    // The only line that is not ASCII comes last and has no break after it. Everything before it
    // fits both encodings, so the choice of CP932 can fall only at the end of the file.
    bytes.insert(bytes.end(), kYamadaCp932.begin(), kYamadaCp932.end());
    pelvaro::test::writeBytes(dir / "names.txt", bytes);
    const NamesFile file = readNamesFile((dir / "names.txt").string());
    // Stops here on a refusal, since the indexes below need a full list.
    ASSERT_FALSE(file.refused()) << int(file.refusal) << " line " << file.badLine << " cp932 "
                                 << file.badCp932Line;
    // Two lines for each of the 20,000 rounds, and the last name.
    ASSERT_EQ(file.names.size(), 40001);
    EXPECT_EQ(file.names[39999], (ListedName{40000, "19999"}));
    EXPECT_EQ(file.names[40000], (ListedName{40001, kYamada}));
    EXPECT_TRUE(file.fellBackToCp932);
}

} // namespace
