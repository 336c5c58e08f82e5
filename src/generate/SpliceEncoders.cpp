/*
 * Chooses the splice encoders for the output format and falls back to the plain encoders when the
 * chosen maker returns null.
 */
#include "generate/Encoder.h"

namespace pelvaro::generate {

std::unique_ptr<EncoderRun> makeSpliceEncoders(const picture::Bitmap& base,
                                               const stamp::TextFont& font, OutputFormat format,
                                               int threads, const StillWanted& stillWanted) {
    std::unique_ptr<EncoderRun> spliced;
    switch (format) {
    case OutputFormat::Bmp:
        spliced = makeBmpSpliceEncoders(base, font, stillWanted);
        break;
    case OutputFormat::Png:
        // Only PNG receives `threads`; the count has no effect on the other formats.
        spliced = makePngSpliceEncoders(base, font, threads, stillWanted);
        break;
    case OutputFormat::Jpeg:
        spliced = makeJpegSpliceEncoders(base, font, stillWanted);
        break;
    }
    // Without the move, this conditional would have to copy `spliced`, which a unique_ptr forbids.
    return spliced ? std::move(spliced) : makePlainEncoders(base, font, format);
}

} // namespace pelvaro::generate
