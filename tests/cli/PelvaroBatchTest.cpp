/*
 * Runs the pelvaro-batch tool as a child process and checks what a caller sees of it: exit status,
 * the text on its two output streams and the files it leaves. Each test starts from a fixture with
 * a new temporary folder that holds a small picture and an empty output folder, and builds its
 * command line on those paths. Where a table's rows expect different file lists, the output folder
 * is emptied before each run, so that one row's files do not count for the next. Expected picture
 * bytes come from calling batch::runBatch in the test process with the same settings. Messages are
 * mostly compared whole, so a change of wording, spacing or line end in the tool has to be made
 * here too.
 */
#include "batch/Batch.h"
#include "picture/Bmp.h"
#include "support/RunTool.h"
#include "support/TestData.h"

#include "support/QtPrinters.h"
#include <fstream>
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

// Gives each test its own folder, so tests share no files. SetUp must have run before args() is of
// use, since the command line it builds names base.bmp and out.
class Tool : public testing::Test {
protected:
    void SetUp() override {
        picture.palette.clear();
        // Bytes run from 200 to 249 and shift by one from row to row: byte 60 of row 3 is 200 + 63
        // % 50 = 213. Neighbouring rows and columns therefore differ, and a displaced pixel
        // changes the file.
        for (std::uint32_t y = 0; y < picture.height(); ++y)
            for (std::size_t i = 0; i < picture.stride(); ++i)
                picture.row(y)[i] = std::uint8_t(200 + (i + y) % 50);
        std::vector<std::uint8_t> bytes;
        picture::writeBmp(picture, bytes);
        writeBytes(dir / "base.bmp", bytes);
        std::filesystem::create_directory(dir / "out");
    }
    // Only joins the name to the test folder and does not look at the disk, so it also serves for
    // files that are meant to be missing.
    QString path(const std::string& name) const {
        return QString::fromStdString((dir / name).string());
    }
    // The picture's path has to stay the second element, because
    // AHugeFileIsRefusedFromItsFirstBytes replaces arguments[1]. The names argument goes in as
    // given, so it can be a path or "-" for standard input.
    QStringList args(const QString& names, const QStringList& more = {}) const {
        return QStringList{"--image", path("base.bmp"), "--names", names, "--out", path("out")} +
               more;
    }
    // The tests compare this list with expected names written in byte order, so they depend on the
    // order in which entriesOf returns the entries.
    std::vector<std::string> outputs() const { return entriesOf(dir / "out"); }

    TempDir dir;
    // Holds the same pixels as base.bmp. Reference batches take it by pointer as their base, so a
    // test that changed it after SetUp would compare the tool with a different picture.
    picture::Bitmap picture{80, 50, 24};
};

// Each wrong argument is named with the reason, before the usage; the exit status is 2.
TEST_F(Tool, WrongUsageSaysWhichArgumentAndWhy) {
    // A complete set of required options, so that the argument added by a row is the one thing
    // wrong. The test makes none of these files; exit status 2 instead of 1 shows that the
    // arguments are judged before a file is opened.
    const QStringList required = {"--image", "x.bmp", "--names", "n.txt", "--out", "o"};
    struct Row {
        QStringList arguments;
        QString reason;
    };
    // Limits are tried just outside both ends, such as 0 and 257 for 1..256. The 14-digit value
    // does not fit in 32 bits and must be reported as too large, not wrapped into the range. A
    // lone "--image" shows that a missing value is reported ahead of the other options still
    // required, and a second "--out" clashes with the one already in the required set.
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
        {required + QStringList{"--shard", "0/2", "--shard", "1/2"},
         "--shard: given more than once"},
        {required + QStringList{"--format", "png", "--format", "png"},
         "--format: given more than once"},
        {required + QStringList{"--out", "p"}, "--out: given more than once"},
        {required + QStringList{"--bold", "--italic", "--bold"}, "--bold: given more than once"},
        {{"-h", "--help"}, "--help: given more than once"},
        {required + QStringList{"--format", "b\x1B]0;x\x07\n"},
         "--format: bU+001B]0;xU+0007U+000A is not bmp, jpeg, jpg or png"},
        {{"--check"}, "--names is required"},
        {{"--check", "--names", "n.txt", "--manifest", "m.csv"},
         "--manifest: --check writes nothing"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.arguments.join(' ').toStdString());
        const Result result = runTool(row.arguments);
        EXPECT_EQ(result.exitCode, 2);
        // The usage text belongs on standard error here, so that a caller who pipes the output
        // does not take it for a result.
        EXPECT_TRUE(result.out.isEmpty());
        // Compared as a prefix: nothing may come before the reason and one blank line must follow
        // it, while the rest of the usage text is left to the help test.
        EXPECT_TRUE(
            result.err.startsWith("pelvaro-batch: " + row.reason + "\n\nusage: pelvaro-batch"))
            << result.err.toStdString();
    }
}

// Help that was asked for is a result, so it goes to standard output with status 0, unlike the
// same usage text after a wrong argument.
TEST_F(Tool, HelpAndVersionGoToStandardOutput) {
    for (const char* flag : {"--help", "-h"}) {
        SCOPED_TRACE(flag);
        const Result result = runTool({flag});
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_TRUE(result.err.isEmpty());
        EXPECT_TRUE(
            result.out.startsWith("usage: pelvaro-batch --image FILE --names FILE|- --out DIR"));
        // The ranges looked for here are the ones the wrong-usage rows enforce, so a limit changed
        // in the tool has to be changed in its help and in both tests.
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
    // There is no line end after the name; the last line counts as a name without one.
    writeBytes(dir / "names.txt", {'A'});
    struct Row {
        const char* format;
        const char* file;
    };
    // The extension comes from the format and not from its spelling: it is in lower case, and both
    // "Jpg" and "JPEG" give .jpg.
    for (const Row& row :
         {Row{"PNG", "A.png"}, Row{"Jpg", "A.jpg"}, Row{"JPEG", "A.jpg"}, Row{"bMp", "A.bmp"}}) {
        SCOPED_TRACE(row.format);
        // Without this the second row would still find A.png from the first and the list of one
        // file would not match.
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
        test::ToolLaunch launch;
        launch.arguments = args(path("names.txt"));
        launch.environment = {{"QT_QPA_PLATFORM", platform}};
        // Taken out of the child's environment, so that the test means the same on a desktop,
        // where both would be set.
        launch.unset = {"DISPLAY", "WAYLAND_DISPLAY"};
        const Result result = runTool(launch);
        EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
        EXPECT_EQ(outputs(), std::vector<std::string>{"A.bmp"});
    }
}

// Whole files or files sharing blocks with a template: the same bytes.
TEST_F(Tool, WritesWhatTheBatchWrites) {
    // Three lines: "A" ended by CR LF, an empty one, and "B " ended by LF alone. The trailing
    // space is part of the name, as the reference list of names below shows.
    writeBytes(dir / "names.txt", {'A', '\r', '\n', '\r', '\n', 'B', ' ', '\n'});
    for (const auto& [format, clone] :
         {std::pair{"bmp", ""}, std::pair{"jpeg", ""}, std::pair{"png", ""},
          std::pair{"bmp", "--no-clone"}, std::pair{"png", "--no-clone"}}) {
        SCOPED_TRACE(std::string(format) + " " + clone);
        QStringList style{"--format",    format,     "--bold", "--italic", "--underline",
                          "--strikeout", "--height", "21",     "--color",  "ff0080"};
        // Tests the first character, so that a row without an option adds no argument at all
        // instead of an empty one.
        if (*clone)
            style << clone;
        const Result result = runTool(args(path("names.txt"), style));
        EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
        EXPECT_EQ(result.out, "画像を作成しました。\n");

        // The reference is made in this process from the same names and style, without cloning
        // mentioned. Rows with and without --no-clone are held to the same bytes, so sharing
        // blocks may not change what a file contains.
        TempDir reference;
        batch::BatchRequest request;
        request.outFolder = reference.path().string();
        request.base = &picture;
        request.names = {"A", "", "B "};
        // Whatever is neither bmp nor png falls through to JPEG, so a new format in the table
        // needs its own branch here.
        request.format = std::string(format) == "bmp"   ? encode::OutputFormat::Bmp
                         : std::string(format) == "png" ? encode::OutputFormat::Png
                                                        : encode::OutputFormat::Jpeg;
        request.font.bold = request.font.italic = request.font.underline = true;
        request.font.strikeOut = true;
        request.font.pixelHeight = 21;
        // The same colour as the argument "ff0080", taken two digits at a time: red FF, green 00,
        // blue 80.
        request.font.color = {0xFF, 0x00, 0x80};
        ASSERT_EQ(batch::runBatch(request), batch::BatchOutcome::Done);
        for (const std::string& name : reference.entries())
            EXPECT_EQ(readBytes(dir / "out" / name), readBytes(reference / name)) << name;
        // Three names give two files, since the empty line makes none. The count also keeps the
        // loop above from passing with nothing compared when the reference folder is empty.
        EXPECT_EQ(reference.entries().size(), 2u);
    }
}

TEST_F(Tool, ReadsNamesFromStandardInputAndSkipsTheByteOrderMark) {
    // The three leading bytes are the UTF-8 byte order mark. Kept as text, they would become part
    // of the first file's name and "One.bmp" would not be found.
    const Result result = runTool(args("-"), "\xEF\xBB\xBFOne\nTwo");
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    EXPECT_EQ(outputs(), (std::vector<std::string>{"One.bmp", "Two.bmp"}));
}

TEST_F(Tool, FailuresExitWithOneAndTheWindowsText) {
    // The second name needs a subfolder m that does not exist. The third is there to show that the
    // run stops at the failure: only A.bmp is expected, and no C.bmp.
    writeBytes(dir / "names.txt", {'A', '\n', 'm', '/', 'B', '\n', 'C'});
    // Starts like a GIF under a .bmp name, so the content has to decide.
    writeBytes(dir / "bad.bmp", {'G', 'I', 'F', '8', '9', 'a', 0, 0});
    struct Row {
        const char* name;
        QStringList arguments;
        QString err;
        std::vector<std::string> files;
    };
    // The expected texts include the space between the system's reason and the line end. In the
    // last row the warning about the subfolder comes before the error, and the file written ahead
    // of the failing name stays.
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

// A folder argument is used as the bytes given, whatever the locale makes of
// them: "out\xFF" is that folder, not a missing one, nor a folder named with
// U+FFFD (the text a lossy decoding would give).
TEST_F(Tool, TheFolderArgumentIsUsedAsItsBytes) {
    // The byte 0xFF cannot occur in UTF-8, so this path is kept as a std::string; passing it
    // through QString, as path() does, could not be relied on to keep the byte.
    const std::string folder = (dir / "out").string() + "\xFF";
    const std::string lookalike = (dir / "out").string() + "\xEF\xBF\xBD";
    std::filesystem::create_directory(folder);
    // Has to exist as well: if the tool decoded the argument with loss, it would find this folder
    // and succeed, and the check that it stays empty would catch that.
    std::filesystem::create_directory(lookalike);
    writeBytes(dir / "names.txt", {'A'});
    // Arguments reach the tool through a shell, which passes bytes as they are.
    test::ToolLaunch launch;
    launch.program = "/bin/sh";
    // With sh -c, the first word after the script becomes $0 and the others $@, so the script can
    // start the tool with its own arguments. printf turns octal 377 into the single byte 0xFF.
    // Because of exec the tool takes the shell's place, and the exit status is the tool's own.
    launch.programArguments = {"-c", R"sh(exec "$0" "$@" --out "$OUT_PREFIX$(printf '\377')")sh"};
    launch.environment = {{"OUT_PREFIX", (dir / "out").string()}};
    // Written out instead of calling args(), which would add an --out of its own; the script
    // supplies that option, and giving it twice is wrong usage.
    launch.arguments = {"--image", path("base.bmp"), "--names", path("names.txt")};
    const Result result = runTool(launch);
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    EXPECT_EQ(entriesOf(folder), std::vector<std::string>{"A.bmp"});
    EXPECT_EQ(entriesOf(lookalike), std::vector<std::string>{});
}

// No name, folder or argument reaches the terminal with its control
// characters: each is shown as U+XXXX, in every message.
TEST_F(Tool, ControlCharactersAreShownAsCodes) {
    std::filesystem::create_directory(dir / "out\nx");
    // The slash makes everything before it a subfolder that does not exist. The run therefore
    // fails and prints the name twice, once in the warning and once in the path of the error, and
    // both must show the codes.
    writeBytes(dir / "names.txt", {'A', '\x1B', ']', '0', ';', 'T', '\x07', '/', 'b'});
    const Result escaped = runTool(
        {"--image", path("base.bmp"), "--names", path("names.txt"), "--out", path("out\nx")});
    EXPECT_EQ(escaped.exitCode, 1);
    EXPECT_EQ(
        escaped.err.toStdString(),
        "警告: 1 行目「AU+001B]0;TU+0007/b」: サブフォルダに書き込みます / Windows では使えない"
        "文字があります: U+001B U+0007\n"
        "ファイル " +
            path("outU+000Ax").toStdString() +
            "/AU+001B]0;TU+0007/b.bmp を作成できません。 No such file or directory \n");
    // The literal is split because a \x escape takes as many hexadecimal digits as follow:
    // "\x1Bes" would be read as 1BE and not as 1B and the letter e. The file does not exist, which
    // is what brings its name into a message.
    const Result missing = runTool({"--image", path("base.bmp"), "--names",
                                    path("nam\x1B"
                                         "es.txt"),
                                    "--out", path("out")});
    EXPECT_EQ(missing.err, "ファイル " + path("namU+001Bes.txt") +
                               " は開けません。 No such file or directory \n");
}

// Standard output that takes nothing (a full disk) makes a run that wrote
// every file end with 1; the files stay. Descriptors 0 to 2 closed at start
// do not become our files; "--names -" with no standard input cannot be opened.
TEST_F(Tool, StandardStreamsThatAreFullOrClosed) {
    writeBytes(dir / "names.txt", {'A', '\n', 'B', '\n'});
    {
        SCOPED_TRACE("standard output on /dev/full");
        test::ToolLaunch launch;
        launch.arguments = args(path("names.txt"));
        // On Linux a write to /dev/full fails with "No space left on device", so a full disk can
        // be tried without filling one.
        launch.outputFile = "/dev/full";
        const Result result = runTool(launch);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.err, "標準出力に書き込めません。 No space left on device \n");
        EXPECT_EQ(outputs(), (std::vector<std::string>{"A.bmp", "B.bmp"}));
    }
    // A check with something to tell.
    writeBytes(dir / "twice.txt", {'A', '\n', 'A', '\n'});
    // Status 1 has to win over the status the command would otherwise end with: 3 for a check that
    // found the repeated name, 0 for the help.
    for (const char* what : {"--check", "--help"}) {
        SCOPED_TRACE(std::string(what) + " on /dev/full");
        test::ToolLaunch launch;
        // Converted to std::string, since comparing two char pointers would compare addresses and
        // not text.
        launch.arguments = what == std::string("--check")
                               ? QStringList{"--check", "--names", path("twice.txt")}
                               : QStringList{"--help"};
        launch.outputFile = "/dev/full";
        EXPECT_EQ(runTool(launch).exitCode, 1);
    }
    {
        SCOPED_TRACE("0, 1 and 2 closed");
        std::filesystem::remove_all(dir / "out");
        std::filesystem::create_directory(dir / "out");
        test::ToolLaunch launch;
        // The manifest is one more file for the tool to open. A newly opened file gets the lowest
        // free descriptor, so with 0 to 2 closed it could become descriptor 1 or 2 and receive the
        // tool's messages.
        launch.arguments = args(path("names.txt"), {"--manifest", path("files.csv")});
        launch.closed = {0, 1, 2};
        EXPECT_EQ(runTool(launch).exitCode, 0);
        EXPECT_EQ(outputs(), (std::vector<std::string>{"A.bmp", "B.bmp"}));
        TempDir reference;
        batch::BatchRequest request;
        request.outFolder = reference.path().string();
        request.base = &picture;
        request.names = {"A", "B"};
        ASSERT_EQ(batch::runBatch(request), batch::BatchOutcome::Done);
        for (const char* name : {"A.bmp", "B.bmp"})
            EXPECT_EQ(readBytes(dir / "out" / name), readBytes(reference / name)) << name;
        const std::vector<std::uint8_t> manifest = readBytes(dir / "files.csv");
        // One heading line and one line for each of the two files. A message that strayed into the
        // manifest would add to the count.
        EXPECT_EQ(std::count(manifest.begin(), manifest.end(), '\n'), 3);
    }
    // Both ways of reading the names, the check and the real run, must report the closed input as
    // an error and not take it for an empty list.
    for (const bool check : {false, true}) {
        SCOPED_TRACE(check ? "--check --names - with 0 closed" : "--names - with 0 closed");
        test::ToolLaunch launch;
        launch.arguments = check ? QStringList{"--check", "--names", "-"} : args("-");
        launch.closed = {0};
        const Result result = runTool(launch);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.err, "ファイル - は開けません。 Bad file descriptor \n");
    }
}

// Descriptors 1 and 2 closed at start are /dev/null while the tool runs, so a
// message never lands in a file the tool opened. Looked at while the tool
// waits for its names on standard input.
TEST_F(Tool, ClosedStandardOutputAndErrorBecomeDevNull) {
    // Standard input is left open in each row, since the tool has to be waiting on it while its
    // descriptors are looked at.
    const std::vector<std::vector<int>> rows = {{2}, {1}, {1, 2}};
    for (const std::vector<int>& closed : rows) {
        SCOPED_TRACE(testing::PrintToString(closed) + " closed");
        std::filesystem::remove_all(dir / "out");
        std::filesystem::create_directory(dir / "out");
        test::ToolLaunch launch;
        launch.arguments = args("-");
        launch.silentInput = true;
        launch.closed = closed;
        test::ToolProcess tool(launch);
        ASSERT_GT(tool.pid(), 0) << tool.whyNot();
        const std::string proc = "/proc/" + std::to_string(tool.tool());
        // The order matters: only when the tool is reading has it finished setting up its
        // descriptors. Looking into /proc right after the start could show them as they were
        // before.
        ASSERT_TRUE(tool.awaitReading()) << "the tool never read its standard input";
        for (const int fd : {1, 2}) {
            // With an error code, a descriptor that is still closed gives an empty target and a
            // failed expectation with the reason, where the throwing form would end the test.
            std::error_code error;
            const std::filesystem::path target =
                std::filesystem::read_symlink(proc + "/fd/" + std::to_string(fd), error);
            const bool wasClosed = std::find(closed.begin(), closed.end(), fd) != closed.end();
            if (wasClosed)
                EXPECT_EQ(target, "/dev/null") << "descriptor " << fd << ": " << error.message();
            else
                EXPECT_TRUE(target.string().starts_with("pipe:")) << "descriptor " << fd;
        }
        // The tool sits in its read until the names come, so they must be given before finish()
        // can see it end.
        tool.giveInput("A\nB\n");
        EXPECT_EQ(tool.finish().exitCode, 0);
        EXPECT_EQ(outputs(), (std::vector<std::string>{"A.bmp", "B.bmp"}));
    }
}

// As PID 1 of a PID namespace, a signal that comes while the names are awaited
// on a silent pipe ends the tool with 128 + the signal, and nothing is written.
TEST_F(Tool, AsPidOneASignalWhileWaitingForNamesEndsIt) {
    test::ToolLaunch launch;
    launch.arguments = args("-");
    launch.silentInput = true;
    // The kernel does not carry out the default action of SIGTERM for PID 1 of a namespace, so the
    // tool ends here only if it deals with the signal itself.
    launch.pidOne = true;
    test::ToolProcess tool(launch);
    if (tool.pid() < 0)
        GTEST_SKIP() << "cannot make a PID namespace here: " << tool.whyNot();
    // Let it get to the read of standard input, where it waits for more names.
    ASSERT_TRUE(tool.awaitReading()) << "the tool never read its standard input";
    ::kill(tool.tool(), SIGTERM);
    // Names that come after the signal must not be written.
    tool.giveInput("A\n");
    const Result result = tool.finish();
    // 128 + 15, the number of SIGTERM: a process that exits this way reports the signal through
    // its status, as a shell would.
    EXPECT_EQ(result.exitCode, 143);
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(outputs().empty());
}

// A 3 GB picture file of nothing (sparse) is refused from its first bytes, and
// a bitmap whose header claims more rows than the file holds from its header:
// under a 512 MiB address-space limit, reading the whole file could not be done.
TEST_F(Tool, AHugeFileIsRefusedFromItsFirstBytes) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "its shadow memory does not fit under the limit";
#endif
    writeBytes(dir / "names.txt", {'A', '\n'});
    // A 24-bit header that claims 100000 x 100000 pixels: 30 GB of rows.
    std::vector<std::uint8_t> claim;
    picture::writeBmp(picture::Bitmap(4, 4, 24), claim);
    // Offsets 18 and 22 are the width and height in a BMP header, four bytes each with the lowest
    // first. 100000 is 0x186A0, so the loop stores A0 86 01 00 in both. The rest stays the valid
    // header of a 4 x 4 picture, so only the claimed size is wrong.
    for (const std::size_t field : {18, 22})
        for (int i = 0; i < 4; ++i)
            claim[field + i] = std::uint8_t(100000 >> (8 * i));
    struct Row {
        const char* file;
        std::vector<std::uint8_t> start;
        QString err;
    };
    const Row rows[] = {
        {"huge.bmp", {}, "ビットマップイメージが不正です.\n"},
        {"huge.jpg", {}, "JPEG エラー #53.\n"},
        {"huge.png", {}, "PNG 画像が不正です: PNG の署名がありません.\n"},
        {"claims-more-rows.bmp", claim, "ストリームからの読み取りエラー.\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        writeBytes(dir / row.file, row.start);
        // Growing the file adds zeros without writing them, so the 3 GB take next to no disk space
        // where the file system supports holes. The cast comes before the shift because 3 << 30
        // does not fit in a 32-bit int.
        std::filesystem::resize_file(dir / row.file, std::uintmax_t(3) << 30);
        test::ToolLaunch launch;
        launch.arguments = args(path("names.txt"));
        // Puts the file of this row in place of base.bmp, the value after "--image" in args().
        launch.arguments[1] = path(row.file);
        launch.addressSpaceLimit = rlim_t(512) << 20;
        const Result result = runTool(launch);
        std::filesystem::remove(dir / row.file);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.err, row.err);
        EXPECT_TRUE(outputs().empty());
    }
}

TEST_F(Tool, RefusesNamesThatAreNotUtf8BeforeWritingAnything) {
    struct Row {
        const char* name;
        QByteArray bytes;
        QStringList more; // the encoding asked for, if any
        QString err;
    };
    // With the encoding named, the tool does not go on to try CP932, and the message is about
    // UTF-8 alone.
    const QStringList utf8 = {"--names-encoding", "utf-8"};
    const auto notIn = [](int line, const char* encoding) {
        return QStringLiteral("名前リスト - の %1 行目は %2 ではありません。\n")
            .arg(line)
            .arg(QString::fromUtf8(encoding));
    };
    const Row rows[] = {
        {"Latin-1 byte, not CP932 either",
         "A\nB\nCaf\xE9\n",
         {},
         "名前リスト - は UTF-8 でも CP932 (Shift_JIS) でもありません"
         "（UTF-8 としては 3 行目、CP932 としては 3 行目が読めません）。\n"},
        // 山田 in UTF-8, then one Latin-1 byte: a UTF-8 file with a fault, not CP932.
        {"UTF-8 with one stray byte",
         "\xE5\xB1\xB1\xE7\x94\xB0\nAlice\nRen\xE9"
         "e\n",
         {},
         "名前リスト - の 3 行目は UTF-8 ではありません。ほかの行が UTF-8 なので、"
         "CP932 (Shift_JIS) としては読みませんでした。\n"},
        {"overlong encoding", "\xC0\xAF", utf8, notIn(1, "UTF-8")},
        {"encoded surrogate", "A\r\n\xED\xA0\x80", utf8, notIn(2, "UTF-8")},
        {"cut-off sequence", "A\rB\r\xE6\x97", utf8, notIn(3, "UTF-8")},
        {"explicit CP932, not CP932",
         "A\n\x81",
         {"--names-encoding", "CP932"},
         notIn(2, "CP932 (Shift_JIS)")},
        {"UTF-16, odd byte count",
         QByteArray("\xFF\xFE"
                    "A\0\n\0B",
                    7),
         {},
         "名前リスト - の 2 行目は UTF-16 ではありません（バイト数が奇数です）。\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Result result = runTool(args("-", row.more), row.bytes);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.err, row.err);
        // Several rows begin with lines that are in order, yet no file may appear for them: the
        // whole list has to be decoded before the first picture is written.
        EXPECT_TRUE(outputs().empty());
    }
}

// Excel's 「Unicode テキスト」: UTF-16 LE after its byte-order mark, CRLF; and the same BE.
TEST_F(Tool, ReadsUtf16NamesAfterTheirByteOrderMark) {
    const QString text = QStringLiteral("山田太郎\r\n\r\n表示\r\n");
    QByteArray le("\xFF\xFE");
    QByteArray be("\xFE\xFF");
    // Splits each 16-bit unit into two bytes. 山 is U+5C71, so it is stored as 71 5C in the first
    // list and as 5C 71 in the second.
    for (const QChar c : text) {
        le.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
        be.append(char(c.unicode() >> 8)).append(char(c.unicode() & 0xFF));
    }
    for (const QByteArray& bytes : {le, be}) {
        SCOPED_TRACE(bytes.left(2).toHex().toStdString());
        std::filesystem::remove_all(dir / "out");
        std::filesystem::create_directory(dir / "out");
        const Result result = runTool(args("-", {}), bytes);
        EXPECT_EQ(result.exitCode, 0);
        // The byte order mark settles the encoding, so there is no warning as there is when CP932
        // has to be inferred.
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(outputs(), (std::vector<std::string>{"山田太郎.bmp", "表示.bmp"}));
    }
}

// 山田太郎 and 表示 as CP932, as Excel and Notepad save them on Japanese Windows.
TEST_F(Tool, ReadsCp932NamesWithAWarningOrAsAsked) {
    // The second byte of 表 is 5C, a backslash in ASCII. The name comes out right only if the bytes
    // are decoded in pairs before anything looks for special characters.
    const QByteArray cp932("\x8E\x52\x93\x63\x91\xBE\x98\x59\r\n\x95\x5C\x8E\xA6\r\n");
    const QString note =
        "警告: 名前リスト - は UTF-8 ではないので、CP932 (Shift_JIS) として読みました。\n";
    struct Row {
        const char* name;
        QStringList more;
        int exitCode;
        QString err;
        std::vector<std::string> files;
    };
    const std::vector<std::string> written = {"山田太郎.bmp", "表示.bmp"};
    const Row rows[] = {
        {"not UTF-8 but CP932: read as CP932, said once", {}, 0, note, written},
        {"asked for CP932: no warning", {"--names-encoding", "cp932"}, 0, "", written},
        {"asked for UTF-8: refused",
         {"--names-encoding", "utf-8"},
         1,
         "名前リスト - の 1 行目は UTF-8 ではありません。\n",
         {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove_all(dir / "out");
        std::filesystem::create_directory(dir / "out");
        const Result result = runTool(args("-", row.more), cp932);
        EXPECT_EQ(result.exitCode, row.exitCode);
        EXPECT_EQ(result.err, row.err);
        EXPECT_EQ(outputs(), row.files);
    }
}

TEST_F(Tool, AnUnknownNamesEncodingIsWrongUsage) {
    // The name list itself is good, so status 2 and the empty folder come from the option's value
    // alone.
    const Result result = runTool(args("-", {"--names-encoding", "sjis"}), "A\n");
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_TRUE(
        result.err.startsWith("pelvaro-batch: --names-encoding: sjis is not utf-8 or cp932\n"))
        << result.err.toStdString();
    EXPECT_TRUE(outputs().empty());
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
    // Long texts are shown by their first 100 and last 40 characters with an ellipsis between. For
    // the path those last 40 are 36 x and ".bmp". The NUL appears as U+0000 in the warning but as
    // a backslash and a zero in the path. Its string is given a length of 3, since it would
    // otherwise end after the a.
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
        // The bad name stands between two good ones. "first" must be written and "later" must not,
        // which shows that the name is refused when its turn comes and that the run ends there.
        const std::string names = "first\n" + row.name + "\nlater\n";
        writeBytes(dir / "names.txt", std::vector<std::uint8_t>(names.begin(), names.end()));
        test::ToolLaunch launch;
        launch.arguments = args(path("names.txt"));
#ifndef __SANITIZE_ADDRESS__ // its shadow memory does not fit under the limit
        launch.addressSpaceLimit = rlim_t(1) << 30;
#endif
        const Result result = runTool(launch);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.err.toStdString(), "警告: " + row.warning + "\nファイル " + row.shownPath +
                                                " を作成できません。 " + row.reason + " \n");
        EXPECT_EQ(outputs(), std::vector<std::string>{"first.bmp"});
    }
}

} // namespace
