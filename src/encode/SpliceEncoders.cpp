/*
 * Asks the format's row for splice encoders and takes the plain ones when it returns null.
 */
#include "encode/Encoder.h"

namespace pelvaro::encode {

std::unique_ptr<EncoderSetup> makeSpliceEncoders(const picture::Bitmap& base,
                                                 const stamp::TextFont& font, OutputFormat format,
                                                 int threads, const StillWanted& stillWanted) {
    std::unique_ptr<EncoderSetup> spliced =
        formatRow(format).makeSplice(base, font, threads, stillWanted);
    // Only null leads to the plain encoders; a SetupStopped thrown above passes on to the caller.
    return spliced ? std::move(spliced) : makePlainEncoders(base, font, format);
}

} // namespace pelvaro::encode
