/*
 * Pins down the text rules around a batch run: how a names text splits into lines, how messages
 * are worded, cleaned and shortened, and which names and paths are refused. No batch is run here;
 * the functions are called directly and their results compared. Most groups are tables: a row
 * struct holds the input and the expected result, an empty fixture ties it to a TEST_P, and
 * RowName names each case. Limits and the choice of Windows' rules are mostly passed in as
 * arguments, so those cases do not depend on the file system.
 */
#include "batch/Batch.h"
#include "batch/Messages.h"
#include "names/Names.h"
#include "system/Error.h"
#include "system/Files.h"

#include "support/QtPrinters.h"
#include "support/RowNames.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

using namespace pelvaro::batch;
using namespace pelvaro::encode;
using namespace pelvaro::names;
using pelvaro::test::RowName;

namespace {

struct SplitRow {
    const char* name;
    QString text;
    QStringList lines;
};

class SplitNames : public testing::TestWithParam<SplitRow> {};

// Positions in the list are the line numbers of the names, so empty lines in the middle and
// duplicates have to survive the split.
TEST_P(SplitNames, LineBreaksOfEveryKind) {
    EXPECT_EQ(splitNames(GetParam().text), GetParam().lines);
}

// CR LF is one break, so in CR CR LF the first CR ends A and the pair ends an empty line. Only one
// empty piece at the end is dropped: "A\n\n" splits into A and two empty pieces, and one of those
// stays.
INSTANTIATE_TEST_SUITE_P(Texts, SplitNames,
                         testing::ValuesIn(std::vector<SplitRow>{
                             {"empty text has no names", "", {}},
                             {"one name", "Alice", {"Alice"}},
                             {"a final line break adds no empty name", "Alice\n", {"Alice"}},
                             {"an empty line in the middle stays", "A\n\nB", {"A", "", "B"}},
                             {"only the last empty line goes", "A\n\n", {"A", ""}},
                             {"a lone line break is one empty name", "\n", {""}},
                             {"CRLF", "A\r\nB\r\n", {"A", "B"}},
                             {"CR alone", "A\rB", {"A", "B"}},
                             {"CR CR LF is an empty line", "A\r\r\nB", {"A", "", "B"}},
                             {"spaces are kept", " A \n B", {" A ", " B"}},
                             {"duplicates are kept", "A\nA", {"A", "A"}},
                         }),
                         RowName());

struct ErrorBoxRow {
    const char* name;
    QString message, shown;
};

class ErrorBoxText : public testing::TestWithParam<ErrorBoxRow> {};

// The last UTF-16 unit is compared with the full stop, U+002E. Space (U+0020) and comma (U+002C)
// sort before it and get nothing, while slash (U+002F), digits and Japanese sort after it and get
// one. An emoji ends in a surrogate, which also sorts after.
TEST_P(ErrorBoxText, AddsAFullStopAfterCharactersThatSortAfterIt) {
    EXPECT_EQ(errorBoxText(GetParam().message), GetParam().shown);
}

// An empty message has no last character and must stay empty.
INSTANTIATE_TEST_SUITE_P(
    Endings, ErrorBoxText,
    testing::ValuesIn(std::vector<ErrorBoxRow>{
        {"Japanese", "ビットマップイメージが不正です", "ビットマップイメージが不正です."},
        {"full stop", "ends in a full stop.", "ends in a full stop."},
        {"space", "ends in a space ", "ends in a space "},
        {"digit", "ends in a digit 5", "ends in a digit 5."},
        {"comma", "ends in a comma,", "ends in a comma,"},
        {"slash", "ends in a slash/", "ends in a slash/."},
        {"empty", "", ""},
        {"emoji", QString::fromUcs4(U"emoji 😀"), QString::fromUcs4(U"emoji 😀.")},
    }),
    RowName());

// The parts are joined as they stand: a folder that ends in a slash gives two slashes, and spaces
// around the name are neither trimmed nor moved.
TEST(OutputPath, KeepsTheFolderAndNameAsTyped) {
    EXPECT_EQ(outputPath("out", "A", OutputFormat::Bmp), "out/A.bmp");
    EXPECT_EQ(outputPath("out/", " A ", OutputFormat::Png), "out// A .png");
    EXPECT_EQ(outputPath("/tmp/x", "sub/B", OutputFormat::Jpeg), "/tmp/x/sub/B.jpg");
}

struct OutcomeRow {
    const char* name;
    BatchOutcome outcome;
    QString message;
};

class OutcomeMessage : public testing::TestWithParam<OutcomeRow> {};

// The texts are the program's own: each is written out here, not taken from the code.
TEST_P(OutcomeMessage, IsItsTextAndACancelSaysNothing) {
    EXPECT_EQ(outcomeMessage(GetParam().outcome), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(Messages, OutcomeMessage,
                         testing::Values(OutcomeRow{"Done", BatchOutcome::Done,
                                                    "画像を作成しました。"},
                                         OutcomeRow{"FolderNotFound", BatchOutcome::FolderNotFound,
                                                    "出力先フォルダが見つかりません。"},
                                         OutcomeRow{"NoPicture", BatchOutcome::NoPicture,
                                                    "画像ファイルを指定してください。"},
                                         OutcomeRow{"Cancelled", BatchOutcome::Cancelled, ""}),
                         RowName());

// Other errors go through the full-stop rule of errorBoxText: the text that ends in a space stays
// as it is, and the one that ends in a Japanese character gets its stop.
TEST(Messages, MemoryExhaustionHasItsOwnTextAndOtherErrorsTheErrorBoxs) {
    EXPECT_EQ(errorMessage(std::bad_alloc()), "メモリが足りません。");
    EXPECT_EQ(
        errorMessage(std::runtime_error("ファイル a を作成できません。 No space left on device ")),
        "ファイル a を作成できません。 No space left on device ");
    EXPECT_EQ(errorMessage(std::runtime_error("ビットマップイメージが不正です")),
              "ビットマップイメージが不正です.");
}

struct ShownMessageRow {
    const char* name;
    QString text, shown;
};

class ShownMessage : public testing::TestWithParam<ShownMessageRow> {};

// Every message shows control characters as codes: the first and last of
// C0, DEL and C1, and the characters just outside them, which stay.
TEST_P(ShownMessage, ShowsControlCharactersAsCodes) {
    EXPECT_EQ(shownMessage(GetParam().text), GetParam().shown);
}

// Some literals are split because a hex escape takes in every hex digit after it, so "\x01b" would
// be one character. U+0000 is appended as a QChar since a literal converted as a C string would
// end there, and U+0080 and above since a lone byte of that value is not valid UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Messages, ShownMessage,
    testing::ValuesIn(std::vector<ShownMessageRow>{
        {"plain text stays", "ファイル a を作成できません。", "ファイル a を作成できません。"},
        {"U+0000", QString("a") + QChar(0) + "b", "aU+0000b"},
        {"U+0001",
         "a\x01"
         "b",
         "aU+0001b"},
        {"tab", "a\tb", "aU+0009b"},
        {"line feed", "a\nb", "aU+000Ab"},
        {"escape and bell", "a\x1B]0;x\x07", "aU+001B]0;xU+0007"},
        {"U+001F",
         "a\x1F"
         "b",
         "aU+001Fb"},
        {"U+0020 stays", "a b", "a b"},
        {"U+007E stays", "a~b", "a~b"},
        {"U+007F",
         "a\x7F"
         "b",
         "aU+007Fb"},
        {"U+0080", QString("a") + QChar(0x80) + "b", "aU+0080b"},
        {"U+009F", QString("a") + QChar(0x9F) + "b", "aU+009Fb"},
        {"U+00A0 stays", QString("a") + QChar(0xA0) + "b", QString("a") + QChar(0xA0) + "b"},
    }),
    RowName());

// Both rules apply together: ESC becomes its code, the rest of the sequence stays as plain text,
// and the final space keeps a full stop from being added.
TEST(Messages, AnErrorIsShownWithItsControlCharactersAsCodes) {
    EXPECT_EQ(errorMessage(std::runtime_error("ファイル a\x1B[2Jb を作成できません。 x ")),
              "ファイル aU+001B[2Jb を作成できません。 x ");
}

// QString(count, ch) repeats a single UTF-16 unit, which cannot hold an emoji, so longer texts are
// repeated here.
QString times(int count, const QString& text) {
    QString all;
    for (int i = 0; i < count; ++i)
        all += text;
    return all;
}

// One character but two UTF-16 units, which is what tells the two ways of counting apart.
const QString kEmoji = QString::fromUcs4(U"😀");

struct ShortenedRow {
    const char* name;
    QString text, shown;
};

class Shortened : public testing::TestWithParam<ShortenedRow> {};

// Over 512 characters, a text keeps its first 100 and last 40, counted in
// characters, never in UTF-16 units, and never split inside a pair.
TEST_P(Shortened, KeepsTheFirst100AndTheLast40Characters) {
    EXPECT_EQ(shortenedText(GetParam().text), GetParam().shown);
}

// 500 a and 12 emoji are 512 characters in 524 units and stay whole; with 13 emoji the text is
// cut, and the last 40 characters are 27 a and 13 emoji. In the row for the head cut, 99 a and one
// emoji make the first 100 characters, where a cut after 100 units would leave half a pair.
INSTANTIATE_TEST_SUITE_P(
    Messages, Shortened,
    testing::ValuesIn(std::vector<ShortenedRow>{
        {"512 characters stay", QString(512, 'a'), QString(512, 'a')},
        {"513 are cut", QString(473, 'a') + QString(40, 'z'),
         QString(100, 'a') + "…" + QString(40, 'z')},
        {"512 characters with pairs stay", QString(500, 'a') + times(12, kEmoji),
         QString(500, 'a') + times(12, kEmoji)},
        {"513 characters with pairs are cut", QString(500, 'a') + times(13, kEmoji),
         QString(100, 'a') + "…" + QString(27, 'a') + times(13, kEmoji)},
        {"500 a and 30 emoji", QString(500, 'a') + times(30, kEmoji),
         QString(100, 'a') + "…" + QString(10, 'a') + times(30, kEmoji)},
        {"a pair across the head cut", QString(99, 'a') + times(2, kEmoji) + QString(500, 'b'),
         QString(99, 'a') + kEmoji + "…" + QString(40, 'b')},
        {"a pair across the tail cut", QString(600, 'a') + times(41, kEmoji),
         QString(100, 'a') + "…" + times(40, kEmoji)},
    }),
    RowName());

// Exactly the name limit that the test passes in, so one more byte goes over it.
const std::string kLongest(255, 'n');

struct ImpossiblePathRow {
    const char* name;
    std::string path;
    // Byte offset where the check of the parts' lengths begins, just past the folder and its
    // slash: 5 for "/out/", and 258 for a slash, 256 bytes of folder name and another slash.
    std::size_t from;
    pelvaro::system::ErrorKind error;
};

class ImpossiblePath : public testing::TestWithParam<ImpossiblePathRow> {};

// The kind, and the platform's own code for it (errno on POSIX, Windows' error).
TEST_P(ImpossiblePath, IsFoundBeforeAnythingIsCreated) {
    // The name limit is given as 255 instead of being asked of a folder, so the rows hold on any
    // file system.
    const pelvaro::system::SystemError error =
        impossiblePathError(GetParam().path, GetParam().from, 255);
    EXPECT_EQ(error.kind, GetParam().error);
    EXPECT_EQ(error.code, pelvaro::system::errorOfKind(GetParam().error).code);
}

// A path of empty parts, as long as the system's whole-path limit allows or one byte more.
std::string pathOfLength(std::size_t bytes) {
    // The four bytes of "/out" are counted in, so bytes must be at least 4 or the subtraction
    // wraps round. With only slashes after it no part can be too long, which leaves the whole-path
    // limit as the one reason to refuse.
    return "/out" + std::string(bytes - 4, '/');
}

// The path with a NUL is built with its length, 12, because the constructor without one would stop
// at the NUL. The system's limit is itself one byte too many: a path of pathLimit() - 1 bytes is
// the longest that passes.
INSTANTIATE_TEST_SUITE_P(
    OutputPath, ImpossiblePath,
    testing::ValuesIn(std::vector<ImpossiblePathRow>{
        {"a plain path", "/out/A.bmp", 5, pelvaro::system::ErrorKind::None},
        {"a file name of the longest length", "/out/" + kLongest, 5,
         pelvaro::system::ErrorKind::None},
        {"one byte more", "/out/" + kLongest + "x", 5, pelvaro::system::ErrorKind::NameTooLong},
        {"a folder part too long", "/out/" + kLongest + "x/A.bmp", 5,
         pelvaro::system::ErrorKind::NameTooLong},
        {"the folder itself is not checked", "/" + kLongest + "x/A.bmp", 258,
         pelvaro::system::ErrorKind::None},
        {"a NUL anywhere", std::string("/out/a\0b.bmp", 12), 5,
         pelvaro::system::ErrorKind::InvalidName},
        {"a whole path one byte under the system's limit",
         pathOfLength(pelvaro::system::pathLimit() - 1), 5, pelvaro::system::ErrorKind::None},
        {"a whole path of the system's limit", pathOfLength(pelvaro::system::pathLimit()), 5,
         pelvaro::system::ErrorKind::NameTooLong},
    }),
    RowName());

struct WindowsRulesRow {
    const char* name;
    QString text;
    bool refusedUnderWindowsRules;
};

class WindowsRules : public testing::TestWithParam<WindowsRulesRow> {};

// Where Windows' rules hold, a name that would open a device or write into
// another folder stops the run with the file-creation error; elsewhere it is
// only the names check's warning.
TEST_P(WindowsRules, RefuseDevicesAndDroppedEndingsOnlyWhereTheyHold) {
    const QString& name = GetParam().text;
    // The last argument turns Windows' rules on or off whatever the platform, so both sides are
    // tested everywhere. The error converts to true when there is one.
    EXPECT_EQ(bool(impossibleNameError("/out", name, OutputFormat::Bmp, 255, true)),
              GetParam().refusedUnderWindowsRules);
    if (GetParam().refusedUnderWindowsRules) {
        EXPECT_EQ(impossibleNameError("/out", name, OutputFormat::Bmp, 255, true).kind,
                  pelvaro::system::ErrorKind::InvalidName);
    }
    EXPECT_FALSE(impossibleNameError("/out", name, OutputFormat::Bmp, 255, false));
}

// A device name counts in any case and with an extension after it, but only as the whole stem:
// CONX is an ordinary name, and so is COM0 here. A space or dot at the end of a folder part is
// refused because Windows drops it and would open another folder; inside the part it does no harm.
INSTANTIATE_TEST_SUITE_P(OutputPath, WindowsRules,
                         testing::ValuesIn(std::vector<WindowsRulesRow>{
                             {"a plain name", "Alice", false},
                             {"CON", "CON", true},
                             {"CON.txt", "CON.txt", true},
                             {"CONX", "CONX", false},
                             {"COM0", "COM0", false},
                             {"COM1", "com1", true},
                             {"COM9", "COM9", true},
                             {"a folder with a trailing space", "sub /a", true},
                             {"a folder with an inner space", "s ub/a", false},
                             {"a folder with a trailing dot", "sub./a", true},
                         }),
                         RowName());

// The folder's separator swallows a name's leading slashes, and only those.
TEST(RelativeOutputFile, DropsOnlyLeadingSlashes) {
    EXPECT_EQ(relativeOutputFile("a", OutputFormat::Bmp), "a.bmp");
    EXPECT_EQ(relativeOutputFile("/a", OutputFormat::Png), "a.png");
    EXPECT_EQ(relativeOutputFile("//sub/a", OutputFormat::Jpeg), "sub/a.jpg");
    // A double slash further in is kept as typed.
    EXPECT_EQ(relativeOutputFile("sub//a", OutputFormat::Bmp), "sub//a.bmp");
}

// A folder that cannot be asked for its limit is taken to have the usual one:
// 255, the extension included.
TEST(NameStopsTheRun, WithoutAFolderAtTheUsualNameLimit) {
    for (const QString& folder : {QString(), QStringLiteral("/no/such/folder")}) {
        // 251 letters and the four bytes of ".bmp" make 255, which just fits; 252 make 256 and
        // stop the run. An empty folder and a missing one must give the same answer.
        EXPECT_FALSE(nameStopsTheRun(folder, QString(251, 'a'), OutputFormat::Bmp));
        EXPECT_TRUE(nameStopsTheRun(folder, QString(252, 'a'), OutputFormat::Bmp));
    }
}

TEST(WindowsRules, AreThisSystemsOwn) {
#ifdef _WIN32
    EXPECT_TRUE(pelvaro::system::windowsNameRules());
#else
    EXPECT_FALSE(pelvaro::system::windowsNameRules());
    // Without the last argument the system's own rules decide, so CON is an ordinary file name
    // here.
    EXPECT_FALSE(impossibleNameError("/out", "CON", OutputFormat::Bmp, 255));
#endif
}

// With the slash this is 100 characters, exactly the start that a cut path keeps.
const std::string kHead = "/" + std::string(99, 'h');
// 36 letters and ".bmp" are the 40 characters kept from the end, so the extension stays visible.
const std::string kTail = std::string(36, 't') + ".bmp";

struct ShownPathRow {
    const char* name;
    std::string path, shown;
};

class ShownPath : public testing::TestWithParam<ShownPathRow> {};

TEST_P(ShownPath, KeepsTheStartAndTheEndOfAVeryLongPath) {
    EXPECT_EQ(shownPath(GetParam().path), GetParam().shown);
}

// 100 + 372 + 40 is 512 characters and is shown whole; one more m makes 513 and the whole middle
// gives way to the ellipsis. The NUL row is built with its length, 4, to keep the NUL, which is
// shown as a backslash and a zero.
INSTANTIATE_TEST_SUITE_P(
    OutputPath, ShownPath,
    testing::ValuesIn(std::vector<ShownPathRow>{
        {"a short path", "/out/A.bmp", "/out/A.bmp"},
        {"a NUL shown as \\0", std::string("/a\0b", 4), "/a\\0b"},
        {"cut to 100 and 40 characters", kHead + std::string(1000, 'm') + kTail,
         kHead + "…" + kTail},
        {"512 characters are shown whole", kHead + std::string(372, 'm') + kTail,
         kHead + std::string(372, 'm') + kTail},
        {"513 are cut", kHead + std::string(373, 'm') + kTail, kHead + "…" + kTail},
    }),
    RowName());

// Each Japanese character takes three bytes in UTF-8, so a cut counted in bytes could fall inside
// one. The path has 1 + 600 + 5 = 606 characters: the start keeps the slash and 99 of them, the
// end keeps 35 and the five of "前.bmp".
TEST(OutputPath, MessagesCutAVeryLongPathBetweenCharacters) {
    std::string japanese = "/";
    for (int i = 0; i < 600; ++i)
        japanese += "名";
    EXPECT_EQ(
        shownPath(japanese + "前.bmp"), "/" + [] {
            std::string s;
            for (int i = 0; i < 99; ++i)
                s += "名";
            s += "…";
            for (int i = 0; i < 35; ++i)
                s += "名";
            return s + "前.bmp";
        }());
}

} // namespace
