// Any input gives either a picture or PictureError: no crash, hang or huge allocation.
#include "ReaderCheck.h"
#include "picture/Bmp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    pelvaro::fuzz::checkReader(
        [](std::span<const std::uint8_t> file) { return pelvaro::picture::readBmp(file); }, data,
        size);
    return 0;
}
