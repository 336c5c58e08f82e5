/*
 * Checks which findings a list of typed names gets before files are written from them, and how
 * those findings read to the user. Most tests are tables: a row's names go through checkName,
 * checkNames or NamesChecker, and the describe helpers turn the result into a short string that is
 * compared with the expected one. The list tables run both the single call and a NamesChecker,
 * which must agree. A NamesChecker also keeps what it learned about names from one check to the
 * next, so the order of calls matters in its own test. The last tests cover the Japanese wording
 * from findingText and reportLineText.
 */
#include "names/NamesCheck.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

using namespace pelvaro::names;

namespace {

// The checks take the extension apart from the name but count it in the length: its four bytes
// leave 251 of 255 for the name.
const QString kBmp = QStringLiteral(".bmp");

// Findings as one short string, so a table row reads as what it expects.
std::string describe(const std::vector<NameFinding>& findings) {
    // Each finding reads as word@line(detail), with the line and detail left out when absent, such
    // as "case@1 win-reserved(con)". Findings keep the order they were reported in, so the tables
    // fix that order too.
    std::string text;
    for (const NameFinding& f : findings) {
        if (!text.empty())
            text += ' ';
        // Indexed by the number of the NameProblem value, so the words must stand in the order of
        // that enum. A problem added or moved there needs the same change here.
        static const char* const names[] = {"duplicate",    "case",    "too-long",  "nul",
                                            "subfolder",    "outside", "win-chars", "win-reserved",
                                            "win-trailing", "missing", "link"};
        text += names[int(f.problem)];
        // Lines count from 1, so 0 stands for a finding that concerns no other line.
        if (f.otherLine != 0)
            text += "@" + std::to_string(f.otherLine);
        if (!f.detail.isEmpty())
            text += "(" + f.detail.toStdString() + ")";
    }
    return text;
}

// Every line's findings, as "line: findings; ...".
std::string describe(const NamesReport& report) {
    std::string text;
    // The report holds only lines with findings. A list without any gives an empty string, and the
    // numbers in the text may skip.
    for (const LineFindings& line : report.lines) {
        if (!text.empty())
            text += "; ";
        text += std::to_string(line.line) + ": " + describe(line.findings);
    }
    return text;
}

TEST(CheckName, FindingsOfOneNameAlone) {
    // Names checked alone, so no row can expect a duplicate or a case finding. No font function is
    // given either, so none expects "missing".
    struct Row {
        const char* name;
        QString text;
        std::string findings;
    };
    const QString max = QString(251, u'a');  // 251 + ".bmp" = 255 bytes
    // One more kana makes 84 x 3 + 4 = 256 bytes, just over the limit, though it is only 88 UTF-16
    // units. Only a count in UTF-8 bytes catches that row.
    const QString kana = QString(83, u'あ'); // 249 bytes + 4
    // The emoji row is 62 + 48 x 4 + 4 = 258 bytes; at three bytes a character it would be 210 and
    // pass. Length is judged for each path component, so a folder of 256 letters is too long
    // before a short file name. Reserved names match in any case, by the part before the first dot
    // without its trailing spaces, and the detail keeps the typed spelling. Only folders can end
    // in a dot or space, since the file name gets the extension after it.
    const Row rows[] = {
        {"plain name", "Alice", ""},
        {"Japanese", "山田太郎", ""},
        {"spaces inside and around", " A b ", ""},
        {"dots inside", "a.b", ""},
        {"leading dots are part of the name", "..a", ""},
        {"a whole '..' gets the extension: '...bmp'", "..", ""},
        {"a trailing dot gets the extension: 'a..bmp'", "a.", ""},
        {"a trailing space gets the extension", "a ", ""},
        {"CONSOLE is not a device", "CONSOLE", ""},
        {"COM10 is not a device", "COM10", ""},
        {"COM0 is not reserved", "COM0", ""},
        {"CON inside a longer name", "ICON", ""},
        {"255 bytes with the extension", max, ""},
        {"249 bytes of kana with the extension", kana, ""},
        {"256 bytes with the extension", max + "a", "too-long"},
        {"three-byte characters count in bytes", kana + "あ", "too-long"},
        {"a surrogate pair is four bytes", QString(62, u'a') + QString::fromUtf8("😀").repeated(48),
         "too-long"},
        {"a long folder component", QString(256, u'd') + "/a", "too-long subfolder"},
        {"NUL", QString("a") + QChar(0) + "b", "nul"},
        {"subfolder", "sub/a", "subfolder"},
        {"a leading slash stays in the folder: 'out//a.bmp'", "/a", ""},
        {"dot folder stays", "./a", ""},
        {"leading slash into a folder", "/tmp/a", "subfolder"},
        {"climbs out", "../a", "outside"},
        {"climbs out after going in", "sub/../../a", "outside"},
        {"in and back out stays", "sub/../a", ""},
        {"backslash", "a\\b", "win-chars(\\)"},
        {"colon and question mark, each once", "a:b?c:", "win-chars(:?)"},
        {"all of <>\"|*", "<>\"|*", "win-chars(<>\"|*)"},
        {"tab", "a\tb", "win-chars(\t)"},
        {"CON", "CON", "win-reserved(CON)"},
        {"con in lower case", "con", "win-reserved(con)"},
        {"con.txt: the base before the first dot", "con.txt", "win-reserved(con)"},
        {"Com1", "Com1", "win-reserved(Com1)"},
        {"LPT9.tar.gz", "LPT9.tar.gz", "win-reserved(LPT9)"},
        {"NUL with trailing spaces before the dot", "NUL  .x", "win-reserved(NUL)"},
        {"AUX as a folder", "aux/a", "subfolder win-reserved(aux)"},
        {"PRN", "prn", "win-reserved(prn)"},
        {"superscript digit", QString::fromUtf8("COM¹"), "win-reserved(COM¹)"},
        {"folder ending in a dot", "sub./a", "subfolder win-trailing(sub.)"},
        {"folder ending in a space", "sub /a", "subfolder win-trailing(sub )"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(describe(checkName(row.text, kBmp)), row.findings);
    }
}

TEST(CheckName, EmptyNameHasNoFindingsAndAsksNoFont) {
    int asked = 0;
    // Answers "x" for whatever it is asked, so a question about an empty name would show both as a
    // finding and in the count.
    const MissingCharactersFn missing = [&](const QString&) {
        ++asked;
        return QString("x");
    };
    EXPECT_TRUE(checkName("", kBmp, missing).empty());
    EXPECT_TRUE(checkNames({"", ""}, kBmp, missing).empty());
    EXPECT_EQ(asked, 0);
}

TEST(CheckName, MissingCharactersComeFromTheFont) {
    // The function returns the characters the font cannot draw, and an empty string when it can
    // draw them all. What it returns becomes the detail of the finding.
    const MissingCharactersFn missing = [](const QString& name) {
        return name.contains(u'☃') ? QString(u'☃') : QString();
    };
    EXPECT_EQ(describe(checkName(QString::fromUtf8("雪☃だるま"), kBmp, missing)), "missing(☃)");
    EXPECT_EQ(describe(checkName("Alice", kBmp, missing)), "");
}

TEST(CheckNames, DuplicatesAndCaseAcrossLines) {
    struct Row {
        const char* name;
        QStringList lines;
        std::string report;
    };
    // A finding stands on the later line and names the first line it clashes with: in A, empty, B,
    // A, A the fifth line names 1 and not 4. One line can have both kinds. In a, A, a the third
    // line equals the first and differs in case from the second, which gives "duplicate@1 case@2".
    // Paths are compared after "." and ".." are resolved, so "x/y/../z" becomes "x/z" and clashes
    // with it.
    const Row rows[] = {
        {"no findings", {"A", "", "B"}, ""},
        {"duplicate on the later line, naming the first",
         {"A", "", "B", "A", "A"},
         "4: duplicate@1; 5: duplicate@1"},
        {"empty lines are neither names nor duplicates", {"", "", "A"}, ""},
        {"case only", {"alice", "x", "Alice"}, "3: case@1"},
        {"case and then an exact copy of the first",
         {"a", "A", "a"},
         "2: case@1; 3: duplicate@1 case@2"},
        {"exact copy of the second spelling", {"a", "A", "A"}, "2: case@1; 3: duplicate@2 case@1"},
        // Qt folds by the simple mappings: ß stays ß, as on NTFS, so STRASSE is
        // another file; the capital ẞ folds to ß.
        {"ß is not folded to ss", {QString::fromUtf8("Straße"), "STRASSE", "strasse"}, "3: case@2"},
        {"capital sharp s folds to ß",
         {QString::fromUtf8("Straße"), QString::fromUtf8("STRAẞE")},
         "2: case@1"},
        {"Greek final sigma folds to sigma",
         {QString::fromUtf8("ΟΔΟΣ"), QString::fromUtf8("οδος"), QString::fromUtf8("οδοσ")},
         "2: case@1; 3: case@1"},
        {"the same file by another path",
         {"a", "./a", "/a", "sub/../a"},
         "2: duplicate@1; 3: duplicate@1; 4: duplicate@1"},
        {"'..' takes back the last folder kept",
         {"x/y/../z", "x/z"},
         "1: subfolder; 2: duplicate@1 subfolder"},
        {"'..' takes back only the last folder kept",
         {"x/y/../z", "y/z"},
         "1: subfolder; 2: subfolder"},
        {"a subfolder path in other case", {"Sub/A", "sub/a"}, "1: subfolder; 2: case@1 subfolder"},
        {"per-name findings follow the cross-line ones",
         {"CON", "con"},
         "1: win-reserved(CON); 2: case@1 win-reserved(con)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(describe(checkNames(row.lines, kBmp)), row.report);
        // A new checker for each row, so nothing remembered from one row can change the next.
        NamesChecker checker(kBmp);
        EXPECT_EQ(describe(checker.check(row.lines)), row.report);
    }
}

// Where the folder is known, the file system says which names write one file
// and which pass through a link; the spelling says nothing more.
TEST(CheckNames, TheFileSystemsFactsDecideDuplicatesAndComeFirst) {
    // As a folder would say: "up/out/" is the folder itself, "lnk/" a link.
    const FileFactsFn facts = [](const QString& name) {
        // Gives a name through the link a key of its own. By spelling "lnk/../A" would be "A", but
        // its key "?lnk/../A" matches no "folder/" key, so the only finding is the link. Two equal
        // names through the link still share a key and are duplicates.
        if (name.startsWith("lnk/"))
            return FileFacts{"?" + name, "out/lnk"};
        QString key = name;
        // Taking out the detour gives "up/out/A" the key of "A", hence the duplicate. The
        // subfolder finding remains in that row, although the key puts the file in the folder
        // itself.
        key.remove("up/out/");
        return FileFacts{"folder/" + key, {}};
    };
    struct Row {
        const char* name;
        QStringList lines;
        std::string report;
    };
    const Row rows[] = {
        {"one file by a way only the file system knows",
         {"A", "up/out/A"},
         "2: duplicate@1 subfolder"},
        {"one file in other case", {"A", "up/out/a"}, "2: case@1 subfolder"},
        {"a spelling that would be one file, through a link",
         {"A", "lnk/../A"},
         "2: link(out/lnk)"},
        {"the link comes before the line's other findings",
         {"lnk/CON", "lnk/CON"},
         "1: link(out/lnk) subfolder win-reserved(CON); "
         "2: link(out/lnk) duplicate@1 subfolder win-reserved(CON)"},
        {"a name through a link is no other name's file",
         {"lnk/x", "x"},
         "1: link(out/lnk) subfolder"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The empty third argument stands for no font function. The single call takes the facts
        // last, while a NamesChecker gets them with each check.
        EXPECT_EQ(describe(checkNames(row.lines, kBmp, {}, facts)), row.report);
        NamesChecker checker(kBmp);
        EXPECT_EQ(describe(checker.check(row.lines, facts)), row.report);
    }
}

TEST(CheckNames, ReportKeepsTheNameAsTyped) {
    const NamesReport report = checkNames({"x", " a:b "}, kBmp);
    ASSERT_EQ(report.lines.size(), 1u);
    EXPECT_EQ(report.lines[0].line, 2);
    // The spaces at both ends must survive, so that the user recognises the line.
    EXPECT_EQ(report.lines[0].name, " a:b ");
}

TEST(NamesChecker, AsksTheFontOnlyAboutNewNames) {
    QStringList asked;
    NamesChecker checker(kBmp, [&](const QString& name) {
        asked.append(name);
        return name == "b" ? QString("b") : QString();
    });
    // The third line repeats "a" within the same check and is not asked about again; it gets only
    // its duplicate finding.
    EXPECT_EQ(describe(checker.check({"a", "b", "a"})), "2: missing(b); 3: duplicate@1");
    EXPECT_EQ(asked, QStringList({"a", "b"}));
    asked.clear();
    // The user types on line 2 and adds a line holding a name seen before: only
    // the new name is looked at.
    EXPECT_EQ(describe(checker.check({"a", "bc", "a", "b"})), "3: duplicate@1; 4: missing(b)");
    EXPECT_EQ(asked, QStringList({"bc"}));
    asked.clear();
    // A name that left the list is forgotten, so coming back asks again.
    checker.check({"a"});
    checker.check({"a", "bc"});
    // "a" was in every list so far and stays remembered, so only "bc" is asked about.
    EXPECT_EQ(asked, QStringList({"bc"}));
}

TEST(FindingText, EachFindingAsTheUserReadsIt) {
    struct Row {
        NameFinding finding;
        QString text;
    };
    // The characters of a Windows finding are shown in brackets, and controls by code. Missing
    // characters are given as codes of at least four hex digits. A surrogate pair counts as one
    // character, so the sushi emoji is U+1F363, while half a pair followed by "x" gives U+D83C and
    // U+0078 separately.
    const Row rows[] = {
        {{NameProblem::Duplicate, 3, {}}, "重複: 3 行目と同じファイルに上書きします"},
        {{NameProblem::CaseCollision, 2, {}},
         "大文字小文字だけが 2 行目と違います（区別しないドライブでは同じファイルになります）"},
        {{NameProblem::TooLong, 0, {}}, "ファイル名が長すぎます"},
        {{NameProblem::HoldsNul, 0, {}}, "ファイル名に使えない NUL 文字があります"},
        {{NameProblem::Subfolder, 0, {}}, "サブフォルダに書き込みます"},
        {{NameProblem::OutsideFolder, 0, {}}, "出力先フォルダの外に書き込みます"},
        {{NameProblem::WindowsCharacters, 0, QString(":") + QChar(9)},
         "Windows では使えない文字があります: 「:」 U+0009"},
        {{NameProblem::WindowsCharacters, 0, QString("?") + QChar(0x1F)},
         "Windows では使えない文字があります: 「?」 U+001F"},
        {{NameProblem::WindowsReserved, 0, "con"}, "Windows では使えない名前です: con"},
        {{NameProblem::WindowsTrailing, 0, "sub."},
         "Windows では末尾が「.」か空白のフォルダ名は使えません: sub."},
        // Named by code, as the tooltip's own font may draw no such character either.
        {{NameProblem::MissingCharacters, 0, QString::fromUtf8("☃")},
         "描けない文字があります: U+2603"},
        {{NameProblem::MissingCharacters, 0, QString::fromUtf8("🍣\uE000")},
         "描けない文字があります: U+1F363 U+E000"},
        {{NameProblem::MissingCharacters, 0, QString(QChar(0xD83C)) + QChar('x')},
         "描けない文字があります: U+D83C U+0078"},
        {{NameProblem::MissingCharacters, 0, QString::fromUcs4(U"\U0010FFFF")},
         "描けない文字があります: U+10FFFF"},
        {{NameProblem::ThroughLink, 0, "/out/sub"}, "/out/sub はシンボリックリンクです"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text.toStdString());
        EXPECT_EQ(findingText(row.finding), row.text);
    }
}

TEST(ReportLineText, NamesTheLineAndJoinsTheFindings) {
    // The tab in the name must come out as U+0009, and the two findings in their given order with
    // " / " between them.
    const LineFindings line{
        5, "a:b\tc", {{NameProblem::Duplicate, 1, {}}, {NameProblem::WindowsCharacters, 0, ":"}}};
    EXPECT_EQ(reportLineText(line),
              "5 行目「a:bU+0009c」: 重複: 1 行目と同じファイルに上書きします / "
              "Windows では使えない文字があります: 「:」");
    // The name's own "%1" and "%2" must stay as typed. If the message were filled by one
    // QString::arg call after another, a later call would replace the markers that came in with
    // the name.
    const LineFindings percent{2, "%1%2", {{NameProblem::Subfolder, 0, {}}}};
    EXPECT_EQ(reportLineText(percent), "2 行目「%1%2」: サブフォルダに書き込みます");
}

// The name is shown by the one rule of every message: C0, DEL and C1 controls
// as codes, the characters on either side of each range as they are.
TEST(ReportLineText, ShowsControlsAsEveryMessageShowsThem) {
    struct Row {
        char16_t character;
        QString shown;
    };
    const Row rows[] = {
        {0x1F, "U+001F"}, {0x20, " "},      {0x7E, "~"},      {0x7F, "U+007F"},
        {0x80, "U+0080"}, {0x85, "U+0085"}, {0x9F, "U+009F"}, {0xA0, QString(QChar(0xA0))},
    };
    for (const Row& row : rows) {
        // Without findings the text ends right after the colon and space, so the comparison covers
        // the name alone.
        const LineFindings line{1, QString("a") + QChar(row.character), {}};
        EXPECT_EQ(reportLineText(line), "1 行目「a" + row.shown + "」: ") << int(row.character);
    }
}

} // namespace
