/*
 * Checks how typed text becomes a list of names, how a folder, name and format become an output
 * path, and how outcomes, errors and long paths are worded for the user. Most tests are tables: a
 * row struct holds the input and the expected result, one TEST_P body compares them, and RowName
 * labels the rows. The expected values are literals written out in the rows, so a changed text or
 * limit has to be changed here too. The cases share no state and can run in any order.
 */
#include "generate/Batch.h"
#include "generate/Messages.h"
#include "generate/Names.h"

#include "support/QtPrinters.h"
#include "support/RowNames.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

using namespace pelvaro::generate;
using pelvaro::test::RowName;

namespace {

struct SplitRow {
    const char* name;
    QString text;
    QStringList lines;
};

class SplitNames : public testing::TestWithParam<SplitRow> {};

// CR LF counts as one break, and CR or LF alone as one each, so "A\r\r\nB" has two breaks with an
// empty name between them. Only a single empty piece at the very end is dropped: "A\n\n" splits
// into "A", "" and "", and keeps the first two.
TEST_P(SplitNames, LineBreaksOfEveryKind) {
    EXPECT_EQ(splitNames(GetParam().text), GetParam().lines);
}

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

// What decides is the code of the last character against that of the full stop, U+002E. Space
// (U+0020) and comma (U+002C) lie below it and the full stop equals it, so nothing is added. The
// slash (U+002F) is the first one above and gets a stop, as do digits, Japanese text and emoji. An
// empty message stays empty.
TEST_P(ErrorBoxText, AddsAFullStopAfterCharactersThatSortAfterIt) {
    EXPECT_EQ(errorBoxText(GetParam().message), GetParam().shown);
}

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

// The path is plain joining of folder, slash, name and extension. Nothing is trimmed or tidied:
// "out/" leads to a double slash, spaces around the name stay, and a slash inside the name leads
// into a subfolder.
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

// std::bad_alloc gets a fixed text in place of its what(). Other exceptions have their own text
// passed through the full-stop rule, so the message ending in a space stays unchanged and the
// Japanese one gains a stop.
TEST(Messages, MemoryExhaustionHasItsOwnTextAndOtherErrorsTheErrorBoxs) {
    EXPECT_EQ(errorMessage(std::bad_alloc()), "メモリが足りません。");
    EXPECT_EQ(
        errorMessage(std::runtime_error("ファイル a を作成できません。 No space left on device ")),
        "ファイル a を作成できません。 No space left on device ");
    EXPECT_EQ(errorMessage(std::runtime_error("ビットマップイメージが不正です")),
              "ビットマップイメージが不正です.");
}

// Exactly as long as the limit of 255 that the test below passes in, so one more byte is the first
// length to fail.
const std::string kLongest(255, 'n');

struct ImpossiblePathRow {
    const char* name;
    std::string path;
    // The byte offset at which checking of the parts starts, just past the folder and its slash: 5
    // for "/out/".
    std::size_t from;
    int error;
};

class ImpossiblePath : public testing::TestWithParam<ImpossiblePathRow> {};

TEST_P(ImpossiblePath, IsFoundBeforeAnythingIsCreated) {
    EXPECT_EQ(impossiblePathError(GetParam().path, GetParam().from, 255), GetParam().error);
}

// The offset 258 is one slash, 256 bytes of folder name and another slash, so the overlong folder
// lies before the checked part. The NUL row gives its length of 12 because a plain literal would
// end at the NUL. The last row is 4 + 4092 = 4096 bytes of mostly slashes: no single part is too
// long, so the error comes from the length of the whole path.
INSTANTIATE_TEST_SUITE_P(
    OutputPath, ImpossiblePath,
    testing::ValuesIn(std::vector<ImpossiblePathRow>{
        {"a plain path", "/out/A.bmp", 5, 0},
        {"a file name of the longest length", "/out/" + kLongest, 5, 0},
        {"one byte more", "/out/" + kLongest + "x", 5, ENAMETOOLONG},
        {"a folder part too long", "/out/" + kLongest + "x/A.bmp", 5, ENAMETOOLONG},
        {"the folder itself is not checked", "/" + kLongest + "x/A.bmp", 258, 0},
        {"a NUL anywhere", std::string("/out/a\0b.bmp", 12), 5, EINVAL},
        {"a whole path of PATH_MAX bytes", "/out" + std::string(4092, '/'), 5, ENAMETOOLONG},
    }),
    RowName());

// 1 + 99 = 100 characters here and 36 + 4 = 40 in kTail, exactly the two ends that a cut path
// keeps.
const std::string kHead = "/" + std::string(99, 'h');
const std::string kTail = std::string(36, 't') + ".bmp";

struct ShownPathRow {
    const char* name;
    std::string path, shown;
};

class ShownPath : public testing::TestWithParam<ShownPathRow> {};

TEST_P(ShownPath, KeepsTheStartAndTheEndOfAVeryLongPath) {
    EXPECT_EQ(shownPath(GetParam().path), GetParam().shown);
}

// With the 140 characters of the two ends, 372 in the middle make 512, the longest path shown
// whole, and 373 make 513. A cut path has 100 + 1 + 40 = 141 characters, however long it was.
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

// Lengths count characters and not bytes: each kanji takes three bytes in UTF-8, so a cut by bytes
// could end inside one. The path has 1 + 600 + 5 = 606 characters. The start keeps the slash and
// 99 kanji, the end 35 kanji and the five characters of the last part.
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
