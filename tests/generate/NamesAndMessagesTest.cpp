#include "generate/Batch.h"
#include "generate/Messages.h"
#include "generate/Names.h"

#include "support/QtPrinters.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <new>
#include <stdexcept>

using namespace pelvaro::generate;

namespace {

TEST(SplitNames, LineBreaksOfEveryKind) {
    struct Row {
        const char* name;
        QString text;
        QStringList lines;
    };
    const Row rows[] = {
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
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(splitNames(row.text), row.lines);
    }
}

TEST(ErrorBoxText, AddsAFullStopAfterCharactersThatSortAfterIt) {
    struct Row {
        QString message, shown;
    };
    const Row rows[] = {
        {"ビットマップイメージが不正です", "ビットマップイメージが不正です."},
        {"ends in a full stop.", "ends in a full stop."},
        {"ends in a space ", "ends in a space "},
        {"ends in a digit 5", "ends in a digit 5."},
        {"ends in a comma,", "ends in a comma,"},
        {"ends in a slash/", "ends in a slash/."},
        {"", ""},
        {QString::fromUcs4(U"emoji 😀"), QString::fromUcs4(U"emoji 😀.")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.message.toStdString());
        EXPECT_EQ(errorBoxText(row.message), row.shown);
    }
}

TEST(OutputPath, KeepsTheFolderAndNameAsTyped) {
    EXPECT_EQ(outputPath("out", "A", OutputFormat::Bmp), "out/A.bmp");
    EXPECT_EQ(outputPath("out/", " A ", OutputFormat::Png), "out// A .png");
    EXPECT_EQ(outputPath("/tmp/x", "sub/B", OutputFormat::Jpeg), "/tmp/x/sub/B.jpg");
}

// The texts are the program's own: each is written out here, not taken from the code.
TEST(Messages, EachOutcomeHasItsTextAndACancelSaysNothing) {
    struct Row {
        BatchOutcome outcome;
        QString message;
    };
    const Row rows[] = {
        {BatchOutcome::Done, "画像を作成しました。"},
        {BatchOutcome::FolderNotFound, "出力先フォルダが見つかりません。"},
        {BatchOutcome::NoPicture, "画像ファイルを指定してください。"},
        {BatchOutcome::Cancelled, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.message.toStdString());
        EXPECT_EQ(outcomeMessage(row.outcome), row.message);
    }
}

TEST(Messages, MemoryExhaustionHasItsOwnTextAndOtherErrorsTheErrorBoxs) {
    EXPECT_EQ(errorMessage(std::bad_alloc()), "メモリが足りません。");
    EXPECT_EQ(
        errorMessage(std::runtime_error("ファイル a を作成できません。 No space left on device ")),
        "ファイル a を作成できません。 No space left on device ");
    EXPECT_EQ(errorMessage(std::runtime_error("ビットマップイメージが不正です")),
              "ビットマップイメージが不正です.");
}

TEST(OutputPath, PathsThatCanNeverBeCreated) {
    const std::string longest(255, 'n');
    struct Row {
        const char* what;
        std::string path;
        std::size_t from;
        int error;
    };
    const Row rows[] = {
        {"a plain path", "/out/A.bmp", 5, 0},
        {"a file name of the longest length", "/out/" + longest, 5, 0},
        {"one byte more", "/out/" + longest + "x", 5, ENAMETOOLONG},
        {"a folder part too long", "/out/" + longest + "x/A.bmp", 5, ENAMETOOLONG},
        {"the folder itself is not checked", "/" + longest + "x/A.bmp", 258, 0},
        {"a NUL anywhere", std::string("/out/a\0b.bmp", 12), 5, EINVAL},
        {"a whole path of PATH_MAX bytes", "/out" + std::string(4092, '/'), 5, ENAMETOOLONG},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(impossiblePathError(row.path, row.from, 255), row.error);
    }
}

TEST(OutputPath, MessagesShowTheStartAndTheEndOfAVeryLongPath) {
    struct Row {
        const char* what;
        std::string path, shown;
    };
    const std::string head = "/" + std::string(99, 'h');
    const std::string tail = std::string(36, 't') + ".bmp";
    const Row rows[] = {
        {"a short path", "/out/A.bmp", "/out/A.bmp"},
        {"a NUL shown as \\0", std::string("/a\0b", 4), "/a\\0b"},
        {"cut to 100 and 40 characters", head + std::string(1000, 'm') + tail, head + "…" + tail},
        {"512 characters are shown whole", head + std::string(372, 'm') + tail,
         head + std::string(372, 'm') + tail},
        {"513 are cut", head + std::string(373, 'm') + tail, head + "…" + tail},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(shownPath(row.path), row.shown);
    }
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
