/*
 * Answers for a build without Qt: no decoder, and nothing decoded.
 */
#include "support/QtDecoder.h"

namespace pelvaro::test {

bool haveQtDecoder() {
    return false;
}

std::optional<QtDecoded> decodeWithQt(std::span<const std::uint8_t>, const char*) {
    return std::nullopt;
}

} // namespace pelvaro::test
