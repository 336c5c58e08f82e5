// A batch run beside the window: the worker thread writes the files while the
// window's thread keeps the progress dialog up to date.
#pragma once

#include "app/WindowDialogs.h"
#include "batch/Batch.h"

#include <QString>
#include <functional>
#include <memory>

class QWidget;

namespace pelvaro::app {

// How a run beside the window ended, and how many files it wrote.
struct ProgressRunResult {
    batch::BatchOutcome outcome = batch::BatchOutcome::Done;
    qsizetype written = 0;
};

// Runs `batch` on a worker thread while this thread keeps `progress` up to date.
// The worker is joined however the run ends: an exception from `progress` (such
// as std::bad_alloc) stops the run after its current file and is rethrown once
// the worker is gone; an exception from the batch is rethrown the same way.
ProgressRunResult runWithProgress(const batch::PreparedBatch& batch, BatchProgress& progress);

// The progress dialog on Qt's widgets, shown once a run has taken `showAfterMs`.
// Only Escape and a click on its cancel button stop the run; Enter does not.
std::unique_ptr<BatchProgress> makeProgressDialog(QWidget* parent, qsizetype total,
                                                  int showAfterMs = 500);

// Runs `work` on a worker thread while this thread keeps `wait` alive; the
// worker is joined however it ends, and what either threw is rethrown then.
void runWithWait(const std::function<void()>& work, WaitDisplay& wait);

// A modal busy display with `text` and no button, shown once the work has
// taken `showAfterMs`. Nothing closes it but the end of the work.
std::unique_ptr<WaitDisplay> makeWaitDialog(QWidget* parent, const QString& text,
                                            int showAfterMs = 500);

// The program message after a stopped run, e.g. "300 枚中 23 枚を作成して中止しました。".
QString cancelledMessage(qsizetype total, qsizetype written);

} // namespace pelvaro::app
