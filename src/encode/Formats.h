// The output formats' encoders, one row each beside the picture formats' own
// rows (picture/PictureFormats.h: extensions and decoder), with the words the
// tool takes for them. Adding a format means a codec, a row there and a row here
// (and the window's button, app/FormatButtons.cpp).
#pragma once

#include "picture/Bitmap.h"
#include "picture/PictureFormats.h"
#include "picture/Splice.h"
#include "stamp/TextFont.h"

#include <QString>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace pelvaro::encode {

using OutputFormat = picture::PictureFormat;

class EncoderSetup;

// Writes whole pictures in one format; one per worker, so it may keep buffers.
class PictureWriter {
public:
    virtual ~PictureWriter() = default;
    virtual void write(const picture::Bitmap& picture, std::vector<std::uint8_t>& out) = 0;
};

struct FormatRow {
    OutputFormat format;
    std::span<const std::string_view> words; // what --format takes, lower case
    std::unique_ptr<PictureWriter> (*makeWriter)();
    // The encoders that redo only the rows a name touches; null where that does not apply.
    std::unique_ptr<EncoderSetup> (*makeSplice)(const picture::Bitmap& base,
                                                const stamp::TextFont& font, int threads,
                                                const picture::StillWanted& stillWanted);

    // Its extensions and decoder.
    const picture::PictureFormatRow& picture() const { return picture::pictureFormat(format); }
};

// Every format, in the order the fronts list them; the first is the default.
std::span<const FormatRow> formatTable();

const FormatRow& formatRow(OutputFormat format);

// The row whose words hold `word` (any case); null for none.
const FormatRow* formatForWord(std::string_view word);

// ".bmp", ".jpg" or ".png".
QString extensionFor(OutputFormat format);

} // namespace pelvaro::encode
