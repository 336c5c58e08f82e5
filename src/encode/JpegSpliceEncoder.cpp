// JPEG encoders from the band: the splice (picture/JpegSplice) where the band's
// MCU rows leave some below them and the splice reproduces the plain file,
// else the rewrite encoders (JpegRewriteEncoder.cpp).
#include "encode/Encoder.h"
#include "encode/SpliceEncoder.h"
#include "picture/JpegSplice.h"

namespace pelvaro::encode {

std::unique_ptr<EncoderSetup> makeJpegSpliceEncoders(const picture::Bitmap& base,
                                                     const stamp::TextFont& font,
                                                     const StillWanted& stillWanted) {
    if (base.empty())
        return nullptr;
    const std::uint32_t bandRows = BandStamper::rowsFor(base, font);
    // A band that covers the whole picture saves nothing.
    if (bandRows >= base.height())
        return nullptr;
    const std::uint32_t bandMcuRows =
        (bandRows + picture::kJpegMcuSide - 1) / picture::kJpegMcuSide;
    if (std::uint64_t(bandMcuRows) * picture::kJpegMcuSide < base.height()) {
        using Setup = SpliceEncoderSetup<picture::JpegSpliceTemplate, picture::JpegSpliceWorker>;
        try {
            return std::make_unique<Setup>(base, font, bandMcuRows, stillWanted);
        } catch (const picture::JpegSpliceUnsuitable&) {
            // A file laid out otherwise than expected: encode it whole.
        }
    }
    picture::checkStillWanted(stillWanted);
    return makeJpegRewriteEncoders(base, font, bandRows);
}

} // namespace pelvaro::encode
