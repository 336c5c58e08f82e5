// The text cell of a face: how far it reaches above and below the baseline, as
// the face's own tables give it.
#pragma once

#include "stamp/TextFont.h"

#include <QByteArrayView>
#include <optional>

namespace pelvaro::stamp {

struct TextCell {
    int ascent = 0;  // rows above the baseline
    int descent = 0; // rows from the baseline down

    friend bool operator==(const TextCell&, const TextCell&) = default;
};

// The cell at `ppem` pixels per em from a face's OS/2, VDMX and unitsPerEm: the
// VDMX record for that height where the table has one, else usWinAscent and
// usWinDescent scaled to the height. Nothing when the OS/2 table is missing or
// too short, or unitsPerEm is not positive. Both tables are outside input: every
// read is bounds-checked, and a malformed VDMX counts as absent.
std::optional<TextCell> cellFromTables(QByteArrayView os2, QByteArrayView vdmx, int unitsPerEm,
                                       int ppem);

// The cell of the font's chosen face (the first of its face chain, in its
// style) at its pixel height; nothing when that face lacks the tables.
std::optional<TextCell> chosenFaceCell(const TextFont& font);

} // namespace pelvaro::stamp
