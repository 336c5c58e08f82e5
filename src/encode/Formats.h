// The output formats, one row each: what the fronts show and take, the file
// extension, and the encoders. Adding a format means a codec and one row here.
#pragma once

#include "picture/Bitmap.h"
#include "picture/Splice.h"
#include "stamp/TextFont.h"

#include <QString>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace pelvaro::encode {

enum class OutputFormat { Bmp, Jpeg, Png };

class EncoderRun;

// Writes whole pictures in one format; one per worker, so it may keep buffers.
class PictureWriter {
public:
    virtual ~PictureWriter() = default;
    virtual void write(const picture::Bitmap& picture, std::vector<std::uint8_t>& out) = 0;
};

struct FormatRow {
    OutputFormat format;
    std::string_view extension;              // with its dot
    std::span<const std::string_view> words; // what --format takes, lower case
    std::string_view windowName;             // the radio button's object name
    std::string_view windowLabel;            // its caption, UTF-8
    std::unique_ptr<PictureWriter> (*makeWriter)();
    // The encoders that redo only the rows a name touches; null where that does not apply.
    std::unique_ptr<EncoderRun> (*makeSplice)(const picture::Bitmap& base,
                                              const stamp::TextFont& font, int threads,
                                              const picture::StillWanted& stillWanted);
};

// Every format, in the order the fronts list them; the first is the default.
std::span<const FormatRow> formatTable();

const FormatRow& formatRow(OutputFormat format);

// The row whose words hold `word` (any case); null for none.
const FormatRow* formatForWord(std::string_view word);

// ".bmp", ".jpg" or ".png".
QString extensionFor(OutputFormat format);

} // namespace pelvaro::encode
