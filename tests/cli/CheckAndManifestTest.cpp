// pelvaro-batch's look over the names (--check, and the warnings before a run),
// its manifest of the files written, and its warning for a picture cut short.
#include "batch/Batch.h"
#include "picture/Bmp.h"
#include "picture/Jpeg.h"
#include "support/QtPrinters.h"
#include "support/RunTool.h"
#include "support/TestData.h"

#include <QCryptographicHash>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace pelvaro;
using pelvaro::test::readBytes;
using pelvaro::test::runTool;
using pelvaro::test::TempDir;
using pelvaro::test::ToolResult;
using pelvaro::test::writeBytes;

namespace {

// Fixture that sets up a temporary folder with a picture, an empty output folder and helpers for
// the names list and command line. GoogleTest builds a new object for each test, so tests share no
// files, but table rows inside one test do share the folder. Such loops therefore call freshOut()
// and writeNames() again before a run that depends on them. The aliases Check, Warnings, Manifest
// and CutShort are this same class under other names, so a change here reaches all four groups of
// tests.
class ToolRun : public testing::Test {
protected:
    void SetUp() override {
        // The pattern varies along the row and from row to row, and the remainder keeps it within
        // 180 to 249, so the sum fits a byte. For example, byte 30 of row 5 is 180 + (90 + 5) % 70
        // = 205.
        for (std::uint32_t y = 0; y < base.height(); ++y)
            for (std::size_t i = 0; i < base.stride(); ++i)
                base.row(y)[i] = std::uint8_t(180 + (i * 3 + y) % 70);
        std::vector<std::uint8_t> bytes;
        // The same bitmap goes to the tool as base.bmp and stays in memory, so a test can hand it
        // straight to the batch code and compare the two results byte for byte.
        picture::writeBmp(base, bytes);
        writeBytes(dir / "base.bmp", bytes);
        freshOut();
    }
    // Empties the output folder by deleting and recreating it, so files of an earlier table row
    // cannot satisfy or spoil the checks of the next. remove_all deletes symbolic links themselves
    // and not what they point at, so folders linked from here keep their contents.
    void freshOut() {
        std::filesystem::remove_all(dir / "out");
        std::filesystem::create_directory(dir / "out");
    }
    // Gives the absolute or relative form that the temporary folder itself has, joined with the
    // name and not normalised. Parts such as ".." or "./" reach the tool as written, which the
    // rows about paths taken another way depend on.
    QString path(const std::string& name) const {
        return QString::fromStdString((dir / name).string());
    }
    std::string out() const { return (dir / "out").string(); }
    // Writes the bytes unchanged, with no added newline or encoding step, and replaces the list of
    // an earlier row. Line numbers expected in messages count from 1 in exactly this text.
    void writeNames(const std::string& text) {
        writeBytes(dir / "names.txt", std::vector<std::uint8_t>(text.begin(), text.end()));
    }
    // The usual run; an option of `more` that the usual run has replaces it.
    QStringList runArgs(const QStringList& more = {}) const {
        // Options sit at even positions and their values at odd ones. Both loops below rely on
        // this pairing, so a flag without a value cannot be added to this list.
        QStringList arguments{"--image",         path("base.bmp"), "--names",
                              path("names.txt"), "--out",          path("out")};
        // Puts the value from `more` in the usual option's place. An option that is repeated here
        // must be followed by its value, since the element after it is read without a check.
        for (qsizetype i = 0; i < arguments.size(); i += 2)
            if (const qsizetype at = more.indexOf(arguments[i]); at >= 0)
                arguments[i + 1] = more[at + 1];
        // This copy is taken after the replacement and stays fixed while `arguments` grows, so
        // positions found in it still tell options from values.
        const QStringList usual = arguments;
        for (qsizetype i = 0; i < more.size(); ++i) {
            // indexOf gives -1 for an option the usual run lacks, and -1 % 2 is -1 in C++, not 0,
            // so such an option is appended. With {"--names", "-", "--manifest", "x"}, "--names"
            // is found at index 2 and skipped together with "-", while "--manifest" and "x" are
            // added.
            if (more[i].startsWith("--") && usual.indexOf(more[i]) % 2 == 0)
                ++i; // replaced above, with its value
            else
                arguments << more[i];
        }
        return arguments;
    }
    // Lists folders and links as well as files, as paths relative to the output folder such as
    // "sub/lnk". The iterator does not follow directory links by default, so a link counts as one
    // entry and a link back to the folder itself causes no endless walk.
    std::vector<std::string> outputs() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir / "out"))
            names.push_back(entry.path().lexically_relative(dir / "out").string());
        // Directory order is unspecified, so sorting is what makes the result comparable. Expected
        // lists must be in the same byte order, where "B.bmp" comes before "a.bmp".
        std::sort(names.begin(), names.end());
        return names;
    }

    // Declared before the bitmap and owned by the fixture, so the folder lasts until the end of
    // the test, including its checks after the last run.
    TempDir dir;
    picture::Bitmap base{80, 50, 24};
};

// ---- --check -------------------------------------------------------------------

using Check = ToolRun;

// The report on standard output, one line per line with findings; exit 0 when
// there is none and 3 when there is; nothing is written, the picture and the
// folder are not read.
TEST_F(Check, ReportsEachLineWithFindingsAndWritesNothing) {
    const std::string listWithFindings = "Alice\n\nBob\nalice\nBob\na:b\nsub/x\n";
    std::string emoji12;
    // Each round adds one character of four UTF-8 bytes, which takes two UTF-16 units in a
    // QString. With 500 letters that makes 512 characters but 524 units, so a limit counted in
    // units would shorten the name and fail the last row.
    for (int i = 0; i < 12; ++i)
        emoji12 += "\xF0\x9F\x98\x80";
    struct Row {
        const char* what;
        std::string names;
        QStringList more;
        int exitCode;
        QString report;
    };
    const Row rows[] = {
        {"a clean list", "Alice\n\nBob\n山田\n", {}, 0, ""},
        {"a list with findings",
         listWithFindings,
         {},
         3,
         "4 行目「alice」: 大文字小文字だけが 1 行目と違います（区別しないドライブでは同じファイル"
         "になります）\n"
         "5 行目「Bob」: 重複: 3 行目と同じファイルに上書きします\n"
         "6 行目「a:b」: Windows では使えない文字があります: 「:」\n"
         "7 行目「sub/x」: サブフォルダに書き込みます\n"},
        {"a shard tells its own lines, checked against the whole list",
         listWithFindings,
         {"--shard", "1/2"},
         3,
         "5 行目「Bob」: 重複: 3 行目と同じファイルに上書きします\n"
         "7 行目「sub/x」: サブフォルダに書き込みます\n"},
        {"a shard whose lines have none", "A\nB\nA\n", {"--shard", "1/2"}, 0, ""},
        {"a character no face draws",
         "x\uE000y\n",
         {},
         3,
         "1 行目「x\uE000y」: 描けない文字があります: U+E000\n"},
        {"a very long name is shown by its ends",
         std::string(300, 'a') + std::string(300, 'b'),
         {"--format", "png"},
         3,
         "1 行目「" + QString(100, 'a') + "…" + QString(40, 'b') + "」: ファイル名が長すぎます\n"},
        {"512 characters, some outside the BMP, are shown whole",
         std::string(500, 'a') + emoji12,
         {},
         3,
         "1 行目「" + QString(500, 'a') + QString::fromStdString(emoji12) +
             "」: ファイル名が長すぎます\n"},
    };
    for (const Row& row : rows) {
        // Running each row a second time with paths that do not exist proves that --check ignores
        // them: the exit status, report and empty standard error must be identical.
        for (const bool withPictureAndFolder : {false, true}) {
            SCOPED_TRACE(std::string(row.what) +
                         (withPictureAndFolder ? ", with a missing picture and folder" : ""));
            writeNames(row.names);
            QStringList arguments{"--check", "--names", path("names.txt")};
            if (withPictureAndFolder)
                arguments += {"--image", path("missing.bmp"), "--out", path("out/none")};
            const ToolResult result = runTool(arguments + row.more);
            EXPECT_EQ(result.exitCode, row.exitCode) << result.err.toStdString();
            EXPECT_EQ(result.out, row.report);
            EXPECT_EQ(result.err, "");
            // The output folder exists and is empty throughout, so one stray file written by
            // --check would show here.
            EXPECT_TRUE(outputs().empty());
        }
    }
}

TEST_F(Check, ANamesListThatCannotBeReadEndsWithOne) {
    struct Row {
        const char* what;
        QString names;
        QByteArray input;
        QString err;
    };
    const Row rows[] = {
        {"a missing file",
         path("none.txt"),
         {},
         "ファイル " + path("none.txt") + " は開けません。 No such file or directory \n"},
        {"neither UTF-8 nor CP932", "-", "A\nCaf\xE9\n",
         "名前リスト - は UTF-8 でも CP932 (Shift_JIS) でもありません"
         "（UTF-8 としては 2 行目、CP932 としては 2 行目が読めません）。\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The name "-" stands for standard input, which receives the row's bytes. The first row
        // passes empty input, as its list is named by path.
        const ToolResult result = runTool({"--check", "--names", row.names}, row.input);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, row.err);
    }
}

// ---- warnings before a run ----------------------------------------------------------

using Warnings = ToolRun;

// The findings come first on standard error; the files, the messages after them
// and the exit status are those of a run without them.
TEST_F(Warnings, ComeBeforeTheRunAndChangeNothingElse) {
    std::string sixtyTimes;
    for (int i = 0; i < 60; ++i)
        sixtyTimes += "X\n";
    QString fiftyWarnings;
    for (int line = 2; line <= 51; ++line)
        fiftyWarnings +=
            QStringLiteral("警告: %1 行目「X」: 重複: 1 行目と同じファイルに上書きします\n")
                .arg(line);
    struct Row {
        const char* what;
        std::string names;
        QStringList writtenNames; // what the same run in the batch itself is given
        int exitCode;
        QString out, err;
        std::vector<std::string> files;
        // Whether the batch alone can write the same files: not where a name
        // leaves the folder and comes back.
        bool compared = true;
    };
    const Row rows[] = {
        {"a run that completes",
         "A\nB\na\nB\n",
         {"A", "B", "a", "B"},
         0,
         "画像を作成しました。\n",
         "警告: 3 行目「a」: 大文字小文字だけが 1 "
         "行目と違います（区別しないドライブでは同じファイル"
         "になります）\n"
         "警告: 4 行目「B」: 重複: 2 行目と同じファイルに上書きします\n",
         {"A.bmp", "B.bmp", "a.bmp"}},
        {"a run that fails",
         "A\nsub/B\nC\n",
         {"A"},
         1,
         "",
         "警告: 2 行目「sub/B」: サブフォルダに書き込みます\n"
         "ファイル " +
             path("out") + "/sub/B.bmp を作成できません。 No such file or directory \n",
         {"A.bmp"}},
        {"one file by a way only the file system tells",
         "A\n../out/A\n",
         {"A"},
         0,
         "画像を作成しました。\n",
         "警告: 2 行目「../out/A」: 重複: 1 行目と同じファイルに上書きします / "
         "出力先フォルダの外に書き込みます\n",
         {"A.bmp"},
         false},
        {"a name through a link is no other line's file, and stops the run",
         "A\nlnk/../A\nB\n",
         {"A"},
         1,
         "",
         "警告: 2 行目「lnk/../A」: " + path("out") +
             "/lnk はシンボリックリンクです\n"
             "ファイル " +
             path("out") + "/lnk/../A.bmp を作成できません。 " + path("out") +
             "/lnk はシンボリックリンクです。 \n",
         {"A.bmp"}},
        {"more than fifty lines are counted",
         sixtyTimes,
         {"X"},
         0,
         "画像を作成しました。\n",
         fiftyWarnings + "警告: … ほか 9 行\n",
         {"X.bmp"}},
        {"a clean list warns of nothing",
         "A\n\nB\n",
         {"A", "B"},
         0,
         "画像を作成しました。\n",
         "",
         {"A.bmp", "B.bmp"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The order matters: the output folder must be recreated before the link is put into it.
        // "elsewhere" survives from row to row, and create_directory accepts a folder that already
        // exists.
        freshOut();
        std::filesystem::create_directory(dir / "elsewhere");
        std::filesystem::create_directory_symlink(dir / "elsewhere", dir / "out" / "lnk");
        writeNames(row.names);
        const ToolResult result = runTool(runArgs());
        EXPECT_EQ(result.exitCode, row.exitCode);
        EXPECT_EQ(result.out, row.out);
        EXPECT_EQ(result.err, row.err);
        std::vector<std::string> files = row.files;
        // The link is there in every row but is left out of the table. upper_bound finds its
        // sorted place, which requires the row's files to be sorted already. For {"A.bmp",
        // "B.bmp", "a.bmp"} it goes last.
        if (std::find(files.begin(), files.end(), "lnk") == files.end())
            files.insert(std::upper_bound(files.begin(), files.end(), "lnk"), "lnk");
        EXPECT_EQ(outputs(), files);
        // Nothing may be written through the link, whatever the row, so its target must still be
        // empty.
        EXPECT_EQ(test::entriesOf(dir / "elsewhere"), std::vector<std::string>{});
        // Deletes the link and not its target, leaving just the picture files in the output
        // folder.
        std::filesystem::remove(dir / "out" / "lnk");
        if (!row.compared)
            continue;

        // Repeats the work through the batch code directly, without the names check or the command
        // line. Equal file lists and equal bytes show that the warnings do not alter what is
        // written.
        TempDir reference;
        batch::BatchRequest request;
        request.outFolder = reference.path().string();
        request.base = &base;
        request.names = row.writtenNames;
        ASSERT_EQ(batch::runBatch(request), batch::BatchOutcome::Done);
        EXPECT_EQ(reference.entries(), row.files);
        for (const std::string& name : reference.entries())
            EXPECT_EQ(readBytes(dir / "out" / name), readBytes(reference / name)) << name;
    }
}

// ---- the manifest ------------------------------------------------------------------

using Manifest = ToolRun;

// One row per file written, checked against the file on disk: its line in the
// list (empty lines counted), the name and path as CSV fields, the size and the
// SHA-256. A later duplicate keeps only its own row.
TEST_F(Manifest, ListsTheFilesOnDisk) {
    // One expected manifest row. `nameField` and `pathField` are already in CSV form, with quotes
    // added and doubled, while `file` is the real name on disk relative to the output folder.
    struct File {
        int line;
        std::string nameField, file, pathField;
    };
    const std::string folder = out();
    // For names that need no CSV quoting. It captures `folder` by reference, so it can be used
    // only while that string lives.
    const auto plain = [&](int line, const std::string& name) {
        return File{line, name, name + ".bmp", folder + "/" + name + ".bmp"};
    };
    struct Row {
        const char* what;
        std::string names;
        QStringList more;
        int exitCode;
        std::vector<File> files;
        std::string link = {}; // a link in the output folder to the folder itself
    };
    const Row rows[] = {
        {"a completed run",
         "A\n\n\"q\",c\nA\n\nB\n",
         {},
         0,
         {{3, "\"\"\"q\"\",c\"", "\"q\",c.bmp", "\"" + folder + "/\"\"q\"\",c.bmp\""},
          plain(4, "A"),
          plain(6, "B")}},
        {"a run that fails midway",
         "A\n\nB\nmissing/C\nD\n",
         {},
         1,
         {plain(1, "A"), plain(3, "B")}},
        {"a shard", "A\nB\n\nC\nD\n", {"--shard", "1/2"}, 0, {plain(2, "B"), plain(5, "D")}},
        {"a shard leaves a file to its last line, in another shard",
         "A\nB\nC\n./A\n",
         {"--shard", "0/2"},
         0,
         {plain(3, "C")}},
        {"a run with nothing to write", "\n\n", {}, 0, {}},
        {"a run that never starts", "A\n", {"--out", path("none")}, 1, {}},
        {"a name that climbs out of the folder and back in",
         "A\n../out/A\n",
         {},
         0,
         {{2, "../out/A", "A.bmp", folder + "/../out/A.bmp"}}},
        {"a link to the folder itself stops the run at its name",
         "A\nlnk/A\n",
         {},
         1,
         {plain(1, "A")},
         "lnk"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        freshOut();
        // The target "." is resolved from the folder that holds the link, so out/lnk leads to out
        // itself. Following it would make lnk/A overwrite A.bmp, and the row expects the run to
        // stop instead.
        if (!row.link.empty())
            std::filesystem::create_directory_symlink(".", dir / "out" / row.link);
        writeNames(row.names);
        // The manifest lies beside the output folder, not inside it, so it does not appear in
        // outputs(). It stays there between rows, and the exact comparison below also shows that
        // old contents are replaced.
        const ToolResult result =
            runTool(runArgs(row.more + QStringList{"--manifest", path("files.csv")}));
        EXPECT_EQ(result.exitCode, row.exitCode) << result.err.toStdString();

        std::string expected = "line,name,path,bytes,sha256\n";
        std::vector<std::string> files;
        for (const File& file : row.files) {
            // Size and hash are computed from the file on disk after the run, so the test needs no
            // stored hashes and a manifest row that describes different bytes fails.
            const std::vector<std::uint8_t> bytes = readBytes(dir / "out" / file.file);
            const QByteArray sha256 = QCryptographicHash::hash(
                QByteArrayView(bytes.data(), qsizetype(bytes.size())), QCryptographicHash::Sha256);
            expected += std::to_string(file.line) + "," + file.nameField + "," + file.pathField +
                        "," + std::to_string(bytes.size()) + "," + sha256.toHex().toStdString() +
                        "\n";
            files.push_back(file.file);
        }
        // outputs() reports the link as an entry too, so it must be in the expected list, although
        // it has no manifest row.
        if (!row.link.empty())
            files.push_back(row.link);
        std::sort(files.begin(), files.end());
        EXPECT_EQ(outputs(), files);
        const std::vector<std::uint8_t> manifest = readBytes(dir / "files.csv");
        // Compares the whole text, so the order of rows, which follows the line numbers, and the
        // newline at the end matter as well as the fields.
        EXPECT_EQ(std::string(manifest.begin(), manifest.end()), expected);
    }
}

// A manifest path that would destroy something, or could not be written at the
// end, ends the run with 2 before any picture is written, and leaves what is
// there as it was. A symbolic link is judged by what it points at. The rows
// that pass show the other side of each rule.
TEST_F(Manifest, ThatWouldDestroySomethingIsRefusedBeforeAnyPicture) {
    // These objects are made once and shared by the rows, outside the folder that freshOut()
    // empties. The checks after the loop can therefore tell whether any refused run replaced one.
    const std::filesystem::path made = dir / "made";
    std::filesystem::create_directory(made);
    // Creating a device node needs privileges an ordinary user lacks, so the flag guards its
    // creation, its row and its final check.
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::mknod((made / "node").c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0);
    }
    ASSERT_EQ(::mkfifo((made / "fifo").c_str(), 0666), 0);
    std::filesystem::create_directory(made / "folder");
    // The link is resolved by the process that opens it, so within the tool it leads to the tool's
    // own standard output and not to the test's.
    std::filesystem::create_symlink("/proc/self/fd/1", made / "to-standard-output");
    std::filesystem::create_symlink(dir / "base.bmp", made / "to-picture");
    // The target does not exist, which makes this the link that may be given as a manifest: there
    // is nothing behind it to lose.
    std::filesystem::create_symlink(dir / "nowhere.csv", made / "to-nothing");
    std::filesystem::create_symlink(dir / "names.txt", made / "to-names");
    writeBytes(dir / "other-names.txt", {'A', '\n'});
    std::filesystem::create_directory(dir / "out" / "sub");

    struct Row {
        const char* what;
        std::string names;
        QString manifest;
        QStringList more;
        QString reason;         // after "--manifest: "; empty when the run goes ahead
        std::string input = {}; // the file given as standard input, in the test's folder
    };
    const QString m = path("made");
    const Row rows[] = {
        {"a device node", "A\n", m + "/node", {}, m + "/node is not a regular file"},
        {"a FIFO", "A\n", m + "/fifo", {}, m + "/fifo is not a regular file"},
        {"a folder", "A\n", m + "/folder", {}, m + "/folder is not a regular file"},
        {"a link to standard output (a pipe)",
         "A\n",
         m + "/to-standard-output",
         {},
         m + "/to-standard-output is not a regular file"},
        {"the picture",
         "A\n",
         path("base.bmp"),
         {},
         path("base.bmp") + " is the picture (--image)"},
        {"a link to the picture",
         "A\n",
         m + "/to-picture",
         {},
         m + "/to-picture is the picture (--image)"},
        {"the names list",
         "A\n",
         path("names.txt"),
         {},
         path("names.txt") + " is the names list (--names)"},
        {"the names list given as standard input",
         "A\n",
         path("names.txt"),
         {"--names", "-"},
         path("names.txt") + " is the names list (--names)",
         "names.txt"},
        {"a link to the names list given as standard input",
         "A\n",
         m + "/to-names",
         {"--names", "-"},
         m + "/to-names is the names list (--names)",
         "names.txt"},
        {"an output file",
         "A\nB\n",
         path("out/A.bmp"),
         {},
         path("out/A.bmp") + " is the file of line 1"},
        {"an output file by another way",
         "A\nB\n",
         path("out/sub/.././B.bmp"),
         {},
         path("out/sub/.././B.bmp") + " is the file of line 2"},
        {"an output file of a name with ./ and ..",
         "A\nsub/../C\n",
         path("out/C.bmp"),
         {},
         path("out/C.bmp") + " is the file of line 2"},
        {"an output file in another format",
         "A\n",
         path("out/A.png"),
         {"--format", "png"},
         path("out/A.png") + " is the file of line 1"},
        {"a missing folder",
         "A\n",
         path("none/files.csv"),
         {},
         "the folder " + path("none") + "/ of " + path("none/files.csv") + " does not exist"},
        {"a new file", "A\n", path("files.csv"), {}, ""},
        {"a link to nothing", "A\n", m + "/to-nothing", {}, ""},
        {"next to the outputs, not one of them", "A\n", path("out/A.csv"), {}, ""},
        {"an output of the same name in another format", "A\n", path("out/A.png"), {}, ""},
        {"the names list's file while standard input is another file",
         "A\n",
         path("names.txt"),
         {"--names", "-"},
         "",
         "other-names.txt"},
        {"the file of a name in another shard",
         "A\nB\n",
         path("out/B.bmp"),
         {"--shard", "0/2"},
         path("out/B.bmp") + " is the file of line 2"},
        {"the file of a name in another shard, by another way",
         "A\nB\n",
         path("out/sub/../A.bmp"),
         {"--shard", "1/2"},
         path("out/sub/../A.bmp") + " is the file of line 1"},
        {"next to the files of every shard", "A\nB\n", path("out/C.bmp"), {"--shard", "1/2"}, ""},
    };
    const std::vector<std::uint8_t> picture = readBytes(dir / "base.bmp");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        if (!root && QString(row.what) == "a device node")
            continue; // only root makes device nodes
        freshOut();
        // Paths such as out/sub/../A.bmp resolve only while "sub" exists, so it is recreated after
        // freshOut() has deleted it.
        std::filesystem::create_directory(dir / "out" / "sub");
        writeNames(row.names);
        // Taken for each row because the list is rewritten each time, and compared again after a
        // refused run.
        const std::vector<std::uint8_t> names = readBytes(dir / "names.txt");
        test::ToolLaunch launch;
        launch.arguments = runArgs(row.more + QStringList{"--manifest", row.manifest});
        // Rows with --names - get a real file as standard input, so the tool can recognise that
        // the manifest path leads to that same file, even through a link.
        if (!row.input.empty())
            launch.inputFile = (dir / row.input).string();
        const ToolResult result = runTool(launch);
        const std::string manifest = row.manifest.toStdString();
        if (row.reason.isEmpty()) {
            EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
            // symlink_status does not follow links, so this fails if the path is still a link. For
            // "to-nothing" it shows that the manifest took the place of the link itself.
            EXPECT_TRUE(
                std::filesystem::is_regular_file(std::filesystem::symlink_status(manifest)));
            const std::vector<std::uint8_t> written = readBytes(manifest);
            EXPECT_TRUE(std::string(written.begin(), written.end()).starts_with("line,name,path"));
            // Removing the manifest lets later rows start without it. It may be names.txt itself
            // in one row, which writeNames() creates again in the next.
            std::filesystem::remove(manifest);
            continue;
        }
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "pelvaro-batch: --manifest: " + row.reason + "\n");
        // "sub" was made by the test, so its being the only entry means no picture was written
        // before the refusal.
        EXPECT_EQ(outputs(), std::vector<std::string>{"sub"});
        EXPECT_EQ(readBytes(dir / "base.bmp"), picture);
        EXPECT_EQ(readBytes(dir / "names.txt"), names);
    }
    struct stat info {};
    if (root) {
        // lstat looks at the entry itself without opening it or following links, so it shows
        // whether the node and the FIFO are still what was created.
        ASSERT_EQ(::lstat((made / "node").c_str(), &info), 0);
        EXPECT_TRUE(S_ISCHR(info.st_mode));
    }
    ASSERT_EQ(::lstat((made / "fifo").c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    // The links used in refused rows must still be links. "to-nothing" is not among them, since
    // its row goes ahead, puts a regular file there and removes it.
    EXPECT_TRUE(std::filesystem::is_symlink(made / "to-standard-output"));
    EXPECT_TRUE(std::filesystem::is_symlink(made / "to-picture"));
    EXPECT_TRUE(std::filesystem::is_symlink(made / "to-names"));
}

// The manifest's folder is found as a name's subfolders are: inside the output
// folder no symbolic link is followed, however the path reaches it; outside it
// the path is the user's own and its links are followed.
TEST_F(Manifest, InsideTheOutputFolderNoLinkIsFollowed) {
    const std::filesystem::path elsewhere = dir / "elsewhere";
    std::filesystem::create_directory(elsewhere);
    std::filesystem::create_directory_symlink(elsewhere, dir / "outside");
    // Leads to the output folder under another name, so a check that only compared the path's text
    // with --out would miss the link beyond it.
    std::filesystem::create_directory_symlink(dir / "out", dir / "to-out");
    struct Row {
        const char* what;
        std::string manifest; // in the test's folder
        std::string link;     // the link named; empty when the manifest is written
        std::string written;  // where the manifest lands, in the test's folder
    };
    // Refused rows name the link by the path the user gave, to-out/lnk, and not by its resolved
    // place in out. The last row enters the output folder but leaves it again by "..", so the link
    // after that counts as outside and is followed.
    const Row rows[] = {
        {"a link in the output folder", "out/lnk/files.csv", "out/lnk", ""},
        {"a link deeper in the output folder", "out/sub/lnk/files.csv", "out/sub/lnk", ""},
        {"a link reached through a link to the output folder", "to-out/lnk/files.csv", "to-out/lnk",
         ""},
        {"a real subfolder of the output folder", "out/sub/files.csv", "", "out/sub/files.csv"},
        {"a link outside the output folder", "outside/files.csv", "", "elsewhere/files.csv"},
        {"out of the output folder and into a link beside it", "out/../outside/files.csv", "",
         "elsewhere/files.csv"},
    };
    writeNames("A\n");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        freshOut();
        std::filesystem::create_directory(dir / "out" / "sub");
        // Both links are present in every row, including those that succeed, so it is the
        // manifest's path that decides and not the mere presence of a link.
        std::filesystem::create_directory_symlink(elsewhere, dir / "out" / "lnk");
        std::filesystem::create_directory_symlink(elsewhere, dir / "out" / "sub" / "lnk");
        const QString manifest = path(row.manifest);
        const ToolResult result = runTool(runArgs({"--manifest", manifest}));
        if (row.link.empty()) {
            EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
            EXPECT_TRUE(std::filesystem::is_regular_file(dir / row.written));
            std::filesystem::remove(dir / row.written);
        } else {
            const QString folder = manifest.left(manifest.lastIndexOf('/') + 1);
            EXPECT_EQ(result.exitCode, 2);
            EXPECT_EQ(result.err, "pelvaro-batch: --manifest: the folder " + folder + " of " +
                                      manifest + " passes through the symbolic link " +
                                      path(row.link) + "\n");
            EXPECT_EQ(outputs(), (std::vector<std::string>{"lnk", "sub", "sub/lnk"}));
        }
        // Holds for both outcomes: a refused run must not write through a link, and a manifest
        // that did land here has just been removed.
        EXPECT_EQ(test::entriesOf(elsewhere), std::vector<std::string>{});
    }
}

// Standard output and error, when they are files, are no place for the manifest.
TEST_F(Manifest, ThatIsAStandardStreamIsRefused) {
    writeNames("A\n");
    for (const bool asLink : {false, true}) {
        SCOPED_TRACE(asLink ? "through /proc/self/fd/1" : "by its name");
        freshOut();
        const std::string log = (dir / "log.txt").string();
        test::ToolLaunch launch;
        launch.arguments = runArgs({"--manifest", asLink ? "/proc/self/fd/1" : path("log.txt")});
        // Standard output goes to a regular file here, so the rule against pipes and devices would
        // let it pass. The tool has to notice that the manifest and its standard output are the
        // same file, whether named directly or through /proc.
        launch.outputFile = log;
        const ToolResult result = runTool(launch);
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_EQ(result.err, "pelvaro-batch: --manifest: " +
                                  (asLink ? QString("/proc/self/fd/1") : path("log.txt")) +
                                  " is standard output\n");
        EXPECT_TRUE(outputs().empty());
        // The log must still be a regular file under its own name. Only standard error carries the
        // message, so standard output plays no part in the expected text.
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(log)));
    }
}

// A manifest that cannot be written makes the exit status 1, after the run's
// own message when the run failed too; the files written stay. The message
// names the manifest, also where the folder is what refuses it.
TEST_F(Manifest, ThatCannotBeWrittenEndsWithTheFileError) {
    // A folder that takes no new entry, not even from root.
    const std::filesystem::path fixed = dir / "fixed";
    std::filesystem::create_directory(fixed);
    const int folder = ::open(fixed.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(folder, 0);
    int flags = 0;
    // The current flags are read first so that setting the immutable bit keeps the others. Both
    // calls can fail, for lack of privilege or because the file system does not support these
    // flags, and the test is then skipped.
    if (::ioctl(folder, FS_IOC_GETFLAGS, &flags) != 0 ||
        (flags |= FS_IMMUTABLE_FL, ::ioctl(folder, FS_IOC_SETFLAGS, &flags) != 0)) {
        ::close(folder);
        GTEST_SKIP() << "cannot make a folder immutable here: " << std::strerror(errno);
    }
    // Must run before the fixture is destroyed, because an immutable folder cannot be deleted,
    // even by root. The checks between here and its call are EXPECT ones, which do not leave the
    // function early; an ASSERT there would skip it.
    const auto mutableAgain = [&] {
        flags &= ~FS_IMMUTABLE_FL;
        ::ioctl(folder, FS_IOC_SETFLAGS, &flags);
        ::close(folder);
    };
    // The kernel answers EPERM for a new entry in an immutable folder, which gives this text. The
    // folder exists and the path is free, so the check before the run accepts it and the error
    // appears only when the manifest is written, with status 1 and not 2.
    const QString manifestError =
        "ファイル " + path("fixed") + "/files.csv を作成できません。 Operation not permitted \n";
    struct Row {
        const char* what;
        std::string names;
        QString err;
        std::vector<std::string> files;
    };
    const Row rows[] = {
        {"after a completed run", "A\nB\n", manifestError, {"A.bmp", "B.bmp"}},
        {"after a failed run",
         "A\nmissing/B\n",
         "警告: 2 行目「missing/B」: サブフォルダに書き込みます\n"
         "ファイル " +
             path("out") + "/missing/B.bmp を作成できません。 No such file or directory \n" +
             manifestError,
         {"A.bmp"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        freshOut();
        writeNames(row.names);
        const ToolResult result = runTool(runArgs({"--manifest", path("fixed/files.csv")}));
        EXPECT_EQ(result.exitCode, 1);
        // The usual success message is absent even in the row whose pictures were all written,
        // because the run as a whole ends in failure.
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, row.err);
        EXPECT_EQ(outputs(), row.files);
    }
    mutableAgain();
}

// ---- a picture cut short -------------------------------------------------------------

using CutShort = ToolRun;

// A JPEG whose data stops early loads with the rest gray: the run goes on, and
// says so first.
TEST_F(CutShort, APictureCutShortIsToldAndTheRunGoesOn) {
    picture::Bitmap noisy(160, 120, 24);
    // A fixed seed gives the same noise each time. Unsigned arithmetic wraps without undefined
    // behaviour, and the shift by 24 keeps the top eight bits, which exactly fill a byte. Noise
    // compresses poorly, so the image data far outweighs the headers and a cut at the middle falls
    // within it.
    std::uint32_t state = 12345;
    for (std::uint32_t y = 0; y < noisy.height(); ++y)
        for (std::size_t i = 0; i < noisy.stride(); ++i)
            noisy.row(y)[i] = std::uint8_t((state = state * 1103515245u + 12345u) >> 24);
    std::vector<std::uint8_t> whole;
    picture::JpegWriter().write(noisy, whole);
    // Integer division rounds down, so 10001 bytes would keep 5000. The headers at the start
    // remain, and the rest of the image data is lost together with the end marker.
    const std::vector<std::uint8_t> half(whole.begin(), whole.begin() + whole.size() / 2);
    writeBytes(dir / "whole.jpg", whole);
    writeBytes(dir / "half.jpg", half);
    writeNames("A\n");

    struct Row {
        const char* file;
        QString err;
    };
    // The whole file is the control: it comes from the same bytes and must give no warning, so the
    // warning of the second row is due to the cut alone.
    const Row rows[] = {
        {"whole.jpg", ""},
        {"half.jpg",
         "警告: 画像 " + path("half.jpg") + " は途中で終わっています。残りは灰色になります。\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        freshOut();
        const ToolResult result = runTool(
            {"--image", path(row.file), "--names", path("names.txt"), "--out", path("out")});
        // Both rows expect the same status, message and file, so a picture cut short differs from
        // a complete one only by the warning on standard error.
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(result.out, "画像を作成しました。\n");
        EXPECT_EQ(result.err, row.err);
        EXPECT_EQ(outputs(), std::vector<std::string>{"A.bmp"});
    }
}

} // namespace
