// BMP encoders from the band; the splice itself is picture/BmpSplice.
#include "encode/Encoder.h"
#include "encode/SpliceEncoder.h"
#include "picture/BmpSplice.h"

namespace pelvaro::encode {

std::unique_ptr<EncoderSetup> makeBmpSpliceEncoders(const picture::Bitmap& base,
                                                    const stamp::TextFont& font,
                                                    const StillWanted& stillWanted) {
    // A picture with no pixels has no rows to copy; the plain path writes its header.
    if (base.empty())
        return nullptr;
    picture::checkStillWanted(stillWanted);
    using Setup = SpliceEncoderSetup<picture::BmpSpliceTemplate, picture::BmpSpliceWorker>;
    return std::make_unique<Setup>(base, font, BandStamper::rowsFor(base, font));
}

} // namespace pelvaro::encode
