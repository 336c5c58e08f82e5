#include "names/Names.h"

#include "picture/PictureError.h"
#include "support/QtPrinters.h"
#include "support/RowNames.h"
#include "support/TestData.h"

#include <QByteArray>
#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace pelvaro::names;
using pelvaro::picture::PictureError;
using pelvaro::picture::PictureFault;
using pelvaro::test::RowName;

namespace {

// 山田太郎 and 表示 as Windows writes them in CP932; 表 ends in 0x5C, the byte of '\'.
const QByteArray kYamadaCp932("\x8E\x52\x93\x63\x91\xBE\x98\x59");
const QByteArray kHyojiCp932("\x95\x5C\x8E\xA6");

constexpr auto kAuto = NamesEncodingChoice::Automatic;
constexpr auto kUtf8 = NamesEncodingChoice::Utf8;
constexpr auto kCp932 = NamesEncodingChoice::Cp932;
constexpr auto kNone = NamesRefusal::None;
constexpr auto kNotIn = NamesRefusal::NotInEncoding;

struct DecodeRow {
    const char* name;
    QByteArray bytes;
    NamesEncodingChoice choice;
    QStringList names;
    NamesEncoding encoding; // read as, or the encoding the refused line breaks
    bool fellBack;
    NamesRefusal refusal;
    std::size_t badLine;
};

void expectFile(const NamesFile& file, const DecodeRow& row) {
    EXPECT_EQ(file.names, row.names);
    EXPECT_EQ(file.encoding, row.encoding);
    EXPECT_EQ(file.fellBackToCp932, row.fellBack);
    EXPECT_EQ(file.refusal, row.refusal);
    EXPECT_EQ(file.badLine, row.badLine);
}

class DecodeNames : public testing::TestWithParam<DecodeRow> {};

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
        // C3 A9 is é in UTF-8 and ﾃｩ in CP932.
        {"earlier lines are read again as CP932",
         "\xC3\xA9\n" + kYamadaCp932,
         kAuto,
         {QStringLiteral("ﾃｩ"), kYamada},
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
        {"valid in neither: the first line that is not UTF-8",
         "A\nB\n\x80\n",
         kAuto,
         {},
         NamesEncoding::Utf8,
         false,
         kNotIn,
         3},
        {"valid in neither: a later line is not CP932",
         kYamadaCp932 + "\nA\n\x80",
         kAuto,
         {},
         NamesEncoding::Utf8,
         false,
         kNotIn,
         1},
        // E3 81 82 is あ in UTF-8; in CP932 its last byte starts a cut-off character.
        {"valid in neither: an earlier UTF-8 line is not CP932",
         "\xE3\x81\x82\n" + kYamadaCp932,
         kAuto,
         {},
         NamesEncoding::Utf8,
         false,
         kNotIn,
         2},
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
         "A\rB\r\x80",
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
        {"a lone line break is one empty name",
         "\n",
         kAuto,
         {""},
         NamesEncoding::Utf8,
         false,
         kNone,
         0},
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
        EXPECT_EQ(file.names, (QStringList{"A", QString::fromUtf8(row.bytes)}));
    } else {
        EXPECT_EQ(file.refusal, kNotIn);
        EXPECT_EQ(file.badLine, 2u);
    }
}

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
    constexpr std::size_t kBound = 16;
    struct Row {
        const char* what;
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
        for (const QByteArray& piece : row.pieces)
            decoder.add(piece);
        const NamesFile file = decoder.finish();
        EXPECT_EQ(file.refusal, row.refusal);
        if (row.refusal == NamesRefusal::None) {
            ASSERT_GE(file.names.size(), 2);
            EXPECT_EQ(file.names[1], QString::fromLatin1(longest));
        } else {
            EXPECT_EQ(file.badLine, 2u);
            EXPECT_TRUE(file.names.isEmpty());
        }
    }
}

// The real bound: a line of no break over 64 MiB is refused once that much is read.
TEST(NamesFile, ALineOver64MiBRefusesTheFile) {
    const QByteArray piece(1 << 20, '\0');
    NamesDecoder decoder;
    int pieces = 0;
    while (decoder.add(piece))
        ++pieces;
    EXPECT_EQ(pieces, 64);
    const NamesFile file = decoder.finish();
    EXPECT_EQ(file.refusal, NamesRefusal::LineTooLong);
    EXPECT_EQ(file.badLine, 1u);
}

TEST(NamesFile, MessagesNameTheFileTheLineAndTheEncoding) {
    NamesFile file;
    file.refusal = NamesRefusal::NotInEncoding;
    file.badLine = 2;
    EXPECT_EQ(namesRefusalText("/tmp/a.txt", file),
              "名前リスト /tmp/a.txt の 2 行目は UTF-8 ではありません。");
    file.encoding = NamesEncoding::Cp932;
    EXPECT_EQ(namesRefusalText("-", file),
              "名前リスト - の 2 行目は CP932 (Shift_JIS) ではありません。");
    file.refusal = NamesRefusal::LineTooLong;
    file.badLine = 7;
    EXPECT_EQ(namesRefusalText("n.txt", file),
              "名前リスト n.txt の 7 行目は長すぎます（64 MiB まで）。");
    EXPECT_EQ(namesCp932Note("n.txt"),
              "名前リスト n.txt は UTF-8 ではないので、CP932 (Shift_JIS) として読みました。");
}

TEST(NamesFile, ReadsARegularFileInPieces) {
    const pelvaro::test::TempDir dir;
    std::vector<std::uint8_t> bytes;
    // Over one read's worth, with CRLF pairs, so that pieces split lines and pairs.
    for (int i = 0; i < 20000; ++i)
        for (const char c : "name\r\n" + std::to_string(i) + "\r\n")
            bytes.push_back(std::uint8_t(c));
    bytes.insert(bytes.end(), kYamadaCp932.begin(), kYamadaCp932.end());
    pelvaro::test::writeBytes(dir / "names.txt", bytes);
    const NamesFile file = readNamesFile((dir / "names.txt").string());
    ASSERT_FALSE(file.refused());
    ASSERT_EQ(file.names.size(), 40001);
    EXPECT_EQ(file.names[39999], "19999");
    EXPECT_EQ(file.names[40000], kYamada);
    EXPECT_TRUE(file.fellBackToCp932);
}

TEST(NamesFile, RefusesWhatIsNotARegularFileWithTheOpenError) {
    const pelvaro::test::TempDir dir;
    const std::string fifo = (dir / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path :
         {fifo, std::string("/dev/zero"), dir.path().string(), (dir / "missing.txt").string()}) {
        SCOPED_TRACE(path);
        try {
            readNamesFile(path);
            ADD_FAILURE() << "no error";
        } catch (const PictureError& e) {
            EXPECT_EQ(e.fault(), PictureFault::CannotOpen);
            const std::string prefix = "ファイル " + path + " は開けません。 ";
            EXPECT_EQ(std::string(e.what()).rfind(prefix, 0), 0u) << e.what();
            EXPECT_GT(std::string(e.what()).size(), prefix.size() + 1) << "no reason given";
        }
    }
}

TEST(NamesFile, AStreamThatCannotBeReadGivesTheOpenErrorForItsName) {
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    ASSERT_EQ(::write(pipeEnds[1], "A\nB", 3), 3);
    ::close(pipeEnds[1]);
    EXPECT_EQ(readNamesStream(pipeEnds[0], "-").names, (QStringList{"A", "B"}));
    ::close(pipeEnds[0]);
    try {
        readNamesStream(pipeEnds[0], "-"); // closed now
        ADD_FAILURE() << "no error";
    } catch (const PictureError& e) {
        EXPECT_EQ(std::string(e.what()), "ファイル - は開けません。 Bad file descriptor ");
    }
}

} // namespace
