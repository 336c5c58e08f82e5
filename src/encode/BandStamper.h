// Stamps names onto a copy of only the top rows of the base picture: the rows
// below stamper.reachBottom() are the same for every name.
#pragma once

#include "picture/Bitmap.h"
#include "picture/Splice.h"
#include "stamp/Stamp.h"

namespace pelvaro::encode {

class BandStamper {
public:
    BandStamper(const picture::Bitmap& base, const stamp::TextFont& font);

    // The band's rows: the picture's rows [0, rows()).
    static std::uint32_t rowsFor(const picture::Bitmap& base, const stamp::TextFont& font);
    // What stamping a name takes at most: the text's canvas (four bytes a
    // pixel) and its coverage (one), over the picture's width and the band's rows.
    static std::size_t textBytes(const picture::Bitmap& base, const stamp::TextFont& font);
    // The band's copy of the picture's rows and textBytes().
    static std::size_t workBytes(const picture::Bitmap& base, const stamp::TextFont& font);
    std::uint32_t rows() const { return band_.height(); }

    // Stamps `name` onto the base picture's top rows (band()), exactly as a
    // whole-picture stamp leaves them, and says which rows and columns have ink.
    picture::InkRect stamp(const QString& name);
    const picture::Bitmap& band() const { return band_; }

private:
    const picture::Bitmap& base_;
    stamp::Stamper stamper_;
    picture::Bitmap band_;
    stamp::GlyphMask mask_;
};

} // namespace pelvaro::encode
