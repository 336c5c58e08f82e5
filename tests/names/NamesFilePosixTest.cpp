// The names reader against what only POSIX has: a child's capped address
// space, pipes, FIFOs and devices.
#include "names/Names.h"

#include "support/MemoryLimit.h"
#include "support/TestData.h"

#include <QByteArray>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace pelvaro::names;

namespace {

// The whole-encoding test runs each of these choices, so the memory bound is checked for every
// path a reader can be told to take.
constexpr auto kAuto = NamesEncodingChoice::Automatic;
constexpr auto kUtf8 = NamesEncodingChoice::Utf8;
constexpr auto kCp932 = NamesEncodingChoice::Cp932;

using pelvaro::test::inChildWithMemory;
// What a child says that read the names it was meant to, within its memory.
const std::string kRead = "read";

// Empty lines cost nothing: 20 million of them (a list of them alone took about
// 50 bytes each) are read within 32 MB, in every encoding and from a pipe.
TEST(NamesFile, EmptyLinesCostNoMemory) {
#ifdef __SANITIZE_ADDRESS__
    // GTEST_SKIP returns from the test body, so no child process is started in such a build.
    GTEST_SKIP() << "its shadow memory does not fit under the limit";
#endif
    // 33,554,432 bytes, under two for each of the 19,988,480 breaks: even a small record kept per
    // empty line would not fit.
    constexpr std::size_t kHeadroom = std::size_t{32} << 20;
    constexpr int kPieces = 305; // of 64 KiB: 20 million line breaks
    // One 64 KiB piece is added over and over, so the input is never in memory as a whole.
    const QByteArray breaks(1 << 16, '\n');
    for (const NamesEncodingChoice choice : {kAuto, kUtf8, kCp932}) {
        EXPECT_EQ(inChildWithMemory(kHeadroom,
                                    [&] {
                                        NamesDecoder decoder(choice);
                                        decoder.add("\xC3\xA9");
                                        for (int i = 0; i < kPieces; ++i)
                                            decoder.add(breaks);
                                        decoder.add("last");
                                        const NamesFile file = decoder.finish();
                                        // Two names show that empty lines are not stored; the line
                                        // number shows that they are still counted.
                                        return file.names.size() == 2 &&
                                                       file.names[1].line ==
                                                           1 + qsizetype(kPieces) * (1 << 16)
                                                   ? kRead
                                                   : "other names";
                                    }),
                  kRead)
            << int(choice);
    }
    EXPECT_EQ(inChildWithMemory(kHeadroom,
                                [&] {
                                    NamesDecoder decoder;
                                    // The byte-order mark alone makes the decoder read UTF-16,
                                    // little end first.
                                    decoder.add("\xFF\xFE");
                                    // LF, NUL pairs: U+000A each.
                                    QByteArray lines;
                                    // The length 2 takes in the literal's own ending NUL as the
                                    // high byte; without it only the LF would be appended.
                                    for (int i = 0; i < (1 << 15); ++i)
                                        lines.append("\n", 2);
                                    // 610 pieces of 32,768 breaks, the same 19,988,480 as above.
                                    for (int i = 0; i < kPieces * 2; ++i)
                                        decoder.add(lines);
                                    return decoder.finish().refused() ? "refused" : kRead;
                                }),
              kRead);
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    // The writer needs a process of its own: a pipe holds far less than 20 MB, so writing it all
    // before reading would block for good.
    const pid_t writer = ::fork();
    if (writer == 0) {
        ::close(pipeEnds[0]);
        // A blocking write to a pipe returns once all its bytes are in, so a short count is a
        // failure.
        for (int i = 0; i < kPieces; ++i)
            if (::write(pipeEnds[1], breaks.data(), std::size_t(breaks.size())) != breaks.size())
                std::_Exit(1);
        // _Exit ends the child here, before it could go on to run the remaining tests as a second
        // copy of the runner.
        std::_Exit(::write(pipeEnds[1], "end", 3) == 3 ? 0 : 1);
    }
    ::close(pipeEnds[1]);
    // The parent's write end is closed before this child starts. A copy left open would keep the
    // reader waiting for an end that never comes.
    EXPECT_EQ(inChildWithMemory(kHeadroom,
                                [&] {
                                    const NamesFile file = readNamesStream(pipeEnds[0], "-");
                                    return file.names.size() == 1 && file.names[0].text == "end"
                                               ? kRead
                                               : "other names";
                                }),
              kRead);
    ::close(pipeEnds[0]);
    ::kill(writer, SIGKILL);
    ::waitpid(writer, nullptr, 0);
}

// A blocking open of a FIFO waits for a writer, and /dev/zero has no end, so a reader that does
// not turn these away hangs here.
TEST(NamesFile, RefusesWhatIsNotARegularFileWithTheOpenError) {
    const pelvaro::test::TempDir dir;
    const std::string fifo = (dir / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path :
         {fifo, std::string("/dev/zero"), dir.path().string(), (dir / "missing.txt").string()}) {
        SCOPED_TRACE(path);
        try {
            readNamesFile(path);
            ADD_FAILURE() << "no error";
        } catch (const NamesReadError& e) {
            const std::string prefix = "ファイル " + path + " は開けません。 ";
            EXPECT_EQ(std::string(e.what()).rfind(prefix, 0), 0u) << e.what();
            // The message may end in a space after the reason, so one character past the prefix
            // does not count as a reason.
            EXPECT_GT(std::string(e.what()).size(), prefix.size() + 1) << "no reason given";
        }
    }
}

TEST(NamesFile, AStreamThatCannotBeReadGivesTheOpenErrorForItsName) {
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    // Three bytes fit in the pipe's buffer, so this write returns although nobody reads yet.
    ASSERT_EQ(::write(pipeEnds[1], "A\nB", 3), 3);
    ::close(pipeEnds[1]);
    EXPECT_EQ(readNamesStream(pipeEnds[0], "-").names, (NamesList{"A", "B"}));
    ::close(pipeEnds[0]);
    try {
        // Nothing is opened after the close, so the descriptor's number is still unused and the
        // read fails with EBADF.
        readNamesStream(pipeEnds[0], "-"); // closed now
        ADD_FAILURE() << "no error";
    } catch (const NamesReadError& e) {
        EXPECT_EQ(std::string(e.what()), "ファイル - は開けません。 Bad file descriptor ");
    }
}

} // namespace
