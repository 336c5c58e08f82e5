// The picture layer's texts with their figures in place, word for word.
#include "picture/Texts.h"

#include <gtest/gtest.h>

namespace {

using namespace pelvaro::picture;

// The builders are called directly, so no picture is decoded or written; unequal sizes such as 5 x
// 6 would show width and height swapped.
TEST(PictureTexts, FiguresInPlace) {
    EXPECT_EQ(tooLargeText(1048577, 2), "画像が大きすぎます (1048577 x 2)");
    EXPECT_EQ(pngTooLargeText(70000, 70000), "PNG 画像が大きすぎます (70000 x 70000)");
    EXPECT_EQ(pngDataShortText(5, 6), "PNG 画像が不正です: 画像データが足りません (5 x 6)");
    EXPECT_EQ(pngEmptyText(0, 3),
              "PNG ファイルを書き込めません: 空の画像 (0 x 3) は PNG にできません");
    EXPECT_EQ(pngDepthText(2), "PNG ファイルを書き込めません: 色深度 2 ビットは扱えません");
    EXPECT_EQ(jpegErrorText(42), "JPEG エラー #42");
    // The figure is worded as a limit, "more than 500", while the next text gives its 9000 as the
    // scan count itself.
    EXPECT_EQ(jpegTooManyScansText(500), "JPEG のスキャンが多すぎます (500 を超えています)");
    EXPECT_EQ(jpegTooMuchWorkText(9000),
              "JPEG のスキャンが多すぎます (9000 回、ファイルの大きさに比べて処理が多すぎます)");
    EXPECT_EQ(jpegEmptyText(0, 0), "空の画像は JPEG に保存できません (0 x 0)");
}

} // namespace
