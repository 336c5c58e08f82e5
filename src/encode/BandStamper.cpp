/*
 * Keeps a copy of the base picture's top rows and stamps one name after another onto it. Each call
 * first restores the rows that the last mask inked, then renders and applies the new mask, so band
 * and mask must stay in step.
 */
#include "encode/BandStamper.h"

#include <algorithm>
#include <cstring>

namespace pelvaro::encode {

// A negative reach counts as 0, and a reach of 120 on a picture 100 rows high gives 100.
std::uint32_t BandStamper::rowsFor(const picture::Bitmap& base, const stamp::TextFont& font) {
    return std::min<std::uint32_t>(base.height(),
                                   std::uint32_t(std::max(0, stamp::Stamper(font).reachBottom())));
}

std::size_t BandStamper::textBytes(const picture::Bitmap& base, const stamp::TextFont& font) {
    return std::size_t(4 + 1) * base.width() * rowsFor(base, font);
}

std::size_t BandStamper::workBytes(const picture::Bitmap& base, const stamp::TextFont& font) {
    return base.stride() * rowsFor(base, font) + textBytes(base, font);
}

// The band's height comes from stamper_, which is declared before band_ and so is already built
// here.
BandStamper::BandStamper(const picture::Bitmap& base, const stamp::TextFont& font)
    : base_(base), stamper_(font),
      band_(base.copyRows(
          0, std::min<std::uint32_t>(base.height(),
                                     std::uint32_t(std::max(0, stamper_.reachBottom()))))) {}

picture::InkRect BandStamper::stamp(const QString& name) {
    // Put back the rows the previous name inked.
    for (int y = mask_.inkTop; y < mask_.inkBottom; ++y)
        std::memcpy(band_.row(std::uint32_t(y)), base_.row(std::uint32_t(y)), base_.stride());
    // Replaces the old mask only now, because the loop above still needed its ink rows.
    mask_ = stamper_.render(name, stamp::takesSmoothText(band_.depth()), int(band_.width()),
                            int(band_.height()));
    stamper_.apply(band_, mask_);
    return {mask_.inkLeft, mask_.inkTop, mask_.inkRight, mask_.inkBottom};
}

} // namespace pelvaro::encode
