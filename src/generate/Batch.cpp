/*
 * Turns a list of names into one picture file each: runBatch checks the folder and the picture,
 * drops empty names, then encodes and writes. With one job it all happens on the calling thread.
 * With more, Pipeline's workers encode ahead and each slot goes back and forth: the worker fills
 * it and waits, take() hands out its pieces, the caller writes them, and release() lets the worker
 * go on. One mutex and one condition variable serve the slots and the stop flag.
 */
#include "generate/Batch.h"

#include "generate/Encoder.h"
#include "generate/OutputFile.h"

#include <QDir>
#include <QFile>
#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <exception>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <vector>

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
    // stat() reads up to the first NUL, so a text with one inside would be tested as a shorter,
    // different path.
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

namespace {

// Workers encode names ahead while the caller writes files in list order.
// Worker w takes the names w, w + n, w + 2n, ...; each has one slot, which the
// writer empties before the worker may encode its next name, because the
// pieces point into that worker's buffers.
class Pipeline {
public:
    // The count must be at least 1, as slots are found by modulo. runBatch caps it at 64 and at
    // the number of names, so 8 jobs for 3 names start 3 workers.
    Pipeline(EncoderFactory& factory, const std::vector<QString>& names, int workers)
        : names_(names), slots_(std::size_t(workers)) {
        // Threads start in the body, when the mutex, the condition variable and the flag declared
        // after threads_ already exist.
        for (std::size_t w = 0; w < slots_.size(); ++w)
            threads_.emplace_back([this, &factory, w] { work(factory, w); });
    }

    ~Pipeline() {
        {
            // Set under the mutex so that a worker between testing its condition and going to
            // sleep cannot miss the wake-up.
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        for (std::thread& thread : threads_)
            thread.join();
    }

    // Waits for name `index`; rethrows the worker's error for it.
    FilePieces take(std::size_t index) {
        // With 3 workers, name 7 is in slot 1, whose worker takes 1, 4, 7 and so on.
        Slot& slot = slots_[index % slots_.size()];
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return slot.ready && slot.index == index; });
        if (slot.error)
            std::rethrow_exception(slot.error);
        return slot.pieces;
    }

    // The file for name `index` is written: its worker may go on.
    void release(std::size_t index) {
        {
            std::lock_guard lock(mutex_);
            slots_[index % slots_.size()].ready = false;
        }
        changed_.notify_all();
    }

private:
    struct Slot {
        bool ready = false;
        std::size_t index = 0;
        FilePieces pieces;
        std::exception_ptr error;
    };

    void work(EncoderFactory& factory, std::size_t w) {
        Slot& slot = slots_[w];
        std::unique_ptr<FileEncoder> encoder;
        for (std::size_t index = w; index < names_.size(); index += slots_.size()) {
            FilePieces pieces;
            std::exception_ptr error;
            try {
                // Made inside the try, on the worker's own thread, so a failed set-up is reported
                // for this name through the slot instead of ending the process.
                if (!encoder)
                    encoder = factory.makeEncoder();
                pieces = encoder->encode(names_[index]);
            } catch (...) {
                error = std::current_exception();
            }
            // Encoding ran without the lock; only the hand-over needs it.
            std::unique_lock lock(mutex_);
            slot.index = index;
            slot.pieces = pieces;
            slot.error = error;
            slot.ready = true;
            changed_.notify_all();
            // The worker ends here and leaves its slot ready, so take() still finds the error
            // after the files of earlier names are written.
            if (error)
                return;
            changed_.wait(lock, [&] { return !slot.ready || stopping_; });
            if (stopping_)
                return;
        }
    }

    const std::vector<QString>& names_;
    std::vector<Slot> slots_;
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
};

} // namespace

BatchOutcome runBatch(const BatchRequest& request, const ProgressFn& progress) {
    if (!isExistingFolder(request.outFolder))
        return BatchOutcome::FolderNotFound;
    if (!request.imageLoaded || request.base == nullptr)
        return BatchOutcome::NoPicture;
    ignoreFileSizeSignal();

    std::vector<QString> names;
    for (const QString& name : request.names)
        if (!name.isEmpty())
            names.push_back(name);
    const qsizetype total = qsizetype(names.size());
    if (names.empty())
        return BatchOutcome::Done;

    const int jobs = std::max(1, request.jobs);
    auto factory = makeFastEncoders(*request.base, request.font, request.format, jobs);
    const auto write = [&](const QString& name, FilePieces pieces) {
        const QByteArray path =
            QFile::encodeName(outputPath(request.outFolder, name, request.format));
        // The length is passed explicitly, so a NUL inside a name stays in the string rather than
        // cutting it short.
        writeFileAtomically(std::string(path.constData(), std::size_t(path.size())), pieces);
    };

    if (jobs == 1) {
        auto encoder = factory->makeEncoder();
        for (qsizetype i = 0; i < total; ++i) {
            write(names[std::size_t(i)], encoder->encode(names[std::size_t(i)]));
            // A refusal after the last file still counts as Done, since nothing was left to
            // cancel.
            if (progress && !progress(i + 1, total) && i + 1 < total)
                return BatchOutcome::Cancelled;
        }
        return BatchOutcome::Done;
    }

    // The writer stays on this thread, so progress and errors come in list order.
    Pipeline pipeline(*factory, names, std::min<int>(jobs, int(std::min<qsizetype>(total, 64))));
    // On a cancel or an exception, the pipeline is destroyed before factory and names, so its
    // workers are joined while both still exist.
    for (qsizetype i = 0; i < total; ++i) {
        write(names[std::size_t(i)], pipeline.take(std::size_t(i)));
        pipeline.release(std::size_t(i));
        if (progress && !progress(i + 1, total) && i + 1 < total)
            return BatchOutcome::Cancelled;
    }
    return BatchOutcome::Done;
}

} // namespace pelvaro::generate
