// BMP encoders from the band; the splice itself is picture/BmpSplice.
#include "generate/Encoder.h"
#include "generate/SpliceEncoder.h"
#include "picture/BmpSplice.h"

namespace pelvaro::generate {

std::unique_ptr<EncoderFactory> makeBmpBandEncoders(const picture::Bitmap& base,
                                                    const stamp::TextFont& font,
                                                    const KeepGoing& keepGoing) {
    // A picture with no pixels has no rows to copy; the plain path writes its header.
    if (base.empty())
        return nullptr;
    if (keepGoing && !keepGoing())
        throw SetupStopped();
    using Run = SpliceEncoderRun<picture::BmpSpliceRun, picture::BmpSpliceWorker>;
    return std::make_unique<Run>(base, font, BandStamper::rowsFor(base, font));
}

} // namespace pelvaro::generate
