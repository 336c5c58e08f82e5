// Choosing the decoder by extension, and what loading a bitmap file gives or refuses.
#include "picture/Load.h"

#include "picture/PictureError.h"
#include "support/TestData.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

using namespace pelvaro::picture;
using pelvaro::test::dataPath;

TEST(Load, DecoderAndExtensionByFileName) {
    const struct {
        const char* path;
        const char* extension;
        Decoder decoder;
    } cases[] = {
        {"photo.jpg", ".jpg", Decoder::Jpeg},
        {"photo.JPG", ".JPG", Decoder::Jpeg},
        {"photo.jpeg", ".jpeg", Decoder::Jpeg},
        // Upper-case ".JPEG" is taken as JPEG too, on purpose.
        {"photo.JPEG", ".JPEG", Decoder::Jpeg},
        {"photo.Jpeg", ".Jpeg", Decoder::Jpeg},
        {"icon.PNG", ".PNG", Decoder::Png},
        {"data", "", Decoder::Bmp},
        {"x.bmp", ".bmp", Decoder::Bmp},
        {"a.b/c", "", Decoder::Bmp},
        {"archive.tar.png", ".png", Decoder::Png},
        {"photo.jpg.bmp", ".bmp", Decoder::Bmp},
        {"trailing.", ".", Decoder::Bmp},
        {"/pictures/.png", ".png", Decoder::Png},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(extensionOf(c.path), c.extension);
        EXPECT_EQ(decoderFor(c.path), c.decoder);
    }
}

TEST(Load, BitmapFilesLoadOrGiveTheirErrorText) {
    pelvaro::test::TempDir dir;
    const std::string missing = (dir / "missing.bmp").string();
    const std::string folder = (dir / "folder.bmp").string();
    std::filesystem::create_directory(folder);

    const struct {
        const char* name;
        std::string path;
        std::string error; // empty: loads
    } cases[] = {
        {"missing file", missing,
         "ファイル " + missing + " は開けません。 No such file or directory "},
        {"a folder", folder, "ファイル " + folder + " は開けません。 Is a directory "},
        {"GIF named .bmp", dataPath("bmp/gif-signature.bmp").string(), kInvalidBitmap},
        {"bitmap missing its last pixel byte", dataPath("bmp/truncated-pixel-data.bmp").string(),
         kStreamReadError},
        {"zero-length empty.bmp", dataPath("bmp/empty.bmp").string(), ""},
        {"bitmap named without extension", dataPath("bmp/24bit-blue-red-no-extension").string(),
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            (void)loadPicture(c.path);
            EXPECT_EQ(c.error, "") << "loaded";
        } catch (const PictureError& e) {
            EXPECT_EQ(e.what(), c.error);
        }
    }
}

TEST(Load, ZeroLengthFileGivesAnEmptyPicture) {
    const Bitmap picture = loadPicture(dataPath("bmp/empty.bmp").string());
    EXPECT_EQ(picture.width(), 0u);
    EXPECT_EQ(picture.height(), 0u);
    EXPECT_TRUE(picture.empty());
}

TEST(Load, BitmapWithoutExtensionKeepsItsPixels) {
    const Bitmap picture = loadPicture(dataPath("bmp/24bit-blue-red-no-extension").string());
    ASSERT_EQ(picture.width(), 2u);
    ASSERT_EQ(picture.height(), 1u);
    EXPECT_EQ(picture.depth(), 24);
    EXPECT_EQ(picture.pixelColor(0, 0), (Rgb{0, 0, 255}));
    EXPECT_EQ(picture.pixelColor(1, 0), (Rgb{255, 0, 0}));
}

} // namespace

// The picture test program has no shared main; each file brings a weak one so any
// subset of the files links.
__attribute__((weak)) int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
