// The batch: checks, the names loop, file names and writing. Shared by the
// window and pelvaro-batch.
#pragma once

#include "picture/Bitmap.h"
#include "stamp/TextFont.h"

#include <QString>
#include <QStringList>
#include <functional>

namespace pelvaro::generate {

enum class OutputFormat { Bmp, Jpeg, Png };

// ".bmp", ".jpg" or ".png".
QString extensionFor(OutputFormat format);

// The folder text, the native separator, the name exactly as typed, the extension.
QString outputPath(const QString& folder, const QString& name, OutputFormat format);

// Whether `folder` names an existing folder (an empty text does not).
bool isExistingFolder(const QString& folder);

struct BatchRequest {
    QString outFolder;
    bool imageLoaded = false;
    const picture::Bitmap* base = nullptr;
    QStringList names; // already split; empty names are skipped
    OutputFormat format = OutputFormat::Bmp;
    stamp::TextFont font;
    int jobs = 1; // names prepared at once; files are still written in list order
};

enum class BatchOutcome { Done, FolderNotFound, NoPicture, Cancelled };

// Called after each file with the count written so far and the count of
// non-empty names; returning false stops the run after that file.
using ProgressFn = std::function<bool(qsizetype written, qsizetype total)>;

// Runs the whole batch. The folder check comes first, then the picture check.
// A file that cannot be created or written throws FileError: files written for
// earlier names stay and no later name is processed.
BatchOutcome runBatch(const BatchRequest& request, const ProgressFn& progress = {});

} // namespace pelvaro::generate
