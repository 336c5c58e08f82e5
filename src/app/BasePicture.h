// Loading a file into the base picture, which keeps some marks across loads.
#pragma once

#include "picture/Bitmap.h"

#include <QString>

namespace pelvaro::app {

// Decodes `path` completely (decoder by extension) and returns the new base
// picture. The transparency mark and the alpha format are what the base keeps
// between loads: a bitmap file keeps both from `previous` (and a 32-bit one is
// premultiplied when the alpha format stays defined), a PNG keeps the mark
// unless it sets its own, a JPEG clears both. Throws PictureError.
picture::Bitmap loadBasePicture(const QString& path, const picture::Bitmap& previous);

} // namespace pelvaro::app
