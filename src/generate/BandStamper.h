// Stamps names onto a copy of only the top rows of the base picture: the rows
// below stamper.reachBottom() are the same for every name.
#pragma once

#include "picture/Bitmap.h"
#include "stamp/Stamp.h"

namespace pelvaro::generate {

class BandStamper {
public:
    BandStamper(const picture::Bitmap& base, const stamp::TextFont& font);

    // The band's rows: the picture's rows [0, rows()).
    static std::uint32_t rowsFor(const picture::Bitmap& base, const stamp::TextFont& font);
    std::uint32_t rows() const { return band_.height(); }

    // The base picture's top rows with `name` stamped, exactly as a whole-picture
    // stamp leaves them. The returned mask says which rows and columns have ink.
    const stamp::GlyphMask& stamp(const QString& name);
    const picture::Bitmap& band() const { return band_; }

private:
    const picture::Bitmap& base_;
    stamp::Stamper stamper_;
    picture::Bitmap band_;
    stamp::GlyphMask mask_;
};

} // namespace pelvaro::generate
