#include "picture/Bmp.h"

#include "picture/PictureError.h"

namespace pelvaro::picture {

Bitmap readBmp(std::span<const std::uint8_t>) { throw PictureError(kInvalidBitmap); }
void writeBmp(const Bitmap&, std::vector<std::uint8_t>&) { throw PictureError("not yet"); }

} // namespace pelvaro::picture
