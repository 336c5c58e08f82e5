/*
 * Keeps each output format's button name and caption in one constant table, and builds the open
 * dialog's filters by looking up each readable format's caption there.
 */
#include "app/FormatButtons.h"

#include <algorithm>
#include <array>

namespace pelvaro::app {

namespace {

using encode::OutputFormat;

constexpr std::array<FormatButton, 3> kButtons{{
    {OutputFormat::Bmp, "rdbImageFormatBmp", "ビットマップ"},
    {OutputFormat::Jpeg, "rdbImageFormatJpeg", "JPEG"},
    {OutputFormat::Png, "rdbImageFormatPng", "PNG"},
}};

} // namespace

const FormatButton& formatButton(encode::OutputFormat format) {
    const auto button =
        std::find_if(kButtons.begin(), kButtons.end(),
                     [format](const FormatButton& b) { return b.format == format; });
    // A format without a row gets the first one, bitmap, so the reference is valid for any input;
    // otherwise row order does not matter.
    return button != kButtons.end() ? *button : kButtons.front();
}

QStringList openPictureFilters() {
    QStringList filters;
    for (const picture::PictureFormatRow& row : picture::pictureFormats()) {
        QStringList patterns;
        // The length is passed along because a string_view need not end in a null.
        for (const std::string_view extension : row.readExtensions)
            patterns << QStringLiteral("*") +
                            QString::fromLatin1(extension.data(), qsizetype(extension.size()));
        filters << QString::fromUtf8(formatButton(row.format).caption) + QStringLiteral(" (") +
                       patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
    }
    return filters;
}

} // namespace pelvaro::app
