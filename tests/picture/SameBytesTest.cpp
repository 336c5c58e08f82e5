// Same inputs, same files: one fixed picture encoded in every format gives
// bytes stated here as digests, whatever the platform (the same test runs on
// Linux and, cross-built, on Windows), the compiler or the build of the codec
// libraries.
#include "picture/Bitmap.h"
#include "picture/Bmp.h"
#include "picture/Jpeg.h"
#include "picture/Png.h"
#include "support/Pictures.h"
#include "support/Sha256.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace pelvaro::picture;
using pelvaro::test::sha256Hex;

// 37 x 23 (odd, so BMP rows are padded and JPEG blocks cut at both edges):
// gradients in each channel with a sharp diagonal edge, so every codec has
// smooth areas and detail to code.
Bitmap fixedPicture() {
    return pelvaro::test::paintedPicture(37, 23, [](std::uint32_t x, std::uint32_t y) {
        const bool above = x * 23 < y * 37;
        return Rgb{std::uint8_t(x * 7), std::uint8_t(y * 11), std::uint8_t(above ? 200 : 40)};
    });
}

TEST(SameBytes, FixedPictureAsBmp) {
    std::vector<std::uint8_t> file;
    writeBmp(fixedPicture(), file);
    EXPECT_EQ(file.size(), 2630u);
    EXPECT_EQ(sha256Hex(file), "ede74f03c4584753201dd3221cc6531aab2b191564d43c6b6ff38ddc13324940");
}

TEST(SameBytes, FixedPictureAsPng) {
    std::vector<std::uint8_t> file;
    PngWriter().write(fixedPicture(), file);
    EXPECT_EQ(sha256Hex(file), "7f0f4b4b16f6a4509bc7ec3d35cd640af03e0136d6007c8060e911b4873d0619");
}

TEST(SameBytes, FixedPictureAsJpeg) {
    std::vector<std::uint8_t> file;
    JpegWriter().write(fixedPicture(), file);
    EXPECT_EQ(sha256Hex(file), "26f78da1325a3bcf882dcdef4d88bc1c47ba24228fbd0daad49e70d3b530c486");
}

// The digest itself, against FIPS 180-4's examples, so a fault there cannot
// hide one in the files.
TEST(SameBytes, DigestOfKnownMessages) {
    const std::string abc = "abc";
    EXPECT_EQ(sha256Hex({reinterpret_cast<const std::uint8_t*>(abc.data()), abc.size()}),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256Hex({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    const std::string two =
        "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"; // two blocks once padded
    EXPECT_EQ(sha256Hex({reinterpret_cast<const std::uint8_t*>(two.data()), two.size()}),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

} // namespace
