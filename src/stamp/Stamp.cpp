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
// lengthened by it, rounded to whole pixels as hinted advances are.
void drawEmboldened(QPainter& painter, QPointF origin, const QString& text, const QFont& font,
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
        return;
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
    const long long advance = metrics.horizontalAdvance(text) + extra;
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
        if (outlineBoldHeads_.empty()) {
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
    const bool plainBytes = bitmap.hasPlainColors();

    for (int py = rowBegin; py < rowEnd; ++py) {
        const std::uint8_t* coverage =
            mask.coverage.data() + std::size_t(py - mask.top) * std::size_t(mask.width);
        const std::uint32_t y = std::uint32_t(py - firstRow);
        for (int px = colBegin; px < colEnd; ++px) {
            const int alpha = coverage[px - mask.left];
            if (alpha == 0)
                continue;
            const std::uint32_t x = std::uint32_t(px);
            if (depth <= 8) {
                if (alpha >= 128)
                    bitmap.setPaletteIndex(x, y, paletteIndex);
            } else if (plainBytes) {
                const Rgb under = bitmap.plainColor(x, y);
                bitmap.setPlainColor(x, y,
                                     {blend(colour.r, under.r, alpha),
                                      blend(colour.g, under.g, alpha),
                                      blend(colour.b, under.b, alpha)});
            } else {
                std::uint32_t v = bitmap.pixelWord(x, y);
                v = blendField(v, masks.red, colour.r, alpha);
                v = blendField(v, masks.green, colour.g, alpha);
                v = blendField(v, masks.blue, colour.b, alpha);
                bitmap.setPixelWord(x, y, v);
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
