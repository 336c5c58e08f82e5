// Choosing the decoder by extension, and what loading a bitmap file gives or refuses.
#include "picture/Load.h"

#include "picture/PictureError.h"
#include "support/TestData.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>

namespace {

using namespace pelvaro::picture;
using pelvaro::test::dataPath;
using pelvaro::test::TempDir;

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

struct NotAFileCase {
    const char* name;
    std::function<std::string(const TempDir&)> make; // returns the path
};

// Only regular files are read: anything else is refused at once with the
// open error, without reading from it or waiting on it.
const NotAFileCase kNotFiles[] = {
    {"FIFO_with_no_writer",
     [](const TempDir& dir) {
         const std::string path = (dir / "fifo").string();
         EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
         return path;
     }},
    {"endless_device", [](const TempDir&) { return std::string("/dev/zero"); }},
    {"folder", [](const TempDir& dir) { return dir.path().string(); }},
};

class ReadWholeFile : public testing::TestWithParam<NotAFileCase> {};

TEST_P(ReadWholeFile, RefusesWhatIsNotARegularFile) {
    const TempDir dir;
    const std::string path = GetParam().make(dir);
    try {
        readWholeFile(path);
        ADD_FAILURE() << "no error";
    } catch (const PictureError& e) {
        EXPECT_EQ(e.fault(), PictureFault::CannotOpen);
        const std::string prefix = "ファイル " + path + " は開けません。 ";
        EXPECT_EQ(std::string(e.what()).rfind(prefix, 0), 0u) << e.what();
        EXPECT_GT(std::string(e.what()).size(), prefix.size() + 1) << "no reason given";
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, ReadWholeFile, testing::ValuesIn(kNotFiles),
                         [](const testing::TestParamInfo<NotAFileCase>& row) {
                             return std::string(row.param.name);
                         });

TEST(Load, ReadWholeFileReadsARegularFile) {
    const TempDir dir;
    pelvaro::test::writeBytes(dir / "names.txt", {'a', '\n', 'b'});
    EXPECT_EQ(readWholeFile((dir / "names.txt").string()),
              (std::vector<std::uint8_t>{'a', '\n', 'b'}));
}

// A sparse file: no disk space, and refused before a byte is read.
TEST(Load, FileOverFourGibibytesIsRefusedUnread) {
    const TempDir dir;
    const std::filesystem::path path = dir / "huge.bmp";
    pelvaro::test::writeBytes(path, {'B', 'M'});
    std::filesystem::resize_file(path, (std::uintmax_t{4} << 30) + 1);
    try {
        readWholeFile(path.string());
        ADD_FAILURE() << "no error";
    } catch (const PictureError& e) {
        EXPECT_EQ(e.fault(), PictureFault::CannotOpen);
        EXPECT_EQ(std::string(e.what()),
                  "ファイル " + path.string() + " は開けません。 ファイルが大きすぎます ");
    }
}

} // namespace
