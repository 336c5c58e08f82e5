#include "picture/Png.h"

#include "picture/PictureError.h"

namespace pelvaro::picture {

struct PngWriter::State {};
PngWriter::PngWriter() : state_(std::make_unique<State>()) {}
PngWriter::~PngWriter() = default;
Bitmap readPng(std::span<const std::uint8_t>) { throw PictureError("not yet"); }
void PngWriter::write(const Bitmap&, std::vector<std::uint8_t>&) { throw PictureError("not yet"); }

} // namespace pelvaro::picture
