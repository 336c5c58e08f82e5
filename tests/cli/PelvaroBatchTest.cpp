#include "generate/Batch.h"
#include "generate/Messages.h"
#include "picture/Bmp.h"
#include "support/TestData.h"

#include "support/QtPrinters.h"
#include <QProcess>

#include <gtest/gtest.h>

using namespace pelvaro;
using pelvaro::test::readBytes;
using pelvaro::test::TempDir;
using pelvaro::test::writeBytes;

namespace {

struct Result {
    int exitCode;
    QString out, err;
};

Result runTool(const QStringList& arguments, const QByteArray& input = {}) {
    QProcess process;
    process.start(QStringLiteral(PELVARO_BATCH_PATH), arguments);
    process.write(input);
    process.closeWriteChannel();
    process.waitForFinished(120000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

class Tool : public testing::Test {
protected:
    void SetUp() override {
        picture.palette.clear();
        for (std::uint32_t y = 0; y < picture.height(); ++y)
            for (std::size_t i = 0; i < picture.stride(); ++i)
                picture.row(y)[i] = std::uint8_t(200 + (i + y) % 50);
        std::vector<std::uint8_t> bytes;
        picture::writeBmp(picture, bytes);
        writeBytes(dir / "base.bmp", bytes);
        std::filesystem::create_directory(dir / "out");
    }
    QString path(const std::string& name) const {
        return QString::fromStdString((dir / name).string());
    }
    QStringList args(const QString& names, const QStringList& more = {}) const {
        return QStringList{"--image", path("base.bmp"), "--names", names, "--out", path("out")} +
               more;
    }
    std::vector<std::string> outputs() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir / "out"))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    TempDir dir;
    picture::Bitmap picture{80, 50, 24};
};

TEST_F(Tool, WrongUsageExitsWithTwo) {
    const QStringList rows[] = {
        {},
        {"--image", "x.bmp", "--names", "n.txt"},
        {"--image", "x.bmp", "--names", "n.txt", "--out", "o", "--format", "gif"},
        {"--image", "x.bmp", "--names", "n.txt", "--out", "o", "--color", "red"},
        {"--image", "x.bmp", "--names", "n.txt", "--out", "o", "--height", "0"},
        {"--image", "x.bmp", "--names", "n.txt", "--out", "o", "--jobs", "-1"},
        {"--image", "x.bmp", "--names", "n.txt", "--out", "o", "--unknown"},
        {"--image"},
    };
    for (const QStringList& row : rows) {
        SCOPED_TRACE(row.join(' ').toStdString());
        const Result result = runTool(row);
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_TRUE(result.err.startsWith("usage: pelvaro-batch")) << result.err.toStdString();
    }
}

TEST_F(Tool, WritesWhatTheBatchWrites) {
    writeBytes(dir / "names.txt", {'A', '\r', '\n', '\r', '\n', 'B', ' ', '\n'});
    for (const char* format : {"bmp", "jpeg", "png"}) {
        SCOPED_TRACE(format);
        const QStringList style{"--format",    format,     "--bold", "--italic", "--underline",
                                "--strikeout", "--height", "21",     "--color",  "ff0080"};
        const Result result = runTool(args(path("names.txt"), style));
        EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
        EXPECT_EQ(result.out, generate::kDone + "\n");

        TempDir reference;
        generate::BatchRequest request;
        request.outFolder = QString::fromStdString(reference.path().string());
        request.base = &picture;
        request.names = {"A", "", "B "};
        request.format = std::string(format) == "bmp"   ? generate::OutputFormat::Bmp
                         : std::string(format) == "png" ? generate::OutputFormat::Png
                                                        : generate::OutputFormat::Jpeg;
        request.font.bold = request.font.italic = request.font.underline = true;
        request.font.strikeOut = true;
        request.font.pixelHeight = 21;
        request.font.color = {0xFF, 0x00, 0x80};
        ASSERT_EQ(generate::runBatch(request), generate::BatchOutcome::Done);
        for (const std::string& name : reference.entries())
            EXPECT_EQ(readBytes(dir / "out" / name), readBytes(reference / name)) << name;
        EXPECT_EQ(reference.entries().size(), 2u);
    }
}

TEST_F(Tool, ReadsNamesFromStandardInputAndSkipsTheByteOrderMark) {
    const Result result = runTool(args("-"), "\xEF\xBB\xBFOne\nTwo");
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    EXPECT_EQ(outputs(), (std::vector<std::string>{"One.bmp", "Two.bmp"}));
}

TEST_F(Tool, FailuresExitWithOneAndTheWindowsText) {
    writeBytes(dir / "names.txt", {'A', '\n', 'm', '/', 'B', '\n', 'C'});
    writeBytes(dir / "bad.bmp", {'G', 'I', 'F', '8', '9', 'a', 0, 0});
    struct Row {
        const char* name;
        QStringList arguments;
        QString err;
        std::vector<std::string> files;
    };
    const Row rows[] = {
        {"missing picture",
         {"--image", path("nope.png"), "--names", path("names.txt"), "--out", path("out")},
         "ファイル " + path("nope.png") + " は開けません。 No such file or directory \n",
         {}},
        {"invalid picture",
         {"--image", path("bad.bmp"), "--names", path("names.txt"), "--out", path("out")},
         "ビットマップイメージが不正です.\n",
         {}},
        {"missing folder",
         {"--image", path("base.bmp"), "--names", path("names.txt"), "--out", path("none")},
         generate::kFolderNotFound + "\n",
         {}},
        {"missing names file",
         {"--image", path("base.bmp"), "--names", path("none.txt"), "--out", path("out")},
         "ファイル " + path("none.txt") + " は開けません。 No such file or directory \n",
         {}},
        {"a name in a missing subfolder",
         args(path("names.txt")),
         "ファイル " + path("out") + "/m/B.bmp を作成できません。 No such file or directory \n",
         {"A.bmp"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove_all(dir / "out");
        std::filesystem::create_directory(dir / "out");
        const Result result = runTool(row.arguments);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.err, row.err);
        EXPECT_TRUE(result.out.isEmpty());
        EXPECT_EQ(outputs(), row.files);
    }
}

TEST_F(Tool, RefusesNamesThatAreNotUtf8BeforeWritingAnything) {
    struct Row {
        const char* name;
        QByteArray bytes;
        int line;
    };
    const Row rows[] = {
        {"Latin-1 byte", "A\nB\nCaf\xE9\n", 3},
        {"overlong encoding", "\xC0\xAF", 1},
        {"encoded surrogate", "A\r\n\xED\xA0\x80", 2},
        {"cut-off sequence", "A\rB\r\xE6\x97", 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Result result = runTool(args("-"), row.bytes);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(
            result.err,
            QStringLiteral("名前リスト - の %1 行目は UTF-8 ではありません。\n").arg(row.line));
        EXPECT_TRUE(outputs().empty());
    }
}

} // namespace
