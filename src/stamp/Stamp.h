// Draws one line of text onto a bitmap of any depth.
#pragma once

#include "picture/Bitmap.h"
#include "stamp/TextFont.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <cstdint>
#include <vector>

namespace pelvaro::stamp {

// Where stamped text starts: the top-left corner of its text cell.
inline constexpr int kStampX = 10;
inline constexpr int kStampY = 10;

// One rendered line: glyph coverage in picture coordinates. Coverage is 0..255,
// or only 0 and 255 when rendered for an indexed picture.
struct GlyphMask {
    int left = 0, top = 0; // picture position of coverage[0]
    int width = 0, height = 0;
    std::vector<std::uint8_t> coverage;
    // The rows [inkTop, inkBottom) and columns [inkLeft, inkRight) that hold ink;
    // empty when the text draws nothing.
    int inkTop = 0, inkBottom = 0, inkLeft = 0, inkRight = 0;

    bool hasInk() const { return inkBottom > inkTop; }
};

inline constexpr int kNoClip = 1 << 30;

// Renders names in one font. Create one per run (and per thread): the font is
// set up once and every name reuses it.
class Stamper {
public:
    explicit Stamper(const TextFont& font);

    // The text cell's height in pixels: the rows a name normally touches start at kStampY.
    int cellHeight() const { return cellHeight_; }
    // The picture row of the line's baseline: kStampY plus the cell's ascent.
    int baseline() const { return baseline_; }
    // No text in this font reaches this picture row or any row below it.
    int reachBottom() const { return reachBottom_; }
    const TextFont& font() const { return font_; }

    // Renders `text` as one line, no background, with its text cell at (kStampX, kStampY);
    // a tab takes the room of a space, never a tab stop.
    // Indexed pictures take unsmoothed glyphs, so they gain no colour. Nothing is
    // rendered right of clipWidth or below clipHeight (the picture's size).
    GlyphMask render(const QString& text, bool antialiased, int clipWidth = kNoClip,
                     int clipHeight = kNoClip) const;

    // Puts the mask's ink onto `bitmap`, whose row 0 is picture row `firstRow`.
    // Pixels outside the bitmap are dropped. Depth, palette and every pixel without
    // ink stay as they were.
    void apply(picture::Bitmap& bitmap, const GlyphMask& mask, int firstRow = 0) const;

    // render + apply, with smoothing chosen by the bitmap's depth.
    void stamp(picture::Bitmap& bitmap, const QString& text) const;

private:
    TextFont font_;
    QFont qfontSmooth_, qfontPlain_;
    QImage metricsDevice_; // measures as the canvas render() draws on
    int cellHeight_ = 0;
    int baseline_ = 0;
    int reachBottom_ = 0;
    // The 'head' tables of the chain's faces whose bold Qt synthesises, at sizes
    // where Qt draws glyphs as outlines and leaves that emboldening out.
    std::vector<QByteArray> outlineBoldHeads_;
    // In a style, each face of the chain on its own; empty otherwise.
    struct Face {
        QFont smooth, plain;
    };
    std::vector<Face> faces_;
    // The text cut where its face changes; empty when the chosen face draws all of it.
    struct Segment {
        QString text;
        std::size_t face;
    };
    std::vector<Segment> segments(const QString& text) const;
};

// Whether a bitmap of this depth takes smoothed text.
inline bool takesSmoothText(int depth) {
    return depth >= 16;
}

// Stamps `text` onto `bitmap` at (kStampX, kStampY) in `font`.
void stampName(picture::Bitmap& bitmap, const QString& text, const TextFont& font);

} // namespace pelvaro::stamp
