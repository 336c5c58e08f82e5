// Choosing the decoder by extension, and what loading a bitmap file gives or refuses.
#include "picture/Load.h"

#include "picture/Bmp.h"
#include "picture/Jpeg.h"
#include "picture/PictureError.h"
#include "picture/Png.h"
#include "support/MemoryLimit.h"
#include "support/Pictures.h"
#include "support/RowNames.h"
#include "support/TestData.h"
#include "system/Error.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace {

using namespace pelvaro::picture;
using pelvaro::test::dataPath;
using pelvaro::test::TempDir;

struct NameCase {
    const char* path;
    const char* extension;
    Decoder decoder;
};

class DecoderByName : public testing::TestWithParam<NameCase> {};

TEST_P(DecoderByName, AndItsExtension) {
    EXPECT_EQ(extensionOf(GetParam().path), GetParam().extension);
    EXPECT_EQ(decoderFor(GetParam().path), GetParam().decoder);
}

INSTANTIATE_TEST_SUITE_P(Load, DecoderByName,
                         testing::Values(NameCase{"photo.jpg", ".jpg", Decoder::Jpeg},
                                         NameCase{"photo.JPG", ".JPG", Decoder::Jpeg},
                                         NameCase{"photo.jpeg", ".jpeg", Decoder::Jpeg},
                                         // Upper-case ".JPEG" is taken as JPEG too, on purpose.
                                         NameCase{"photo.JPEG", ".JPEG", Decoder::Jpeg},
                                         NameCase{"photo.Jpeg", ".Jpeg", Decoder::Jpeg},
                                         NameCase{"icon.PNG", ".PNG", Decoder::Png},
                                         NameCase{"data", "", Decoder::Bmp},
                                         NameCase{"x.bmp", ".bmp", Decoder::Bmp},
                                         NameCase{"a.b/c", "", Decoder::Bmp},
                                         NameCase{"archive.tar.png", ".png", Decoder::Png},
                                         NameCase{"photo.jpg.bmp", ".bmp", Decoder::Bmp},
                                         NameCase{"trailing.", ".", Decoder::Bmp},
                                         NameCase{"/pictures/.png", ".png", Decoder::Png}),
                         [](const testing::TestParamInfo<NameCase>& row) {
                             return pelvaro::test::testName(row.param.path);
                         });

struct LoadCase {
    const char* name;
    // The file to load, given the test's folder.
    std::function<std::string(const TempDir&)> path;
    // The error text for that path; empty: it loads.
    std::function<std::string(const std::string&)> error;
};

std::function<std::string(const TempDir&)> inTempDir(const char* name) {
    return [name](const TempDir& dir) { return (dir / name).string(); };
}
std::function<std::string(const TempDir&)> inData(const char* name) {
    return [name](const TempDir&) { return dataPath(name).string(); };
}
std::function<std::string(const std::string&)> text(std::string error) {
    return [error](const std::string&) { return error; };
}
[[maybe_unused]] std::function<std::string(const std::string&)> cannotOpen(const char* reason) {
    return [reason](const std::string& path) {
        return "ファイル " + path + " は開けません。 " + reason + " ";
    };
}

#ifdef _WIN32
using pelvaro::system::ErrorKind;
std::function<std::string(const std::string&)> cannotOpenBecause(ErrorKind kind) {
    return [kind](const std::string& path) {
        return "ファイル " + path + " は開けません。 " +
               pelvaro::system::reasonText(pelvaro::system::errorOfKind(kind)) + " ";
    };
}
#endif

// A folder holding a folder named folder.bmp, and no missing.bmp.
class LoadBitmapFile : public testing::TestWithParam<LoadCase> {
protected:
    LoadBitmapFile() { std::filesystem::create_directory(dir / "folder.bmp"); }
    TempDir dir;
};

TEST_P(LoadBitmapFile, LoadsOrGivesItsErrorText) {
    const std::string path = GetParam().path(dir);
    const std::string error = GetParam().error(path);
    try {
        (void)loadPicture(path);
        EXPECT_EQ(error, "") << "loaded";
    } catch (const PictureError& e) {
        EXPECT_EQ(e.what(), error);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Load, LoadBitmapFile,
    testing::ValuesIn(std::vector<LoadCase>{
#ifdef _WIN32
        // Windows's own texts for its codes (they differ by language, and under Wine).
        {"missing file", inTempDir("missing.bmp"), cannotOpenBecause(ErrorKind::NotFound)},
        {"a folder", inTempDir("folder.bmp"), cannotOpenBecause(ErrorKind::IsFolder)},
#else
        {"missing file", inTempDir("missing.bmp"), cannotOpen("No such file or directory")},
        {"a folder", inTempDir("folder.bmp"), cannotOpen("Is a directory")},
#endif
        {"GIF named .bmp", inData("bmp/gif-signature.bmp"), text(kInvalidBitmap)},
        {"bitmap missing its last pixel byte", inData("bmp/truncated-pixel-data.bmp"),
         text(kStreamReadError)},
        {"zero-length empty.bmp", inData("bmp/empty.bmp"), text("")},
        {"bitmap named without extension", inData("bmp/24bit-blue-red-no-extension"), text("")},
    }),
    pelvaro::test::RowName());

// Only the part of a bitmap file its headers point at is read: on both sides of
// the first 64 KiB, with bytes after the rows or without, uncompressed or RLE,
// the file loads as its decoder takes it whole, and a file cut short within its
// rows is refused as one.
TEST(Load, ABitmapLoadsAsItsDecoderTakesTheWholeFile) {
    TempDir dir;
    const auto rgb = [](std::uint32_t width, std::uint32_t height) {
        Bitmap picture(width, height, 24);
        for (std::uint32_t y = 0; y < height; ++y)
            for (std::size_t i = 0; i < picture.stride(); ++i)
                picture.row(y)[i] = std::uint8_t(i * 7 + y);
        std::vector<std::uint8_t> file;
        writeBmp(picture, file);
        return file;
    };
    // An 8-bit RLE picture of 200 x 200: rows of 100 runs of two pixels.
    std::vector<std::uint8_t> rle = rgb(1, 1);
    {
        std::vector<std::uint8_t> data;
        for (int y = 0; y < 200; ++y) {
            for (int x = 0; x < 100; ++x)
                data.insert(data.end(), {2, std::uint8_t(x)});
            data.insert(data.end(), {0, 0});
        }
        data.insert(data.end(), {0, 1});
        Bitmap palette(200, 200, 8);
        palette.palette.resize(256);
        std::vector<std::uint8_t> header;
        writeBmp(palette, header);
        rle.assign(header.begin(), header.begin() + 54 + 1024);
        for (const std::size_t field : {28, 30})
            rle[field] = field == 28 ? 8 : 1; // 8 bits, RLE8
        rle.insert(rle.end(), data.begin(), data.end());
        // RLE data longer than the first 64 KiB: a second copy of every row.
        for (int copy = 0; copy < 3; ++copy)
            rle.insert(rle.end(), data.begin(), data.end());
    }
    const std::vector<std::uint8_t> small = rgb(100, 100); // 30054 bytes
    const std::vector<std::uint8_t> large = rgb(200, 200); // 120054 bytes
    struct Row {
        const char* name;
        std::vector<std::uint8_t> file;
        std::size_t extra; // bytes of 0x5A after the file
        bool refused;
    };
    const Row rows[] = {
        {"within the first 64 KiB", small, 0, false},
        {"up to the last byte of the first 64 KiB", small, 65536 - small.size(), false},
        {"one byte past them", small, 65537 - small.size(), false},
        {"larger than them", large, 0, false},
        {"larger, with bytes after the rows", large, 100000, false},
        {"cut short within the rows", std::vector<std::uint8_t>(large.begin(), large.end() - 1), 0,
         true},
        {"RLE larger than them", rle, 0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::uint8_t> bytes = row.file;
        bytes.insert(bytes.end(), row.extra, 0x5A);
        pelvaro::test::writeBytes(dir / "x.bmp", bytes);
        std::string whole, bounded;
        Bitmap expected, loaded;
        try {
            expected = readBmp(bytes);
        } catch (const PictureError& e) {
            whole = e.what();
        }
        try {
            loaded = loadPicture((dir / "x.bmp").string());
        } catch (const PictureError& e) {
            bounded = e.what();
        }
        EXPECT_EQ(bounded, whole);
        EXPECT_EQ(!bounded.empty(), row.refused) << bounded;
        EXPECT_EQ(loaded.width(), expected.width());
        EXPECT_EQ(loaded.height(), expected.height());
        EXPECT_TRUE(std::equal(loaded.pixels().begin(), loaded.pixels().end(),
                               expected.pixels().begin(), expected.pixels().end()));
    }
}

/* Files that take a few kilobytes of disk but whose size is gigabytes: a
   sparse file whose hole follows the picture or lies between a bitmap's
   headers and its pixels. Only what the format's own structure points at is
   read, so each loads, or is refused with its reason, in a child that may not
   take 300 MB; read whole, they need gigabytes. */
struct SparseCase {
    const char* name;
    std::function<std::vector<std::uint8_t>()> start; // the file's bytes before the hole
    std::uint64_t size;                               // the file's size, the hole included
    std::string outcome; // "W x H" when it loads, else the error text (%s: the file's path)
};

constexpr std::uint64_t kThreeGigabytes = 3'000'000'000;
constexpr std::uint64_t kFourGiB = std::uint64_t{4} << 30;

std::vector<std::uint8_t> pngOf(std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> file;
    PngWriter().write(pelvaro::test::noisyPicture(width, height, 24), file);
    return file;
}

std::vector<std::uint8_t> jpegOf(std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> file;
    JpegWriter().write(pelvaro::test::noisyPicture(width, height, 24), file);
    return file;
}

// The signature and IHDR of a 200 x 100 PNG, then the header of a chunk
// (the file holds it) of `length` bytes of `type`.
std::vector<std::uint8_t> pngHeaderThen(std::uint32_t length, const char* type) {
    std::vector<std::uint8_t> file = pngOf(200, 100);
    file.resize(8 + 25);
    for (int shift = 24; shift >= 0; shift -= 8)
        file.push_back(std::uint8_t(length >> shift));
    file.insert(file.end(), type, type + 4);
    return file;
}

// A 1 x 1 24-bit bitmap whose header puts its pixels at `offset`.
std::vector<std::uint8_t> bitmapWithPixelsAt(std::uint32_t offset) {
    std::vector<std::uint8_t> file;
    Bitmap picture(1, 1, 24);
    writeBmp(picture, file);
    file.resize(54);
    for (int i = 0; i < 4; ++i)
        file[10 + std::size_t(i)] = std::uint8_t(offset >> (8 * i));
    return file;
}

class LoadSparseFile : public testing::TestWithParam<SparseCase> {};

TEST_P(LoadSparseFile, ReadsOnlyWhatItsStructurePointsAt) {
    if (!pelvaro::test::kMemoryCanBeCapped)
        GTEST_SKIP() << "no child process with capped memory here";
    const SparseCase& row = GetParam();
    const TempDir dir;
    const std::string ext = row.name[0] == 'P' ? ".png" : row.name[0] == 'J' ? ".jpg" : ".bmp";
    const std::filesystem::path path = dir / ("sparse" + ext);
    pelvaro::test::writeBytes(path, row.start());
    std::filesystem::resize_file(path, row.size);
    const std::string outcome = pelvaro::test::inChildWithMemory(300u << 20, [&] {
        const Bitmap picture = loadPicture(path.string());
        return std::to_string(picture.width()) + " x " + std::to_string(picture.height());
    });
    std::string expected = row.outcome;
    if (const std::size_t at = expected.find("%s"); at != std::string::npos)
        expected.replace(at, 2, path.string());
    EXPECT_EQ(outcome, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Load, LoadSparseFile,
    testing::ValuesIn(std::vector<SparseCase>{
        {"PNG of 200 x 100 followed by a 3 GB hole", [] { return pngOf(200, 100); },
         kThreeGigabytes, "200 x 100"},
        {"JPEG of 200 x 100 followed by a 3 GB hole", [] { return jpegOf(200, 100); },
         kThreeGigabytes, "200 x 100"},
        {"bitmap of 1 x 1 whose pixels are 3 GB into the file",
         [] { return bitmapWithPixelsAt(3'000'000'000); }, 3'000'000'004, "1 x 1"},
        {"PNG signature and IHDR followed by a 3 GB hole",
         [] {
             std::vector<std::uint8_t> file = pngOf(200, 100);
             file.resize(8 + 25);
             return file;
         },
         kThreeGigabytes, "PNG 画像が不正です: [00][00][00][00]: invalid chunk type"},
        {"JPEG header followed by a 3 GB hole",
         [] {
             std::vector<std::uint8_t> file = jpegOf(200, 100);
             const std::uint8_t sos[] = {0xFF, 0xDA};
             file.erase(std::search(file.begin(), file.end(), sos, sos + 2), file.end());
             return file;
         },
         kThreeGigabytes, "JPEG エラー #59"}, // JERR_SOF_NO_SOS: a frame without its scan
        // Loads as a file cut short does, the rest gray.
        {"JPEG of 200 x 100 cut short within its data, followed by a 3 GB hole",
         [] {
             std::vector<std::uint8_t> file = jpegOf(200, 100);
             file.resize(file.size() * 6 / 10);
             return file;
         },
         kThreeGigabytes, "200 x 100"},
        // The largest file read, and one byte more: refused before any of it is read.
        {"JPEG of 200 x 100 followed by a hole to 4 GiB", [] { return jpegOf(200, 100); }, kFourGiB,
         "200 x 100"},
        {"JPEG of 200 x 100 followed by a hole to 4 GiB and one byte",
         [] { return jpegOf(200, 100); }, kFourGiB + 1, openErrorText("%s", kFileTooLarge)},
        {"bitmap of 1 x 1 whose pixels are the last 4 bytes of 4 GiB",
         [] { return bitmapWithPixelsAt(std::uint32_t(kFourGiB - 4)); }, kFourGiB, "1 x 1"},
        {"bitmap of 1 x 1 whose pixels end a byte before the end of 4 GiB and one byte",
         [] { return bitmapWithPixelsAt(std::uint32_t(kFourGiB - 4)); }, kFourGiB + 1,
         openErrorText("%s", kFileTooLarge)},
        // The text is passed over, not kept: the chunk after it (in the hole) is
        // what is refused.
        {"PNG with a text chunk of 2 GB inside the file",
         [] { return pngHeaderThen(2'000'000'000, "tEXt"); }, kThreeGigabytes,
         "PNG 画像が不正です: [00][00][00][00]: invalid chunk type (tEXt: chunk data is too "
         "large)"},
    }),
    pelvaro::test::RowName());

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
#ifdef _WIN32
    // Windows has no FIFOs: a named pipe whose server waits for a client is the nearest.
    {"pipe_with_no_writer",
     [](const TempDir&) {
         static const std::wstring name =
             L"\\\\.\\pipe\\pelvaro-load-test-" + std::to_wstring(::GetCurrentProcessId());
         static const HANDLE server = ::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_OUTBOUND,
                                                         PIPE_TYPE_BYTE, 1, 0, 0, 0, nullptr);
         EXPECT_NE(server, INVALID_HANDLE_VALUE);
         return pelvaro::test::utf8Path(name);
     }},
    {"endless_device", [](const TempDir&) { return std::string("NUL"); }},
#else
    {"FIFO_with_no_writer",
     [](const TempDir& dir) {
         const std::string path = (dir / "fifo").string();
         EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
         return path;
     }},
    {"endless_device", [](const TempDir&) { return std::string("/dev/zero"); }},
#endif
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

// Files are read as bytes: a C runtime's text mode would stop at the first
// 0x1A and turn CR LF into LF.
TEST(Load, ReadWholeFileKeepsEveryByte) {
    const TempDir dir;
    const std::vector<std::uint8_t> bytes = {'B', 'M', '\r', '\n', 0x1A, '\n', 0x00, '\r', 'x'};
    pelvaro::test::writeBytes(dir / "bytes.bmp", bytes);
    EXPECT_EQ(readWholeFile((dir / "bytes.bmp").string()), bytes);
}

// Paths are UTF-8 everywhere; on Windows they reach the system through its
// wide calls, so a name outside the ANSI code page is found.
TEST(Load, PictureUnderAJapaneseName) {
    const TempDir dir;
    const Bitmap picture = pelvaro::test::noisyPicture(3, 2, 24);
    std::vector<std::uint8_t> png, bmp;
    PngWriter().write(picture, png);
    writeBmp(picture, bmp);
    const struct {
        const char8_t* name;
        const std::vector<std::uint8_t>& bytes;
    } files[] = {{u8"画像.png", png}, {u8"写真フォルダ/名前.bmp", bmp}};
    for (const auto& file : files) {
        const std::filesystem::path path = dir.path() / file.name;
        std::filesystem::create_directories(path.parent_path());
        pelvaro::test::writeBytes(path, file.bytes);
        const Bitmap loaded = loadPicture(pelvaro::test::utf8Path(path));
        EXPECT_EQ(loaded.width(), 3u) << pelvaro::test::utf8Path(path);
        EXPECT_EQ(loaded.height(), 2u) << pelvaro::test::utf8Path(path);
    }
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
