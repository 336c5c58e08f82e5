#include "picture/BmpSplice.h"

#include "picture/Bmp.h"
#include "picture/PictureError.h"

#include <algorithm>
#include <cstring>

namespace pelvaro::picture {

BmpSpliceTemplate::BmpSpliceTemplate(const Bitmap& base, std::uint32_t bandRows)
    : base_(base), bandRows_(std::min(bandRows, base.height())) {
    // A picture with no pixels has no rows to copy.
    if (base.empty())
        throw PictureError(kCannotSpliceEmpty, PictureFault::Empty);
    writeBmp(base, baseFile_);
    headSize_ = baseFile_.size() - base.stride() * bandRows_;
}

BmpSpliceWorker::BmpSpliceWorker(const BmpSpliceTemplate& spliceTemplate)
    : template_(spliceTemplate),
      fileTail_(spliceTemplate.base().stride() * spliceTemplate.bandRows()) {}

FilePieces BmpSpliceWorker::splice(const Bitmap& band, const InkRect&) {
    const Bitmap& base = template_.base();
    const std::size_t stride = base.stride();
    // The writer zeroes row padding; the band keeps what the base picture holds.
    const std::size_t used = (std::size_t(base.width()) * std::size_t(base.depth()) + 7) / 8;
    std::uint8_t* out = fileTail_.data();
    for (std::uint32_t y = template_.bandRows(); y-- > 0; out += stride) {
        std::memcpy(out, band.row(y), used);
        std::memset(out + used, 0, stride - used);
    }
    pieces_ = {template_.fileHead(), fileTail_};
    return pieces_;
}

} // namespace pelvaro::picture
