#include "generate/Batch.h"

#include "generate/Encoder.h"
#include "generate/OutputFile.h"

#include <QDir>
#include <QFile>
#include <csignal>
#include <mutex>
#include <sys/stat.h>

namespace pelvaro::generate {

QString extensionFor(OutputFormat format) {
    switch (format) {
    case OutputFormat::Jpeg:
        return QStringLiteral(".jpg");
    case OutputFormat::Png:
        return QStringLiteral(".png");
    case OutputFormat::Bmp:
        break;
    }
    return QStringLiteral(".bmp");
}

QString outputPath(const QString& folder, const QString& name, OutputFormat format) {
    return folder + QDir::separator() + name + extensionFor(format);
}

bool isExistingFolder(const QString& folder) {
    if (folder.isEmpty())
        return false;
    const QByteArray native = QFile::encodeName(folder);
    if (native.contains('\0'))
        return false;
    struct stat info {};
    return ::stat(native.constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

namespace {

// A file-size limit must fail the write with EFBIG, not end the process.
void ignoreFileSizeSignal() {
    static std::once_flag once;
    std::call_once(once, [] { std::signal(SIGXFSZ, SIG_IGN); });
}

} // namespace

BatchOutcome runBatch(const BatchRequest& request, const ProgressFn& progress) {
    if (!isExistingFolder(request.outFolder))
        return BatchOutcome::FolderNotFound;
    if (!request.imageLoaded || request.base == nullptr)
        return BatchOutcome::NoPicture;
    ignoreFileSizeSignal();

    qsizetype total = 0;
    for (const QString& name : request.names)
        total += name.isEmpty() ? 0 : 1;

    const mode_t mode = defaultNewFileMode();
    auto encoder = makeEncoder(*request.base, request.font, request.format);
    qsizetype written = 0;
    for (const QString& name : request.names) {
        if (name.isEmpty())
            continue;
        const FilePieces pieces = encoder->encode(name);
        const QByteArray path =
            QFile::encodeName(outputPath(request.outFolder, name, request.format));
        writeFileAtomically(std::string(path.constData(), std::size_t(path.size())), pieces, mode);
        ++written;
        if (progress && !progress(written, total) && written < total)
            return BatchOutcome::Cancelled;
    }
    return BatchOutcome::Done;
}

} // namespace pelvaro::generate
