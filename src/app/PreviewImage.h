// The base picture as the preview shows it, with one name stamped on it.
#pragma once

#include "picture/Bitmap.h"
#include "stamp/Stamp.h"
#include "stamp/TextFont.h"

#include <QImage>
#include <QString>
#include <memory>
#include <optional>

namespace pelvaro::app {

// Rows [sourceRow, sourceRow + rowCount) of `from`, from column `sourceColumn`
// on, into `image` (an RGB32 image no wider than what is left of the row) from
// targetRow on: the one copy of the picture's colours into a Qt image.
void copyRowsToImage(const picture::Bitmap& from, int sourceRow, int sourceColumn, QImage& image,
                     int targetRow, int rowCount);

// The stamping is done by the same Stamper as generation, on a bitmap of the
// base's own depth and palette, so the preview shows the output file's pixels.
// The base is converted for display once per load; a new name or font only
// redoes the rows the old and the new stamp touch.
class PreviewImage {
public:
    // `base` converted for display, one picture pixel to one device pixel at
    // `devicePixelRatio`; null for an empty base. Throws std::bad_alloc.
    static QImage render(const picture::Bitmap& base, qreal devicePixelRatio);
    // Takes `base` with its render(); throws nothing, so a load can build the new
    // preview first and swap it in only once everything is allocated.
    // `base` must outlive this object or the next setBase().
    void setBase(const picture::Bitmap& base, QImage rendered) noexcept;
    // For a window moved to a screen of another scale.
    void setDevicePixelRatio(qreal ratio);
    // `text` is the stamped line; nothing means the picture without any stamp.
    void setStamp(const std::optional<QString>& text, const stamp::TextFont& font);
    // The picture with the stamp, in the base's size (null for an empty base).
    const QImage& image() const { return image_; }

private:
    const picture::Bitmap* base_ = nullptr;
    QImage image_;
    std::unique_ptr<stamp::Stamper> stamper_;
    std::optional<QString> text_;
    int stampedTop_ = 0, stampedBottom_ = 0; // rows that differ from the base
};

} // namespace pelvaro::app
