/*
 * Checks the CSV quoting, the SHA-256 helper and the manifest that lists each file written. Some
 * tests call record by hand, one from four threads at once, and one lets runBatch fill the
 * manifest through the request. What the manifest says is then compared with sources of its own:
 * the small CSV reader here, the bytes read back from disk, and Qt's hash of those bytes. Rows are
 * expected in line order whatever the order of recording, with one row per file.
 */
#include "batch/Manifest.h"

#include "batch/Batch.h"
#include "picture/Bitmap.h"
#include "support/QtPrinters.h"
#include "support/TestData.h"

#include <QCryptographicHash>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>

using namespace pelvaro;
using namespace pelvaro::batch;
using namespace pelvaro::save;

namespace {

// Only a view: the text must outlive the span, so callers pass literals or strings that stay in
// place.
std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A plain RFC 4180 reader, enough to read back what the manifest writes.
std::vector<std::vector<std::string>> readCsv(const std::string& text) {
    std::vector<std::vector<std::string>> records;
    std::vector<std::string> record;
    std::string field;
    // While this is set, commas and line feeds are data, so one record may span several lines of
    // text.
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            // A doubled quote stands for one quote and must be tested before the closing quote. In
            // "say ""hi""" the last three quotes give one quote of data and then the end of the
            // quoting.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            record.push_back(std::move(field));
            // A moved-from string has an unspecified value, so it is cleared before the next field
            // is built in it.
            field.clear();
        } else if (c == '\n') {
            record.push_back(std::move(field));
            field.clear();
            records.push_back(std::move(record));
            record.clear();
        } else {
            // A CR outside quotes lands here too and stays in the field, so a manifest with CRLF
            // line ends would fail the comparisons.
            field += c;
        }
    }
    // Only LF moves a record into the result, so text left after the last LF would otherwise be
    // lost without notice.
    EXPECT_TRUE(field.empty() && record.empty()) << "the last record must end in LF";
    return records;
}

TEST(CsvField, QuotesOnlyWhatRfc4180Needs) {
    struct Row {
        const char* name;
        std::string text, field;
    };
    const Row rows[] = {
        {"plain", "Alice", "Alice"},
        {"empty", "", ""},
        {"spaces are kept unquoted", " a b ", " a b "},
        {"UTF-8 unquoted", "山田", "山田"},
        {"tab is kept as it is, unquoted", "a\tb", "a\tb"},
        {"comma", "a,b", "\"a,b\""},
        {"quote doubled", "say \"hi\"", "\"say \"\"hi\"\"\""},
        {"lone quote", "\"", "\"\"\"\""},
        {"LF", "a\nb", "\"a\nb\""},
        {"CR", "a\rb", "\"a\rb\""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(csvField(row.text), row.field);
    }
}

TEST(Sha256Hex, KnownDigests) {
    const std::span<const std::uint8_t> abc = bytesOf("abc");
    // FilePieces is a list of spans, so abc needs a name: its address serves as a list of one.
    EXPECT_EQ(sha256Hex(FilePieces(&abc, 1)),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // No pieces at all gives the digest of zero bytes, which the manifest also shows for an empty
    // file.
    EXPECT_EQ(sha256Hex({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // Pieces hash as their concatenation.
    const std::span<const std::uint8_t> split[] = {bytesOf("a"), bytesOf(""), bytesOf("bc")};
    EXPECT_EQ(sha256Hex(split), sha256Hex(FilePieces(&abc, 1)));
}

// A name the CSV must quote, as a file name: Windows refuses '"' in one (the
// doubling of quotes is CsvField's row there).
#ifdef _WIN32
const char* const kQuotedName = "山田, 太郎";
#else
// The comma and the quotes each force quoting, and the quotes are doubled as well, so this name
// tests both rules on the way out and back.
const char* const kQuotedName = "山田, \"太郎\"";
#endif

TEST(Manifest, RowsMatchTheFilesOnDisk) {
    test::TempDir dir;
    struct Written {
        int line;
        QString name;
        std::vector<std::string> pieces;
    };
    const Written files[] = {
        {1, "Alice", {"BM", std::string(1000, 'x')}},
        {3, QString::fromUtf8(kQuotedName), {std::string(70000, '\x80'), "tail"}},
        {4, "empty", {}},
        {6, "Alice", {"replaced"}},
    };
    Manifest manifest;
    // Recorded out of line order, as parallel workers might.
    for (const int i : {1, 0, 3, 2}) {
        const Written& file = files[i];
        std::vector<std::span<const std::uint8_t>> spans;
        for (const std::string& piece : file.pieces)
            spans.push_back(bytesOf(piece));
        const std::string path = test::utf8Path(dir / (file.name.toStdString() + ".bmp"));
        // The file and the manifest get the same spans, and the pieces they view live in files
        // until the test ends.
        writeFileAtomically(path, spans);
        manifest.record(file.line, file.name, path, spans);
    }
    const std::string csvPath = (dir.path() / "manifest.csv").string();
    manifest.write(csvPath);

    const std::vector<std::uint8_t> csvBytes = test::readBytes(csvPath);
    const auto records = readCsv(std::string(csvBytes.begin(), csvBytes.end()));
    // The lines below index up to records[3], so a wrong count must stop the test here.
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0], (std::vector<std::string>{"line", "name", "path", "bytes", "sha256"}));
    // Line 1 wrote Alice.bmp, but line 6 replaced it: only line 6 is listed.
    const std::vector<std::string> lines = {records[1][0], records[2][0], records[3][0]};
    EXPECT_EQ(lines, (std::vector<std::string>{"3", "4", "6"}));
    const std::uint64_t sizes[] = {70004, 0, 8};
    for (std::size_t i = 1; i < records.size(); ++i) {
        const auto& record = records[i];
        ASSERT_EQ(record.size(), 5u);
        SCOPED_TRACE(record[1]);
        const std::vector<std::uint8_t> onDisk = test::readBytes(test::pathOfUtf8(record[2]));
        EXPECT_EQ(record[2], test::utf8Path(dir / (record[1] + ".bmp")));
        EXPECT_EQ(record[3], std::to_string(onDisk.size()));
        EXPECT_EQ(std::stoull(record[3]), sizes[i - 1]);
        const QByteArray hash = QCryptographicHash::hash(
            QByteArrayView(onDisk.data(), qsizetype(onDisk.size())), QCryptographicHash::Sha256);
        EXPECT_EQ(record[4], hash.toHex().toStdString());
    }
    EXPECT_EQ(records[1][1], kQuotedName);
    // The full listing also shows that neither the atomic writes nor the manifest left a temporary
    // file behind.
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"Alice.bmp", "empty.bmp", "manifest.csv",
                                                       std::string(kQuotedName) + ".bmp"}));
}

// Names that write one file by another spelling give one row, the last line's,
// and each row's size and hash are those of the file on disk.
TEST(Manifest, OneRowPerFileWrittenAndItsHashIsTheFiles) {
    test::TempDir dir;
    // The folder must exist for sub/../X to resolve on POSIX, where each part of a path is looked
    // up.
    std::filesystem::create_directory(dir / "sub");
    picture::Bitmap base(40, 24, 24);
    BatchRequest request;
    request.outFolder = dir.path().string();
    request.base = &base;
    request.names = {"A", "./A", "X", "sub/../X", "Y", ".//Y", "", "Z"};
    Manifest manifest;
    request.manifest = &manifest;
    ASSERT_EQ(runBatch(request), BatchOutcome::Done);

    const std::vector<ManifestRow> rows = manifest.rows();
    std::vector<std::pair<qsizetype, QString>> listed;
    for (const ManifestRow& row : rows) {
        listed.emplace_back(row.line, row.name);
        SCOPED_TRACE(row.path);
        const std::vector<std::uint8_t> onDisk = test::readBytes(row.path);
        EXPECT_EQ(row.bytes, onDisk.size());
        const QByteArray hash = QCryptographicHash::hash(
            QByteArrayView(onDisk.data(), qsizetype(onDisk.size())), QCryptographicHash::Sha256);
        EXPECT_EQ(row.sha256, hash.toHex().toStdString());
    }
    EXPECT_EQ(listed, (std::vector<std::pair<qsizetype, QString>>{
                          {2, "./A"}, {4, "sub/../X"}, {6, ".//Y"}, {8, "Z"}}));
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"A.bmp", "X.bmp", "Y.bmp", "Z.bmp", "sub"}));
}

TEST(Manifest, EmptyRunHasTheHeaderOnly) {
    EXPECT_EQ(Manifest().csv(), "line,name,path,bytes,sha256\n");
}

TEST(Manifest, NameWithLineBreakAndTabStaysOneField) {
    Manifest manifest;
    // The test creates no out/x.png: size 0 and the digest of no bytes come from the empty pieces
    // passed in.
    manifest.record(2, "a\nb\tc", "out/x.png", {});
    EXPECT_EQ(manifest.csv(), "line,name,path,bytes,sha256\n"
                              "2,\"a\nb\tc\",out/x.png,0,"
                              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\n");
}

TEST(Manifest, RecordsFromSeveralThreads) {
    Manifest manifest;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is copied because the loop changes it while the threads run; the manifest is shared by
        // reference on purpose.
        threads.emplace_back([&manifest, t] {
            for (int i = 0; i < 250; ++i) {
                // Each thread takes every fourth line: t = 0 gives 1, 5, 9 and so on, and t = 3
                // ends at 249 * 4 + 3 + 1 = 1000. Together they cover 1 to 1000 once each.
                const int line = i * 4 + t + 1;
                manifest.record(line, QString::number(line), std::to_string(line), {});
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    const auto rows = manifest.rows();
    // A record lost between threads would make the count fall short; the loop below then checks
    // that the rows are sorted without gaps.
    ASSERT_EQ(rows.size(), 1000u);
    for (std::size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(rows[i].line, int(i) + 1);
}

} // namespace
