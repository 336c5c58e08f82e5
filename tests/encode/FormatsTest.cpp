// The formats' two tables, the picture's and the encoders', as one.
#include "encode/Formats.h"
#include "support/RowNames.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace pelvaro;
using encode::OutputFormat;

struct FormatCase {
    const char* name;
    OutputFormat format;
    const char* extension;
    std::vector<std::string> words;
};

class FormatRows : public testing::TestWithParam<FormatCase> {};

TEST_P(FormatRows, ExtensionAndWords) {
    const FormatCase& c = GetParam();
    EXPECT_EQ(encode::extensionFor(c.format).toStdString(), c.extension);
    EXPECT_EQ(encode::formatRow(c.format).picture().fileExtension(), c.extension);
    for (const std::string& word : c.words) {
        const encode::FormatRow* row = encode::formatForWord(word);
        ASSERT_NE(row, nullptr) << word;
        EXPECT_EQ(row->format, c.format) << word;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, FormatRows,
    testing::Values(FormatCase{"bitmap", OutputFormat::Bmp, ".bmp", {"bmp", "BMP"}},
                    FormatCase{"JPEG", OutputFormat::Jpeg, ".jpg", {"jpg", "jpeg", "JPEG", "Jpg"}},
                    FormatCase{"PNG", OutputFormat::Png, ".png", {"png", "pNg"}}),
    test::RowName());

TEST(FormatRows, WordsOutsideTheTableAreRefused) {
    for (const char* word : {"", "gif", "jpe", "pngx", ".png", "bmp "})
        EXPECT_EQ(encode::formatForWord(word), nullptr) << word;
}

// A format added to one table and not the other would have no encoder, or no
// extension; the fronts list both in one order.
TEST(FormatRows, EveryPictureFormatHasItsEncodersInTheSameOrder) {
    const auto encoders = encode::formatTable();
    const auto pictures = picture::pictureFormats();
    ASSERT_EQ(encoders.size(), pictures.size());
    for (std::size_t i = 0; i < encoders.size(); ++i)
        EXPECT_EQ(encoders[i].format, pictures[i].format) << i;
    EXPECT_EQ(encoders.front().format, OutputFormat::Bmp); // the default
}

} // namespace
