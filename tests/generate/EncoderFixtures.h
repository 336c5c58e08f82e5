// Pictures and helpers shared by the tests of the encoders.
#pragma once

#include "generate/OutputFile.h"
#include "picture/Bitmap.h"
#include "stamp/TextFont.h"

#include <cctype>
#include <optional>
#include <string>
#include <vector>

namespace pelvaro::test {

// A picture with a different value in every byte, so a misplaced row or block
// shows. Row padding stays zero, as every reader leaves it.
inline picture::Bitmap noisyPicture(std::uint32_t width, std::uint32_t height, int depth,
                                    std::optional<picture::ColorMasks> masks = std::nullopt) {
    picture::Bitmap picture(width, height, depth);
    picture.masks = masks;
    if (depth <= 8)
        for (int i = 0; i < (1 << depth); ++i)
            picture.palette.push_back(
                {std::uint8_t(i * 37), std::uint8_t(255 - i * 11), std::uint8_t(i * 5 + 9)});
    const std::size_t used = (std::size_t(width) * std::size_t(depth) + 7) / 8;
    std::uint32_t seed = 12345;
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::size_t i = 0; i < used; ++i) {
            seed = seed * 1103515245 + 12345;
            picture.row(y)[i] = std::uint8_t(seed >> 16);
        }
    return picture;
}

// The whole file an encoder gave.
inline std::vector<std::uint8_t> joined(generate::FilePieces pieces) {
    std::vector<std::uint8_t> bytes;
    for (auto piece : pieces)
        bytes.insert(bytes.end(), piece.begin(), piece.end());
    return bytes;
}

struct FontCase {
    const char* name;
    stamp::TextFont font;
};

// A plain font, and one with every style at another size, both in a colour.
inline std::vector<FontCase> fontCases() {
    stamp::TextFont plain;
    plain.color = {250, 20, 40};
    stamp::TextFont styled = plain;
    styled.italic = styled.underline = styled.strikeOut = styled.bold = true;
    styled.pixelHeight = 24;
    return {{"plain", plain}, {"bold italic underline strike-out at 24 px", styled}};
}

// A row name gtest accepts.
inline std::string testName(std::string name) {
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return name;
}

} // namespace pelvaro::test
