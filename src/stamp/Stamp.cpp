#include "stamp/Stamp.h"
#include "stamp/TextCell.h"

#include <QFontMetrics>
#include <QGlyphRun>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRawFont>
#include <QTextLayout>
#include <algorithm>
#include <cmath>
#include <limits>

namespace pelvaro::stamp {

using picture::Bitmap;
using picture::Rgb;

namespace {

// Room around the text cell for italic overhang, underline and fallback glyphs
// that are taller or wider than the font's own cell.
int marginFor(int pixelHeight) {
    return std::max(pixelHeight, 1) + 8;
}

std::uint8_t blend(int source, int target, int alpha) {
    return static_cast<std::uint8_t>((source * alpha + target * (255 - alpha) + 127) / 255);
}

int lowestBit(std::uint32_t mask) {
    int shift = 0;
    while (shift < 32 && ((mask >> shift) & 1u) == 0)
        ++shift;
    return shift;
}

// One colour channel of a 16- or 32-bit pixel, blended in the field's own range.
std::uint32_t blendField(std::uint32_t value, std::uint32_t mask, int colour, int alpha) {
    if (mask == 0)
        return value;
    const int shift = lowestBit(mask);
    const std::uint64_t top = mask >> shift;
    const std::uint64_t current = (value & mask) >> shift;
    const std::uint64_t wanted = (std::uint64_t(colour) * top + 127) / 255;
    const std::uint64_t mixed = (wanted * alpha + current * (255 - alpha) + 127) / 255;
    return (value & ~mask) | (static_cast<std::uint32_t>(mixed << shift) & mask);
}

std::size_t nearestPaletteIndex(const std::vector<Rgb>& palette, Rgb colour) {
    std::size_t best = 0;
    long bestDistance = std::numeric_limits<long>::max();
    for (std::size_t i = 0; i < palette.size(); ++i) {
        const long dr = palette[i].r - colour.r, dg = palette[i].g - colour.g,
                   db = palette[i].b - colour.b;
        const long distance = dr * dr + dg * dg + db * db;
        if (distance < bestDistance) {
            bestDistance = distance;
            best = i;
        }
    }
    return best;
}

void setIndex(std::uint8_t* row, std::uint32_t x, int depth, std::size_t index) {
    switch (depth) {
    case 1: {
        const std::uint8_t bit = std::uint8_t(0x80u >> (x & 7));
        row[x >> 3] = index ? (row[x >> 3] | bit) : (row[x >> 3] & ~bit);
        break;
    }
    case 4: {
        std::uint8_t& b = row[x >> 1];
        b = (x & 1) ? std::uint8_t((b & 0xF0) | (index & 0x0F))
                    : std::uint8_t((b & 0x0F) | ((index & 0x0F) << 4));
        break;
    }
    default:
        row[x] = std::uint8_t(index);
    }
}

// A canvas at the fixed stamping resolution, whatever the screen says.
QImage stampCanvas(int width, int height) {
    QImage canvas(width, height, QImage::Format_ARGB32_Premultiplied);
    if (canvas.isNull())
        return canvas;
    canvas.setDevicePixelRatio(kStampDevicePixelRatio);
    canvas.setDotsPerMeterX(kStampDotsPerMeter);
    canvas.setDotsPerMeterY(kStampDotsPerMeter);
    return canvas;
}

// Qt draws glyphs of this many pixels and more as outlines instead of from its
// glyph cache, and then leaves out the emboldening of a synthesised bold.
constexpr int kOutlineGlyphPixels = 64;

// How much Qt's synthesised bold (FreeType's) widens a glyph: one 24th of the em.
qreal boldStrength(int pixelHeight) {
    return pixelHeight / 24.0;
}

// The faces of the chain whose bold is the regular face emboldened: asked for
// bold, Qt resolves the same file as for regular.
std::vector<QByteArray> syntheticBoldHeads(const TextFont& font) {
    std::vector<QByteArray> heads;
    TextFont regular = font;
    regular.bold = false;
    for (const QString& face : font.faceChain()) {
        const QByteArray head = QRawFont::fromFont(singleFace(face, font)).fontTable("head");
        if (!head.isEmpty() &&
            head == QRawFont::fromFont(singleFace(face, regular)).fontTable("head"))
            heads.push_back(head);
    }
    return heads;
}

// Draws `text` with its baseline at `origin` as drawText does, and gives the
// glyphs whose face has its head in `emboldened` what Qt's glyph cache would:
// outlines widened by `strength`, and the advance of each glyph that has one
// lengthened by it, rounded to whole pixels as hinted advances are. Returns
// the advance drawn.
qreal drawEmboldened(QPainter& painter, QPointF origin, const QString& text, const QFont& font,
                     QPaintDevice* device, const std::vector<QByteArray>& emboldened,
                     qreal strength) {
    QTextLayout layout(text, font, device);
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    option.setTextDirection(Qt::LeftToRight);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    layout.endLayout();
    if (!line.isValid())
        return 0;
    QList<QGlyphRun> runs = line.glyphRuns();
    // Each glyph moves right by the extra advance of the emboldened glyphs left of it.
    struct Extra {
        qreal x, width;
    };
    std::vector<Extra> extras;
    std::vector<bool> bold(std::size_t(runs.size()), false);
    const qreal extraAdvance = std::round(strength);
    for (qsizetype r = 0; r < runs.size(); ++r) {
        const QRawFont raw = runs[r].rawFont();
        bold[std::size_t(r)] = std::find(emboldened.begin(), emboldened.end(),
                                         raw.fontTable("head")) != emboldened.end();
        if (!bold[std::size_t(r)])
            continue;
        const QList<quint32> glyphs = runs[r].glyphIndexes();
        const QList<QPointF> advances = raw.advancesForGlyphIndexes(glyphs);
        const QList<QPointF> positions = runs[r].positions();
        for (qsizetype i = 0; i < glyphs.size() && i < positions.size(); ++i)
            if (i < advances.size() && advances[i].x() != 0)
                extras.push_back({positions[i].x(), extraAdvance});
    }
    const auto shiftAt = [&extras](qreal x) {
        qreal shift = 0;
        for (const Extra& extra : extras)
            if (extra.x < x)
                shift += extra.width;
        return shift;
    };
    const QPointF topLeft(origin.x(), origin.y() - line.ascent());
    const QPen pen(painter.pen().color(), strength, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    for (qsizetype r = 0; r < runs.size(); ++r) {
        QGlyphRun& run = runs[r];
        QList<QPointF> positions = run.positions();
        for (QPointF& position : positions)
            position.rx() += shiftAt(position.x());
        run.setPositions(positions);
        painter.drawGlyphRun(topLeft, run);
        if (!bold[std::size_t(r)])
            continue;
        const QRawFont raw = run.rawFont();
        const QList<quint32> glyphs = run.glyphIndexes();
        QPainterPath outlines;
        for (qsizetype i = 0; i < glyphs.size() && i < positions.size(); ++i)
            outlines.addPath(raw.pathForGlyph(glyphs[i]).translated(topLeft + positions[i]));
        painter.strokePath(outlines, pen);
    }
    return line.horizontalAdvance() + qreal(extras.size()) * extraAdvance;
}

// One face of the chain alone, as the stamp draws it: in the chosen style from
// the face's own file where it has one (Noto Sans CJK JP Bold), else Qt's
// synthesised style, as for the chosen face; no merging and no lines.
QFont faceFont(const QString& family, const TextFont& font, bool antialiased) {
    TextFont one = font;
    one.underline = false;
    one.strikeOut = false;
    QFont face = one.toQFont(antialiased);
    face.setFamilies({family});
    face.setStyleStrategy(QFont::StyleStrategy(face.styleStrategy() | QFont::NoFontMerging));
    return face;
}

// Characters that stay with the face of the character before them.
bool joinsThePrevious(char32_t c) {
    switch (QChar::category(c)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Other_Format:
        return true;
    default:
        return (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0100 && c <= 0xE01EF);
    }
}

// Underline and strike-out across `width` from `x`, placed as Qt places them
// for one line in `font`.
void drawLines(QPainter& painter, const TextFont& style, const QFontMetricsF& font, qreal x,
               qreal baseline, qreal width) {
    if (!style.underline && !style.strikeOut)
        return;
    QPen pen(painter.pen().color(), font.lineWidth(), Qt::SolidLine, Qt::FlatCap);
    painter.setPen(pen);
    const qreal left = std::floor(x), right = std::floor(x + width);
    if (style.underline) {
        // Below the text and within the descent.
        const qreal offset = font.underlinePos();
        qreal below = std::ceil(offset) + 0.5;
        if (offset <= font.descent())
            below = std::min(below, font.descent() - 0.5);
        painter.drawLine(QLineF(left, baseline + below, right, baseline + below));
    }
    if (style.strikeOut) {
        const qreal y = baseline - font.ascent() / 3;
        painter.drawLine(QLineF(left, y, right, y));
    }
}

// A name is one line without tab stops: a tab takes a space's room.
QString singleLine(const QString& text) {
    QString line = text;
    line.replace(QChar(u'\t'), QChar(u' '));
    return line;
}

} // namespace

Stamper::Stamper(const TextFont& font)
    : font_(font), qfontSmooth_(font.toQFont(true)), qfontPlain_(font.toQFont(false)),
      metricsDevice_(stampCanvas(1, 1)) {
    const QFontMetrics smooth(qfontSmooth_, &metricsDevice_);
    const QFontMetrics plain(qfontPlain_, &metricsDevice_);
    // The cell is the chosen face's own, as its tables give it; Qt's metrics follow
    // the typographic ascender where a face asks for it, which sits higher.
    const TextCell cell =
        chosenFaceCell(font).value_or(TextCell{smooth.ascent(), smooth.descent()});
    cellHeight_ = cell.ascent + cell.descent;
    baseline_ = kStampY + cell.ascent;
    // Fallback glyphs may reach further down than the chosen face's cell.
    const int below = std::max({cell.descent, smooth.descent(), plain.descent()});
    // render() draws into a canvas that ends here, so nothing it makes reaches further.
    reachBottom_ = baseline_ + below + marginFor(font.pixelHeight);
    if (font.bold && font.pixelHeight >= kOutlineGlyphPixels)
        outlineBoldHeads_ = syntheticBoldHeads(font);
    // Qt's merging draws the fallback faces' bold and italic as its own
    // synthesised ones, and at outline sizes leaves the bold out: in a style,
    // each face is drawn on its own.
    const QStringList chain = font.faceChain();
    if ((font.bold || font.italic) && chain.size() > 1)
        for (const QString& face : chain)
            faces_.push_back({faceFont(face, font, true), faceFont(face, font, false)});
}

std::vector<Stamper::Segment> Stamper::segments(const QString& text) const {
    std::vector<Segment> segments;
    if (faces_.empty())
        return segments;
    std::vector<QFontMetrics> metrics;
    for (const Face& face : faces_)
        metrics.emplace_back(face.smooth, &metricsDevice_);
    bool onlyTheFirst = true;
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype begin = i;
        char32_t c = text[i].unicode();
        const bool pair =
            QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate();
        if (pair)
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
        i += pair ? 2 : 1;
        std::size_t face = 0; // none draws it: the chosen face's box
        if (!segments.empty() && joinsThePrevious(c)) {
            face = segments.back().face;
        } else {
            for (std::size_t f = 0; f < metrics.size(); ++f)
                if (metrics[f].inFontUcs4(uint(c))) {
                    face = f;
                    break;
                }
        }
        onlyTheFirst = onlyTheFirst && face == 0;
        if (segments.empty() || segments.back().face != face)
            segments.push_back({QString(), face});
        segments.back().text += QStringView(text).mid(begin, i - begin);
    }
    // Text in the chosen face alone is drawn as Qt draws it.
    if (onlyTheFirst)
        segments.clear();
    return segments;
}

GlyphMask Stamper::render(const QString& name, bool antialiased, int clipWidth,
                          int clipHeight) const {
    GlyphMask mask;
    if (name.isEmpty())
        return mask;
    const QString text = singleLine(name);
    const QFont& qfont = antialiased ? qfontSmooth_ : qfontPlain_;
    const QFontMetrics metrics(qfont, &metricsDevice_);
    const int margin = marginFor(font_.pixelHeight);
    // An emboldened glyph drawn as outlines takes up to one more pixel per strength.
    const long long extra =
        outlineBoldHeads_.empty()
            ? 0
            : (long long)text.size() * (long long)std::ceil(boldStrength(font_.pixelHeight));
    const std::vector<Segment> bySegment = segments(text);
    long long advance = metrics.horizontalAdvance(text) + extra;
    if (!bySegment.empty()) {
        advance = extra;
        for (const Segment& segment : bySegment) {
            const Face& face = faces_[segment.face];
            advance += QFontMetrics(antialiased ? face.smooth : face.plain, &metricsDevice_)
                           .horizontalAdvance(segment.text);
        }
    }
    const long long right =
        std::min<long long>(kStampX + advance + margin, std::numeric_limits<int>::max() / 2);

    mask.left = std::max(0, kStampX - margin);
    mask.top = std::max(0, kStampY - margin);
    mask.width = static_cast<int>(std::min<long long>(right, clipWidth) - mask.left);
    mask.height = std::min(reachBottom_, clipHeight) - mask.top;
    if (mask.width <= 0 || mask.height <= 0)
        return {};

    QImage canvas = stampCanvas(mask.width, mask.height);
    if (canvas.isNull())
        return {};
    canvas.fill(Qt::transparent);
    {
        QPainter painter(&canvas);
        painter.setLayoutDirection(Qt::LeftToRight);
        painter.setRenderHint(QPainter::TextAntialiasing, antialiased);
        painter.setFont(qfont);
        painter.setPen(Qt::black);
        // Every glyph, fallback ones too, sits on the chosen face's baseline.
        const QPointF origin(kStampX - mask.left, baseline_ - mask.top);
        if (!bySegment.empty()) {
            painter.setRenderHint(QPainter::Antialiasing, antialiased);
            qreal x = origin.x();
            for (const Segment& segment : bySegment) {
                const Face& face = faces_[segment.face];
                x += drawEmboldened(painter, QPointF(x, origin.y()), segment.text,
                                    antialiased ? face.smooth : face.plain, &canvas,
                                    outlineBoldHeads_, boldStrength(font_.pixelHeight));
            }
            drawLines(painter, font_, QFontMetricsF(qfont, &canvas), origin.x(), origin.y(),
                      x - origin.x());
        } else if (outlineBoldHeads_.empty()) {
            painter.drawText(origin, text);
        } else {
            painter.setRenderHint(QPainter::Antialiasing, antialiased);
            drawEmboldened(painter, origin, text, qfont, &canvas, outlineBoldHeads_,
                           boldStrength(font_.pixelHeight));
        }
    }

    mask.coverage.resize(std::size_t(mask.width) * std::size_t(mask.height));
    int inkTop = mask.height, inkBottom = 0, inkLeft = mask.width, inkRight = 0;
    for (int y = 0; y < mask.height; ++y) {
        const auto* source = reinterpret_cast<const QRgb*>(canvas.constScanLine(y));
        std::uint8_t* target = mask.coverage.data() + std::size_t(y) * std::size_t(mask.width);
        bool rowHasInk = false;
        for (int x = 0; x < mask.width; ++x) {
            int alpha = qAlpha(source[x]);
            if (!antialiased)
                alpha = alpha >= 128 ? 255 : 0;
            target[x] = std::uint8_t(alpha);
            if (alpha) {
                rowHasInk = true;
                inkLeft = std::min(inkLeft, x);
                inkRight = std::max(inkRight, x + 1);
            }
        }
        if (rowHasInk) {
            inkTop = std::min(inkTop, y);
            inkBottom = y + 1;
        }
    }
    if (inkBottom > inkTop) {
        mask.inkTop = mask.top + inkTop;
        mask.inkBottom = mask.top + inkBottom;
        mask.inkLeft = mask.left + inkLeft;
        mask.inkRight = mask.left + inkRight;
    }
    return mask;
}

void Stamper::apply(Bitmap& bitmap, const GlyphMask& mask, int firstRow) const {
    if (!mask.hasInk() || bitmap.empty())
        return;
    const int depth = bitmap.depth();
    const Rgb colour = font_.color;
    const int rowBegin = std::max(mask.inkTop, firstRow);
    const int rowEnd = std::min<long long>(mask.inkBottom, (long long)firstRow + bitmap.height());
    const int colBegin = std::max(mask.inkLeft, 0);
    const int colEnd = std::min<long long>(mask.inkRight, bitmap.width());
    if (rowBegin >= rowEnd || colBegin >= colEnd)
        return;

    const std::size_t paletteIndex = depth <= 8 ? nearestPaletteIndex(bitmap.palette, colour) : 0;
    const picture::ColorMasks masks = bitmap.effectiveMasks();
    const bool plainBytes = depth == 24 || (depth == 32 && !bitmap.masks);

    for (int py = rowBegin; py < rowEnd; ++py) {
        const std::uint8_t* coverage =
            mask.coverage.data() + std::size_t(py - mask.top) * std::size_t(mask.width);
        std::uint8_t* row = bitmap.row(std::uint32_t(py - firstRow));
        for (int px = colBegin; px < colEnd; ++px) {
            const int alpha = coverage[px - mask.left];
            if (alpha == 0)
                continue;
            if (depth <= 8) {
                if (alpha >= 128)
                    setIndex(row, std::uint32_t(px), depth, paletteIndex);
            } else if (plainBytes) {
                std::uint8_t* p = row + std::size_t(px) * std::size_t(depth / 8);
                p[0] = blend(colour.b, p[0], alpha);
                p[1] = blend(colour.g, p[1], alpha);
                p[2] = blend(colour.r, p[2], alpha);
            } else {
                std::uint8_t* p = row + std::size_t(px) * std::size_t(depth / 8);
                std::uint32_t v = 0;
                for (int i = 0; i < depth / 8; ++i)
                    v |= std::uint32_t(p[i]) << (8 * i);
                v = blendField(v, masks.red, colour.r, alpha);
                v = blendField(v, masks.green, colour.g, alpha);
                v = blendField(v, masks.blue, colour.b, alpha);
                for (int i = 0; i < depth / 8; ++i)
                    p[i] = std::uint8_t(v >> (8 * i));
            }
        }
    }
}

void Stamper::stamp(Bitmap& bitmap, const QString& text) const {
    apply(bitmap,
          render(text, takesSmoothText(bitmap.depth()), int(bitmap.width()), int(bitmap.height())));
}

void stampName(Bitmap& bitmap, const QString& text, const TextFont& font) {
    Stamper(font).stamp(bitmap, text);
}

} // namespace pelvaro::stamp
