/*
 * Ties each output format to its words, its whole-picture writer and its splice encoders in one
 * table. Lookups by format or by word walk that table in order, and what they return points into
 * it, so it stays valid for the whole run. Rows hold plain function pointers, so writers and
 * encoders are made only when a caller asks.
 */
#include "encode/Formats.h"

#include "encode/Encoder.h"
#include "picture/Bmp.h"
#include "picture/Jpeg.h"
#include "picture/Png.h"
#include "system/Ascii.h"

#include <algorithm>
#include <array>

namespace pelvaro::encode {

namespace {

struct BmpWriter final : PictureWriter {
    void write(const picture::Bitmap& picture, std::vector<std::uint8_t>& out) override {
        picture::writeBmp(picture, out);
    }
};

// Holds the codec's writer as a member, so one object serves picture after picture and can keep
// its state between them.
template <class Writer> struct KeptWriter final : PictureWriter {
    void write(const picture::Bitmap& picture, std::vector<std::uint8_t>& out) override {
        writer.write(picture, out);
    }
    Writer writer;
};

template <class W> std::unique_ptr<PictureWriter> make() {
    return std::make_unique<W>();
}

// Drops the thread count so that the signature fits FormatRow::makeSplice; the PNG function
// already has that shape.
std::unique_ptr<EncoderSetup> bmpSplice(const picture::Bitmap& base, const stamp::TextFont& font,
                                        int, const StillWanted& stillWanted) {
    return makeBmpSpliceEncoders(base, font, stillWanted);
}
std::unique_ptr<EncoderSetup> jpegSplice(const picture::Bitmap& base, const stamp::TextFont& font,
                                         int, const StillWanted& stillWanted) {
    return makeJpegSpliceEncoders(base, font, stillWanted);
}

// The rows keep only spans of these arrays, so they need static lifetime. Words must be lower
// case, as formatForWord() compares them with lowered input.
constexpr std::array<std::string_view, 1> kBmpWords{"bmp"};
constexpr std::array<std::string_view, 2> kJpegWords{"jpeg", "jpg"};
constexpr std::array<std::string_view, 1> kPngWords{"png"};

const std::array<FormatRow, 3> kFormats{{
    {OutputFormat::Bmp, kBmpWords, make<BmpWriter>, bmpSplice},
    {OutputFormat::Jpeg, kJpegWords, make<KeptWriter<picture::JpegWriter>>, jpegSplice},
    {OutputFormat::Png, kPngWords, make<KeptWriter<picture::PngWriter>>, makePngSpliceEncoders},
}};

} // namespace

std::span<const FormatRow> formatTable() {
    return kFormats;
}

// A format without a row gets the first one, so the reference is always valid.
const FormatRow& formatRow(OutputFormat format) {
    const auto row = std::find_if(kFormats.begin(), kFormats.end(),
                                  [format](const FormatRow& r) { return r.format == format; });
    return row != kFormats.end() ? *row : kFormats.front();
}

// Matches whole words only: "JPG" is lowered to "jpg" and finds the Jpeg row, while ".jpg" gives
// null.
const FormatRow* formatForWord(std::string_view word) {
    const std::string lowered = system::asciiLowered(word);
    for (const FormatRow& row : kFormats)
        if (std::find(row.words.begin(), row.words.end(), lowered) != row.words.end())
            return &row;
    return nullptr;
}

QString extensionFor(OutputFormat format) {
    const std::string_view extension = picture::pictureFormat(format).fileExtension();
    return QString::fromLatin1(extension.data(), qsizetype(extension.size()));
}

} // namespace pelvaro::encode
