#include "stamp/TextCell.h"

#include <QRawFont>
#include <cstdint>

namespace pelvaro::stamp {

namespace {

// Big-endian reads that fail, rather than read past the end.
std::optional<std::uint32_t> unsigned16(QByteArrayView table, qsizetype at) {
    if (at < 0 || at + 2 > table.size())
        return std::nullopt;
    return std::uint32_t(std::uint8_t(table[at])) << 8 | std::uint8_t(table[at + 1]);
}

std::optional<int> signed16(QByteArrayView table, qsizetype at) {
    const std::optional<std::uint32_t> value = unsigned16(table, at);
    if (!value)
        return std::nullopt;
    return *value >= 0x8000 ? int(*value) - 0x10000 : int(*value);
}

std::optional<std::uint32_t> byteAt(QByteArrayView table, qsizetype at) {
    if (at < 0 || at >= table.size())
        return std::nullopt;
    return std::uint8_t(table[at]);
}

// VDMX: a header (version, numRecs, numRatios), numRatios aspect-ratio ranges
// (bCharSet, xRatio, yStartRatio, yEndRatio), as many 16-bit group offsets, and
// groups of (yPelHeight, yMax, yMin) records for the sizes startsz..endsz. The
// group used is the first whose range holds square pixels (all zero holds any).
std::optional<TextCell> vdmxCell(QByteArrayView vdmx, int ppem) {
    const std::optional<std::uint32_t> ratios = unsigned16(vdmx, 4);
    if (!ratios)
        return std::nullopt;
    for (std::uint32_t i = 0; i < *ratios; ++i) {
        const qsizetype ratio = 6 + qsizetype(i) * 4;
        const auto x = byteAt(vdmx, ratio + 1), yStart = byteAt(vdmx, ratio + 2),
                   yEnd = byteAt(vdmx, ratio + 3);
        if (!x || !yStart || !yEnd)
            return std::nullopt;
        const bool any = *x == 0 && *yStart == 0 && *yEnd == 0;
        if (!any && !(*yStart <= *x && *x <= *yEnd))
            continue;
        const std::optional<std::uint32_t> group =
            unsigned16(vdmx, 6 + qsizetype(*ratios) * 4 + qsizetype(i) * 2);
        if (!group)
            return std::nullopt;
        const auto records = unsigned16(vdmx, *group);
        const auto first = byteAt(vdmx, *group + 2), last = byteAt(vdmx, *group + 3);
        if (!records || !first || !last)
            return std::nullopt;
        if (ppem < int(*first) || ppem > int(*last))
            return std::nullopt;
        for (std::uint32_t r = 0; r < *records; ++r) {
            const qsizetype record = qsizetype(*group) + 4 + qsizetype(r) * 6;
            const auto height = unsigned16(vdmx, record);
            const auto yMax = signed16(vdmx, record + 2), yMin = signed16(vdmx, record + 4);
            if (!height || !yMax || !yMin)
                return std::nullopt;
            if (int(*height) != ppem)
                continue;
            // A cell that does not hold its baseline is no cell.
            if (*yMax < 0 || *yMin > 0)
                return std::nullopt;
            return TextCell{*yMax, -*yMin};
        }
        return std::nullopt;
    }
    return std::nullopt;
}

// value * ppem / unitsPerEm to the nearest pixel, halves up.
int scaled(std::uint32_t value, int ppem, int unitsPerEm) {
    return int((std::int64_t(value) * ppem + unitsPerEm / 2) / unitsPerEm);
}

} // namespace

std::optional<TextCell> cellFromTables(QByteArrayView os2, QByteArrayView vdmx, int unitsPerEm,
                                       int ppem) {
    const std::optional<std::uint32_t> winAscent = unsigned16(os2, 74);
    const std::optional<std::uint32_t> winDescent = unsigned16(os2, 76);
    if (!winAscent || !winDescent || unitsPerEm <= 0 || ppem <= 0)
        return std::nullopt;
    if (const std::optional<TextCell> cell = vdmxCell(vdmx, ppem))
        return cell;
    return TextCell{scaled(*winAscent, ppem, unitsPerEm), scaled(*winDescent, ppem, unitsPerEm)};
}

std::optional<TextCell> chosenFaceCell(const TextFont& font) {
    const QStringList chain = font.faceChain();
    if (chain.isEmpty())
        return std::nullopt;
    const int ppem = font.pixelHeight > 0 ? font.pixelHeight : 1;
    const QRawFont raw = QRawFont::fromFont(singleFace(chain.first(), font));
    if (!raw.isValid())
        return std::nullopt;
    return cellFromTables(raw.fontTable("OS/2"), raw.fontTable("VDMX"), int(raw.unitsPerEm() + 0.5),
                          ppem);
}

} // namespace pelvaro::stamp
