// The names reader against what only Windows has: an anonymous pipe, as
// standard input is when a list is piped in from another program.
#include "names/Names.h"

#include <QString>
#include <gtest/gtest.h>
#include <string>
#include <windows.h>

using namespace pelvaro::names;

// The writer's end closed is the end of the list, not a failure to read it.
TEST(NamesStream, APipeEndsWhereItsWriterClosedIt) {
    HANDLE reading = nullptr, writing = nullptr;
    ASSERT_TRUE(::CreatePipe(&reading, &writing, nullptr, 0));
    const std::string text = "Alice\n山田太郎\n";
    DWORD written = 0;
    ASSERT_TRUE(::WriteFile(writing, text.data(), DWORD(text.size()), &written, nullptr));
    ASSERT_EQ(written, text.size());
    ::CloseHandle(writing);
    NamesFile file;
    EXPECT_NO_THROW(file = readNamesStream(reading, "-"));
    ::CloseHandle(reading);
    ASSERT_EQ(file.names.size(), 2u);
    EXPECT_EQ(file.names[0].text, QStringLiteral(u"Alice"));
    EXPECT_EQ(file.names[1].text, QStringLiteral(u"山田太郎"));
}
