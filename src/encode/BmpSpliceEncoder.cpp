// BMP encoders from the band; the splice itself is picture/BmpSplice.
#include "encode/Encoder.h"
#include "encode/SpliceEncoder.h"
#include "picture/BmpSplice.h"

namespace pelvaro::encode {

std::unique_ptr<EncoderRun> makeBmpSpliceEncoders(const picture::Bitmap& base,
                                                  const stamp::TextFont& font,
                                                  const StillWanted& stillWanted) {
    // A picture with no pixels has no rows to copy; the plain path writes its header.
    if (base.empty())
        return nullptr;
    picture::checkStillWanted(stillWanted);
    using Run = SpliceEncoderRun<picture::BmpSpliceRun, picture::BmpSpliceWorker>;
    return std::make_unique<Run>(base, font, BandStamper::rowsFor(base, font));
}

} // namespace pelvaro::encode
