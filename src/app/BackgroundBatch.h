// Work beside the window: a worker QThread does it while the window's thread
// goes on handling events, so the window repaints and the work's dialog takes
// its clicks. The worker's signals drive the dialog.
#pragma once

#include "app/WindowDialogs.h"
#include "batch/Batch.h"

#include <QMutex>
#include <QObject>
#include <QString>
#include <QWaitCondition>
#include <atomic>
#include <exception>
#include <functional>
#include <memory>

class QWidget;

namespace pelvaro::app {

// Runs `work` on a worker QThread and returns when it has ended, handling this
// thread's events meanwhile; what `work` threw is rethrown here. Where no
// thread can be started, `work` runs here.
void runBesideWindow(const std::function<void()>& work);

// How a batch run beside the window ended, and how many files it wrote.
struct BackgroundBatchResult {
    batch::BatchOutcome outcome = batch::BatchOutcome::Done;
    qsizetype written = 0;
};

// One batch run beside the window, its progress shown on the window's thread.
// Threads: the worker runs the batch and only emits `reported`, which waits
// for the window's thread to answer it; that thread alone touches the display
// and sets the stop. So a stop takes effect right after the current file.
class BackgroundBatch final : public QObject {
    Q_OBJECT
public:
    BackgroundBatch(const batch::PreparedBatch& batch, BatchProgress& progress);

    // Runs the batch to its end. An exception from the display (such as
    // std::bad_alloc) stops the run after its current file and is rethrown
    // once the worker is gone; an exception from the batch is rethrown the same way.
    BackgroundBatchResult run();
    // Stops the run after its current file, as キャンセル does.
    void stop();
    // Holds the run after its current file until released, as while the user
    // is asked whether to stop it.
    void hold();
    void release();

signals:
    void reported(batch::BatchStage stage, qsizetype done);

private:
    bool report(batch::BatchStage stage, qsizetype done); // worker
    void answer(batch::BatchStage stage, qsizetype done); // window's thread

    const batch::PreparedBatch& batch_;
    BatchProgress& progress_;
    std::atomic<bool> stopped_ = false; // set on the window's thread, read by the worker
    QMutex holdMutex_;
    QWaitCondition released_;
    bool held_ = false;                // under holdMutex_
    bool answer_ = true;               // written by the window's thread while the worker waits
    std::exception_ptr progressError_; // window's thread
    qsizetype written_ = 0;            // worker until it has ended
    bool preparingReported_ = false;   // worker
};

// The progress dialog on Qt's widgets, shown once a run has taken `showAfterMs`.
// Only Escape and a click on its cancel button stop the run; Enter does not.
std::unique_ptr<BatchProgress> makeProgressDialog(QWidget* parent, qsizetype total,
                                                  int showAfterMs = 500);

// A busy display with `text` and no button, shown once the work has taken
// `showAfterMs`. It takes neither the focus nor the keys: what the user types
// meanwhile goes to the window.
std::unique_ptr<WaitDisplay> makeWaitDialog(QWidget* parent, const QString& text,
                                            int showAfterMs = 500);

// The program message after a stopped run, e.g. "300 枚中 23 枚を作成して中止しました。".
QString cancelledMessage(qsizetype total, qsizetype written);

} // namespace pelvaro::app
