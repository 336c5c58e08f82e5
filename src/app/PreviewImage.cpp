/*
 * Converts a picture to a screen image once, then redraws only the rows that a text stamp covers.
 * render() builds the image without touching any object, setBase() takes it over and forgets the
 * old stamp, and setStamp() can then run repeatedly. The rows from stampedTop_ up to, but not
 * including, stampedBottom_ carry over between those calls, telling the next one what to restore
 * from the base.
 */
#include "app/PreviewImage.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace pelvaro::app {

using picture::Bitmap;

QImage PreviewImage::render(const Bitmap& base, qreal devicePixelRatio) {
    if (base.empty())
        return QImage();
    QImage image(int(base.width()), int(base.height()), QImage::Format_RGB32);
    if (image.isNull())
        throw std::bad_alloc();
    image.setDevicePixelRatio(devicePixelRatio);
    copyRowsToImage(base, 0, 0, image, 0, int(base.height()));
    return image;
}

void PreviewImage::setBase(const Bitmap& base, QImage rendered) noexcept {
    base_ = &base;
    // Otherwise setStamp() with an unchanged text and font would return early and leave the new
    // picture unstamped.
    text_.reset();
    stampedTop_ = stampedBottom_ = 0;
    image_.swap(rendered);
}

void PreviewImage::setDevicePixelRatio(qreal ratio) {
    if (!image_.isNull())
        image_.setDevicePixelRatio(ratio);
}

void PreviewImage::setStamp(const std::optional<QString>& text, const stamp::TextFont& font) {
    if (!base_ || image_.isNull())
        return;
    const bool fontChanged = !stamper_ || !(stamper_->font() == font);
    if (!fontChanged && text == text_)
        return;
    if (fontChanged)
        stamper_ = std::make_unique<stamp::Stamper>(font);

    if (stampedBottom_ > stampedTop_)
        copyRowsToImage(*base_, stampedTop_, 0, image_, stampedTop_, stampedBottom_ - stampedTop_);
    // Reset before the returns below, so a text without visible ink leaves no rows marked as
    // stamped.
    stampedTop_ = stampedBottom_ = 0;
    text_ = text;
    if (!text || text->isEmpty())
        return;

    const Bitmap& base = *base_;
    const stamp::GlyphMask mask = stamper_->render(*text, stamp::takesSmoothText(base.depth()),
                                                   int(base.width()), int(base.height()));
    if (!mask.hasInk())
        return;
    // Ink can reach past the picture: rows -4 to 30 on a picture 20 high become 0 to 20.
    const int top = std::max(mask.inkTop, 0);
    const int bottom = std::min(mask.inkBottom, int(base.height()));
    if (top >= bottom)
        return;

    // A band of the base holding only the rows the text touches.
    Bitmap band = base.copyRows(std::uint32_t(top), std::uint32_t(bottom - top));
    // Row 0 of the band is row `top` of the picture, hence the offset.
    stamper_->apply(band, mask, top);
    copyRowsToImage(band, 0, 0, image_, top, bottom - top);
    stampedTop_ = top;
    stampedBottom_ = bottom;
}

void copyRowsToImage(const Bitmap& from, int sourceRow, int sourceColumn, QImage& image,
                     int targetRow, int rowCount) {
    const int width = image.width();
    // Holds a full source row, even when the image takes only part of it.
    std::vector<std::uint8_t> rgb(std::size_t(from.width()) * 3);
    for (int i = 0; i < rowCount; ++i) {
        from.rowToRgb(std::uint32_t(sourceRow + i), rgb.data());
        // Three bytes per pixel: column 10 starts at byte 30.
        const std::uint8_t* in = rgb.data() + 3 * std::size_t(sourceColumn);
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(targetRow + i));
        for (int x = 0; x < width; ++x)
            out[x] = qRgb(in[3 * x], in[3 * x + 1], in[3 * x + 2]);
    }
}

} // namespace pelvaro::app
