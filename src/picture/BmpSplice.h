// Bitmap files spliced from a band: rows run bottom-up, so the rows no name
// touches come first in the file and the stamped band rows last. The first
// part is laid out once per run, as the start of the base picture's whole
// file; per name only the band's rows are copied.
// Writing a few large pieces is much cheaper for the kernel than a piece per row.
#pragma once

#include "picture/Bitmap.h"
#include "picture/Splice.h"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace pelvaro::picture {

// Run-wide: made by one thread, then only read by the workers, from any thread.
class BmpSpliceTemplate {
public:
    // `bandRows` rows at the top are spliced per name. Throws PictureError for
    // a picture without pixels.
    BmpSpliceTemplate(const Bitmap& base, std::uint32_t bandRows);

    const Bitmap& base() const { return base_; }
    std::uint32_t bandRows() const { return bandRows_; }
    // The whole file of the base picture: the template every file is cut from,
    // each part at its own offset, so the blocks a name leaves alone can be
    // shared with it on file systems that clone.
    std::span<const std::uint8_t> templateBytes() const { return baseFile_; }
    // The headers and the rows below the band, as in the file: the start of
    // the template.
    std::span<const std::uint8_t> fileHead() const {
        return std::span<const std::uint8_t>(baseFile_).first(headSize_);
    }

private:
    const Bitmap& base_;
    const std::uint32_t bandRows_;
    std::vector<std::uint8_t> baseFile_;
    std::size_t headSize_ = 0;
};

// Per worker: one thread uses it, file after file; the template must outlive it.
class BmpSpliceWorker {
public:
    explicit BmpSpliceWorker(const BmpSpliceTemplate& spliceTemplate);

    // The file of the base with its top rows replaced by `band`; the same
    // bytes as writeBmp gives for the whole stamped picture.
    FilePieces splice(const Bitmap& band, const InkRect& ink);

private:
    const BmpSpliceTemplate& template_;
    std::vector<std::uint8_t> fileTail_;
    std::array<std::span<const std::uint8_t>, 2> pieces_;
};

} // namespace pelvaro::picture
