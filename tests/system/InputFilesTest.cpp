// Every file the program reads: what opening refuses, and the bound on the
// bytes read, at its edges.
#include "system/InputFiles.h"
#include "support/RowNames.h"
#include "support/TestData.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace pelvaro::system;
using pelvaro::test::TempDir;
using pelvaro::test::utf8Path;
using pelvaro::test::writeBytes;

TEST(OpenInput, RefusesWhatIsNoRegularFileAndGivesTheSize) {
    TempDir dir;
    writeBytes(dir / "five", {1, 2, 3, 4, 5});
    // Starts at 0 and the refusal starts empty, so the 5 checked below can only come from the
    // call, and a successful open must leave the refusal empty.
    std::uint64_t size = 0;
    std::string refusal;
    const File file = openInput(utf8Path(dir / "five"), size, refusal);
    EXPECT_TRUE(file.isOpen());
    EXPECT_EQ(refusal, "");
    EXPECT_EQ(size, 5u);

    // The system's own reason for a folder and for a missing file.
    EXPECT_FALSE(openInput(utf8Path(dir.path()), size, refusal).isOpen());
    EXPECT_NE(refusal, "");
    // Without this the folder's reason would still be in the string, and the next check for a
    // reason would pass even if the missing file gave none.
    refusal.clear();
    EXPECT_FALSE(openInput(utf8Path(dir / "missing"), size, refusal).isOpen());
    EXPECT_NE(refusal, "");
    EXPECT_NE(refusal, kNotARegularFile);
}

TEST(OpenInput, ErrorTextNamesThePathAndTheReason) {
    EXPECT_EQ(openErrorText("a.bmp", "why"), "ファイル a.bmp は開けません。 why ");
}

// One file length against one limit. The limit itself is still allowed: 100 bytes at 100 end
// normally, 101 at 100 are too large.
struct BoundRow {
    const char* name;
    std::size_t fileBytes;
    std::uint64_t limit;
    ChunkedRead outcome;
};

class ReadChunks : public testing::TestWithParam<BoundRow> {};

// No byte past the limit is ever taken, also when a chunk crosses it.
TEST_P(ReadChunks, StopAtTheBound) {
    const BoundRow& row = GetParam();
    TempDir dir;
    std::vector<std::uint8_t> bytes(row.fileBytes);
    // The values wrap at 256 (index 36 gives 252, index 37 gives 3) and go through all 256 before
    // they repeat, so a byte lost or moved within a chunk shows in the comparison.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = std::uint8_t(i * 7);
    writeBytes(dir / "input", bytes);
    std::uint64_t size = 0;
    std::string refusal;
    const File file = openInput(utf8Path(dir / "input"), size, refusal);
    // Stops the test here, since the read below needs the native handle of an open file.
    ASSERT_TRUE(file.isOpen()) << refusal;
    std::vector<std::uint8_t> taken;
    SystemError error;
    EXPECT_EQ(readChunks(
                  file.native(), row.limit,
                  [&](const std::uint8_t* chunk, std::size_t n) {
                      // Copies the chunk out at once and in order of arrival; returning true asks
                      // for the next one.
                      taken.insert(taken.end(), chunk, chunk + n);
                      return true;
                  },
                  error),
              row.outcome);
    EXPECT_LE(taken.size(), row.limit);
    // A read that is too large may have handed over some bytes before it was refused; how many is
    // left open, as long as they stay within the limit.
    if (row.outcome == ChunkedRead::Ended) {
        EXPECT_EQ(taken, bytes);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, ReadChunks,
                         testing::ValuesIn(std::vector<BoundRow>{
                             {"empty", 0, 0, ChunkedRead::Ended},
                             {"one byte at a limit of one", 1, 1, ChunkedRead::Ended},
                             {"one byte past a limit of zero", 1, 0, ChunkedRead::TooLarge},
                             {"at the limit", 100, 100, ChunkedRead::Ended},
                             {"one past the limit", 101, 100, ChunkedRead::TooLarge},
                             {"several chunks at the limit", 200000, 200000, ChunkedRead::Ended},
                             {"several chunks, one past", 200001, 200000, ChunkedRead::TooLarge},
                         }),
                         pelvaro::test::RowName());

// The taker returns true on call 1 and false on call 2, so the 200000 bytes must come in at least
// two chunks; in a single chunk the read would end before the taker could refuse.
TEST(ReadChunks, StopsWhenTheTakerSaysSo) {
    TempDir dir;
    writeBytes(dir / "input", std::vector<std::uint8_t>(200000, 1));
    std::uint64_t size = 0;
    std::string refusal;
    const File file = openInput(utf8Path(dir / "input"), size, refusal);
    int calls = 0;
    SystemError error;
    EXPECT_EQ(readChunks(
                  file.native(), kMaxInputFileBytes,
                  [&](const std::uint8_t*, std::size_t) { return ++calls < 2; }, error),
              ChunkedRead::Stopped);
    // Exactly two: after the false, no further chunk is handed over.
    EXPECT_EQ(calls, 2);
}

} // namespace
