/*
 * Keeps a private copy of the picture's top rows and stamps one name after another onto it. Each
 * stamp first undoes the last one from the untouched base, so a name costs only the rows inked
 * before and now.
 */
#include "generate/BandStamper.h"

#include <algorithm>
#include <cstring>

namespace pelvaro::generate {

std::uint32_t BandStamper::rowsFor(const picture::Bitmap& base, const stamp::TextFont& font) {
    // A negative reach becomes 0 before the unsigned cast, and a reach of 40 on a 30-row picture
    // gives 30.
    return std::min<std::uint32_t>(base.height(),
                                   std::uint32_t(std::max(0, stamp::Stamper(font).reachBottom())));
}

BandStamper::BandStamper(const picture::Bitmap& base, const stamp::TextFont& font)
    : base_(base), stamper_(font),
      band_(base.width(),
            std::min<std::uint32_t>(base.height(),
                                    std::uint32_t(std::max(0, stamper_.reachBottom()))),
            base.depth()) {
    band_.palette = base.palette;
    band_.masks = base.masks;
    band_.headerStyle = base.headerStyle;
    band_.transparent = base.transparent;
    band_.transparentColor = base.transparentColor;
    band_.alphaFormat = base.alphaFormat;
    for (std::uint32_t y = 0; y < band_.height(); ++y)
        std::memcpy(band_.row(y), base.row(y), base.stride());
}

const stamp::GlyphMask& BandStamper::stamp(const QString& name) {
    // Put back the rows the previous name inked.
    for (int y = mask_.inkTop; y < mask_.inkBottom; ++y)
        std::memcpy(band_.row(std::uint32_t(y)), base_.row(std::uint32_t(y)), base_.stride());
    // Replaced only after the rows are restored, because the old mask is the sole record of them.
    mask_ = stamper_.render(name, stamp::takesSmoothText(band_.depth()), int(band_.width()),
                            int(band_.height()));
    stamper_.apply(band_, mask_);
    return mask_;
}

} // namespace pelvaro::generate
