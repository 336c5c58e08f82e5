#include "picture/Jpeg.h"

#include "picture/PictureError.h"

namespace pelvaro::picture {

struct JpegWriter::State {};
JpegWriter::JpegWriter() : state_(std::make_unique<State>()) {}
JpegWriter::~JpegWriter() = default;
Bitmap readJpeg(std::span<const std::uint8_t>) { throw PictureError("JPEG エラー #0"); }
void JpegWriter::write(const Bitmap&, std::vector<std::uint8_t>&) { throw PictureError("not yet"); }

} // namespace pelvaro::picture
