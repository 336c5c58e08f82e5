#include "generate/Encoder.h"

namespace pelvaro::generate {

std::unique_ptr<EncoderFactory> makeJpegBandEncoders(const picture::Bitmap&, const stamp::TextFont&,
                                                     int) {
    return nullptr;
}

} // namespace pelvaro::generate
