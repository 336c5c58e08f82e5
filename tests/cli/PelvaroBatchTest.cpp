#include "cli/RunTool.h"
#include "generate/Batch.h"
#include "picture/Bmp.h"
#include "support/TestData.h"

#include "support/QtPrinters.h"
#include <QProcess>
#include <sys/resource.h>

#include <gtest/gtest.h>

using namespace pelvaro;
using pelvaro::test::entriesOf;
using pelvaro::test::readBytes;
using pelvaro::test::TempDir;
using pelvaro::test::writeBytes;

namespace {

using Result = pelvaro::test::ToolResult;
using pelvaro::test::runTool;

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
    std::vector<std::string> outputs() const { return entriesOf(dir / "out"); }

    TempDir dir;
    picture::Bitmap picture{80, 50, 24};
};

// Each wrong argument is named with the reason, before the usage; the exit status is 2.
TEST_F(Tool, WrongUsageSaysWhichArgumentAndWhy) {
    const QStringList required = {"--image", "x.bmp", "--names", "n.txt", "--out", "o"};
    struct Row {
        QStringList arguments;
        QString reason;
    };
    const Row rows[] = {
        {{}, "--image is required"},
        {{"--image", "x.bmp", "--names", "n.txt"}, "--out is required"},
        {{"--image", "x.bmp", "--out", "o"}, "--names is required"},
        {{"--image"}, "--image: the value FILE is missing"},
        {required + QStringList{"--format", "gif"}, "--format: gif is not bmp, jpeg, jpg or png"},
        {required + QStringList{"--color", "red"}, "--color: red is not 6 hexadecimal digits"},
        {required + QStringList{"--height", "0"}, "--height: 0 is not in 1..10000"},
        {required + QStringList{"--height", "10001"}, "--height: 10001 is not in 1..10000"},
        {required + QStringList{"--jobs", "0"}, "--jobs: 0 is not in 1..256"},
        {required + QStringList{"--jobs", "257"}, "--jobs: 257 is not in 1..256"},
        {required + QStringList{"--jobs", "99999999999999"},
         "--jobs: 99999999999999 is not in 1..256"},
        {required + QStringList{"--jobs", "-1"}, "--jobs: -1 is not a whole number in 1..256"},
        {required + QStringList{"--jobs", ""},
         "--jobs: an empty value is not a whole number in 1..256"},
        {required + QStringList{"--font", ""}, "--font: the family is empty"},
        {required + QStringList{"--unknown"}, "--unknown: unknown option"},
        {required + QStringList{"--jobs"}, "--jobs: the value N is missing"},
        {required + QStringList{"--shard", "4"}, "--shard: 4: expected K/N, as in 0/4"},
        {required + QStringList{"--shard", "3/3"}, "--shard: 3/3: K must be less than N"},
        {required + QStringList{"--shard", "0/0"}, "--shard: 0/0: N must be at least 1"},
        {required + QStringList{"--shard", "0/100001"},
         "--shard: 0/100001: N must be at most 100000"},
        {required + QStringList{"--shard", "-1/2"},
         "--shard: -1/2: K and N must be whole numbers, as in 0/4"},
        {required + QStringList{"--shard", " 1/2"},
         "--shard:  1/2: K and N must be whole numbers, as in 0/4"},
        {required + QStringList{"--shard"}, "--shard: the value K/N is missing"},
        {required + QStringList{"--manifest", ""}, "--manifest: the file name is empty"},
        {{"--check"}, "--names is required"},
        {{"--check", "--names", "n.txt", "--manifest", "m.csv"},
         "--manifest: --check writes nothing"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.arguments.join(' ').toStdString());
        const Result result = runTool(row.arguments);
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_TRUE(result.out.isEmpty());
        EXPECT_TRUE(
            result.err.startsWith("pelvaro-batch: " + row.reason + "\n\nusage: pelvaro-batch"))
            << result.err.toStdString();
    }
}

TEST_F(Tool, HelpAndVersionGoToStandardOutput) {
    for (const char* flag : {"--help", "-h"}) {
        SCOPED_TRACE(flag);
        const Result result = runTool({flag});
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_TRUE(result.err.isEmpty());
        EXPECT_TRUE(
            result.out.startsWith("usage: pelvaro-batch --image FILE --names FILE|- --out DIR"));
        for (const char* shown :
             {"1..256", "1..10000", "bmp|jpeg|jpg|png", "RRGGBB", "--version", "--check",
              "--manifest FILE", "line,name,path,bytes,sha256", "--shard K/N",
              "0 <= K < N <= 100000", "--no-clone", "exit status: 0", "2 wrong usage",
              "3 --check found something", "at most 50 lines"})
            EXPECT_TRUE(result.out.contains(shown)) << shown;
    }
    const Result version = runTool({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, "pelvaro-batch 1.0.0\n");
}

TEST_F(Tool, TheFormatTakesAnyCase) {
    writeBytes(dir / "names.txt", {'A'});
    struct Row {
        const char* format;
        const char* file;
    };
    for (const Row& row :
         {Row{"PNG", "A.png"}, Row{"Jpg", "A.jpg"}, Row{"JPEG", "A.jpg"}, Row{"bMp", "A.bmp"}}) {
        SCOPED_TRACE(row.format);
        std::filesystem::remove_all(dir / "out");
        std::filesystem::create_directory(dir / "out");
        const Result result = runTool(args(path("names.txt"), {"--format", row.format}));
        EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
        EXPECT_EQ(outputs(), std::vector<std::string>{row.file});
    }
}

// The tool draws no window: a desktop platform without its display must not stop it.
TEST_F(Tool, RunsWithoutADisplayWhateverThePlatformSays) {
    writeBytes(dir / "names.txt", {'A'});
    for (const char* platform : {"xcb", "wayland", ""}) {
        SCOPED_TRACE(platform);
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", platform);
        environment.remove("DISPLAY");
        environment.remove("WAYLAND_DISPLAY");
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(PELVARO_BATCH_PATH), args(path("names.txt")));
        process.closeWriteChannel();
        process.waitForFinished(120000);
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        EXPECT_EQ(outputs(), std::vector<std::string>{"A.bmp"});
    }
}

// Whole files or files sharing blocks with a template: the same bytes.
TEST_F(Tool, WritesWhatTheBatchWrites) {
    writeBytes(dir / "names.txt", {'A', '\r', '\n', '\r', '\n', 'B', ' ', '\n'});
    for (const auto& [format, clone] :
         {std::pair{"bmp", ""}, std::pair{"jpeg", ""}, std::pair{"png", ""},
          std::pair{"bmp", "--no-clone"}, std::pair{"png", "--no-clone"}}) {
        SCOPED_TRACE(std::string(format) + " " + clone);
        QStringList style{"--format",    format,     "--bold", "--italic", "--underline",
                          "--strikeout", "--height", "21",     "--color",  "ff0080"};
        if (*clone)
            style << clone;
        const Result result = runTool(args(path("names.txt"), style));
        EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
        EXPECT_EQ(result.out, "画像を作成しました。\n");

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
         "出力先フォルダが見つかりません。\n",
         {}},
        {"an empty folder text, as in the window",
         {"--image", path("base.bmp"), "--names", path("names.txt"), "--out", ""},
         "出力先フォルダが見つかりません。\n",
         {}},
        {"missing names file",
         {"--image", path("base.bmp"), "--names", path("none.txt"), "--out", path("out")},
         "ファイル " + path("none.txt") + " は開けません。 No such file or directory \n",
         {}},
        {"a name in a missing subfolder",
         args(path("names.txt")),
         "警告: 2 行目「m/B」: サブフォルダに書き込みます\n"
         "ファイル " +
             path("out") + "/m/B.bmp を作成できません。 No such file or directory \n",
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

// A name that can never be a file name is refused in its turn, before it is
// drawn: under a 1 GiB address-space limit a 50 MB name could not be drawn at all.
TEST_F(Tool, ANameThatCanNeverBeAFileIsRefusedBeforeItIsDrawn) {
    const std::string huge(50'000'000, 'x');
    const std::string out = path("out").toStdString();
    const std::string hugePath = out + "/" + huge + ".bmp";
    struct Row {
        const char* what;
        std::string name;
        std::string warning, shownPath, reason;
    };
    const Row rows[] = {
        {"a 50 MB name", huge,
         "2 行目「" + std::string(100, 'x') + "…" + std::string(40, 'x') +
             "」: ファイル名が長すぎます",
         hugePath.substr(0, 100) + "…" + std::string(36, 'x') + ".bmp", "File name too long"},
        {"a NUL", std::string("a\0b", 3),
         "2 行目「aU+0000b」: ファイル名に使えない NUL 文字があります", out + "/a\\0b.bmp",
         "Invalid argument"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::filesystem::remove_all(dir / "out");
        std::filesystem::create_directory(dir / "out");
        const std::string names = "first\n" + row.name + "\nlater\n";
        writeBytes(dir / "names.txt", std::vector<std::uint8_t>(names.begin(), names.end()));
        QProcess process;
#ifndef __SANITIZE_ADDRESS__ // its shadow memory does not fit under the limit
        process.setChildProcessModifier([] {
            const rlimit limit{rlim_t(1) << 30, rlim_t(1) << 30};
            ::setrlimit(RLIMIT_AS, &limit);
        });
#endif
        process.start(QStringLiteral(PELVARO_BATCH_PATH), args(path("names.txt")));
        process.closeWriteChannel();
        process.waitForFinished(120000);
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 1);
        EXPECT_EQ(QString::fromUtf8(process.readAllStandardError()).toStdString(),
                  "警告: " + row.warning + "\nファイル " + row.shownPath + " を作成できません。 " +
                      row.reason + " \n");
        EXPECT_EQ(outputs(), std::vector<std::string>{"first.bmp"});
    }
}

} // namespace
