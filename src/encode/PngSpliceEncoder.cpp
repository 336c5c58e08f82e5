// PNG encoders from the band; the splice itself is picture/PngSplice.
#include "encode/Encoder.h"
#include "encode/SpliceEncoder.h"
#include "picture/PngSplice.h"
#include "save/SharedBlocks.h"

namespace pelvaro::encode {

// The rows below the band start on a shared block in every file.
static_assert(picture::kPngShareAlignment == save::kShareBlock);

std::unique_ptr<EncoderSetup> makePngSpliceEncoders(const picture::Bitmap& base,
                                                    const stamp::TextFont& font, int threads,
                                                    const StillWanted& stillWanted) {
    if (base.empty())
        return nullptr;
    const std::uint32_t bandRows = BandStamper::rowsFor(base, font);
    // Splicing pays only when most rows lie below the band.
    if (bandRows == 0 || std::uint64_t(bandRows) * 2 > base.height())
        return nullptr;
    using Setup = SpliceEncoderSetup<picture::PngSpliceTemplate, picture::PngSpliceWorker>;
    return std::make_unique<Setup>(base, font, bandRows, threads, stillWanted);
}

} // namespace pelvaro::encode
