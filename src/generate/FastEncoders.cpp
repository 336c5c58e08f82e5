/*
 * Picks the band encoders for the format and uses the plain ones where that maker returns null.
 * Only null leads to the fallback: an exception, such as SetupStopped from a stopped set-up, goes
 * on to the caller.
 */
#include "generate/Encoder.h"

namespace pelvaro::generate {

std::unique_ptr<EncoderFactory> makeFastEncoders(const picture::Bitmap& base,
                                                 const stamp::TextFont& font, OutputFormat format,
                                                 int threads, const KeepGoing& keepGoing) {
    std::unique_ptr<EncoderFactory> fast;
    switch (format) {
    case OutputFormat::Bmp:
        fast = makeBmpBandEncoders(base, font, keepGoing);
        break;
    case OutputFormat::Png:
        fast = makePngBandEncoders(base, font, threads, keepGoing);
        break;
    case OutputFormat::Jpeg:
        fast = makeJpegBandEncoders(base, font, threads, keepGoing);
        break;
    }
    return fast ? std::move(fast) : makePlainEncoders(base, font, format);
}

} // namespace pelvaro::generate
