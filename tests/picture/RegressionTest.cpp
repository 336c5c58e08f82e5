// Inputs the fuzzers found, each named after its fault: every one is either
// refused with its error before anything of the claimed size is allocated, or
// decodes to the picture it holds, which can then be copied like any other.
#include "picture/Load.h"
#include "picture/PictureError.h"
#include "support/RowNames.h"
#include "support/TestData.h"

#include <gtest/gtest.h>
#include <jpeglib.h>

#include <cstdio>
#include <jerror.h>
#include <string>

using namespace pelvaro::picture;
using pelvaro::test::dataPath;
using pelvaro::test::readBytes;

namespace {

std::string jpegError(int code) {
    return "JPEG エラー #" + std::to_string(code);
}

std::string pngEndsEarly(const char* chunk) {
    return std::string("PNG 画像が不正です: ファイルが途中で終わっています (") + chunk + ")";
}

struct Finding {
    const char* file; // under tests/data; the decoder is picked by its extension
    std::string error;
    std::uint32_t width = 0, height = 0; // when error is empty: the picture it decodes to
};

const Finding kFindings[] = {
    // 21 bytes claiming 16385 x 9728 gray pixels: the decoder used to
    // allocate 159 MB and fill it with gray for seconds.
    {"jpeg/hang-huge-frame-without-scan-data.jpg", jpegError(JERR_INPUT_EOF)},
    // 46 bytes whose text or sPLT chunk states 2 GB: libpng allocated the
    // stated length before finding that the file ends.
    {"png/crash-text-chunk-claims-2-gb.png", pngEndsEarly("tEXt")},
    {"png/crash-splt-chunk-claims-2-gb.png", pngEndsEarly("sPLT")},
    // An RLE4 picture 0 pixels wide and 65 rows high: rows without bytes, so
    // copying its rows for the splice encoders passed memcpy a null pointer.
    {"bmp/crash-zero-width-rows-copied.bmp", "", 0, 65},
};

class FuzzFinding : public testing::TestWithParam<Finding> {};

TEST_P(FuzzFinding, IsRefusedWithItsErrorOrDecodes) {
    const Finding& finding = GetParam();
    const std::vector<std::uint8_t> bytes = readBytes(dataPath(finding.file));
    try {
        const Bitmap picture = decodePicture(decoderFor(finding.file), bytes);
        EXPECT_TRUE(finding.error.empty()) << "decoded instead of failing";
        EXPECT_EQ(picture.width(), finding.width);
        EXPECT_EQ(picture.height(), finding.height);
        // The encoders copy the top rows of every picture they are given.
        EXPECT_EQ(picture.copyRows(0, picture.height()), picture);
    } catch (const PictureError& error) {
        EXPECT_EQ(error.what(), finding.error);
    }
}

INSTANTIATE_TEST_SUITE_P(FuzzFindings, FuzzFinding, testing::ValuesIn(kFindings),
                         [](const testing::TestParamInfo<Finding>& row) {
                             return pelvaro::test::testName(row.param.file);
                         });

} // namespace
