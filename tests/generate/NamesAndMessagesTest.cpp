#include "generate/Batch.h"
#include "generate/Messages.h"
#include "generate/Names.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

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

} // namespace
