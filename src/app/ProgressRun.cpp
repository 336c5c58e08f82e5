#include "app/ProgressRun.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProgressDialog>
#include <QPushButton>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace pelvaro::app {

// Threads: the worker runs the batch and only hands reports over through
// `Handover`; this thread alone touches `progress` and the widgets. Each report
// waits for this thread's answer, so a stop takes effect right after the file
// it answers.
ProgressRunResult runWithProgress(const batch::PreparedBatch& batch, BatchProgress& progress) {
    struct Handover {
        std::mutex mutex;
        std::condition_variable changed;
        std::optional<std::pair<batch::BatchStage, qsizetype>> report;
        std::optional<bool> answer;
        bool finished = false;
    } handover;
    std::atomic<bool> stop = false;
    qsizetype written = 0;          // worker only until it is joined
    bool preparingReported = false; // worker only
    const auto onProgress = [&](batch::BatchStage stage, qsizetype done, qsizetype) {
        // Counted before the stop: a file finished after a stop is still written.
        if (stage == batch::BatchStage::Writing)
            written = done;
        if (stop)
            return false;
        // The set-up asks often; after its first report the flag answers for it.
        if (stage == batch::BatchStage::Preparing && preparingReported)
            return true;
        preparingReported = preparingReported || stage == batch::BatchStage::Preparing;
        std::unique_lock lock(handover.mutex);
        handover.report = {stage, done};
        handover.answer.reset();
        handover.changed.notify_all();
        handover.changed.wait(lock, [&] { return handover.answer.has_value(); });
        return *handover.answer;
    };

    std::optional<batch::BatchOutcome> outcome;
    std::exception_ptr error;
    std::thread worker;
    try {
        worker = std::thread([&] {
            try {
                outcome = batch.run(onProgress);
            } catch (...) {
                error = std::current_exception();
            }
            std::lock_guard lock(handover.mutex);
            handover.finished = true;
            handover.changed.notify_all();
        });
    } catch (const std::system_error&) {
        // No thread to spare: run here, answering each report at once.
        const batch::BatchOutcome here =
            batch.run([&](batch::BatchStage stage, qsizetype done, qsizetype) {
                if (stage == batch::BatchStage::Writing)
                    written = done;
                return progress.update(stage, done);
            });
        return {here, written};
    }

    // What the progress display threw. From then on it is not asked again, every
    // report is answered "stop", and the error waits until the worker is joined.
    std::exception_ptr progressError;
    const auto ask = [&](auto&& call) {
        if (progressError)
            return false;
        try {
            return bool(call());
        } catch (...) {
            progressError = std::current_exception();
            return false;
        }
    };

    std::unique_lock lock(handover.mutex);
    while (!handover.finished) {
        if (handover.report) {
            const auto [stage, done] = *handover.report;
            handover.report.reset();
            lock.unlock();
            const bool goOn =
                ask([&, stage = stage, done = done] { return progress.update(stage, done); });
            lock.lock();
            stop = stop || !goOn;
            handover.answer = goOn;
            handover.changed.notify_all();
        } else if (!handover.changed.wait_for(lock, std::chrono::milliseconds(50), [&] {
                       return handover.report.has_value() || handover.finished;
                   })) {
            lock.unlock();
            if (!ask([&] { return progress.poll(); }))
                stop = true;
            lock.lock();
        }
    }
    lock.unlock();
    worker.join();
    if (error)
        std::rethrow_exception(error);
    if (progressError)
        std::rethrow_exception(progressError);
    return {*outcome, written};
}

void runWithWait(const std::function<void()>& work, WaitDisplay& wait) {
    std::mutex mutex;
    std::condition_variable changed;
    bool finished = false;
    std::exception_ptr error;
    std::thread worker;
    try {
        worker = std::thread([&] {
            try {
                work();
            } catch (...) {
                error = std::current_exception();
            }
            std::lock_guard lock(mutex);
            finished = true;
            changed.notify_all();
        });
    } catch (const std::system_error&) {
        work(); // no thread to spare: here, with no display
        return;
    }
    // What the display threw; it is not asked again, and waits for the join.
    std::exception_ptr waitError;
    std::unique_lock lock(mutex);
    while (!changed.wait_for(lock, std::chrono::milliseconds(50), [&] { return finished; })) {
        if (waitError)
            continue;
        lock.unlock();
        try {
            wait.poll();
        } catch (...) {
            waitError = std::current_exception();
        }
        lock.lock();
    }
    lock.unlock();
    worker.join();
    if (error)
        std::rethrow_exception(error);
    if (waitError)
        std::rethrow_exception(waitError);
}

namespace {

// A progress dialog that neither Escape nor the window's close button takes
// away: the work it waits for cannot be stopped.
class UnstoppableDialog final : public QProgressDialog {
public:
    using QProgressDialog::QProgressDialog;

protected:
    void reject() override {}
    void closeEvent(QCloseEvent* event) override { event->ignore(); }
};

class WaitDialog final : public WaitDisplay {
public:
    WaitDialog(QWidget* parent, QString text, int showAfterMs)
        : parent_(parent), text_(std::move(text)), showAfterMs_(showAfterMs) {
        clock_.start();
    }

    void poll() override {
        if (!dialog_) {
            if (clock_.elapsed() < showAfterMs_)
                return;
            dialog_ = std::make_unique<UnstoppableDialog>(parent_);
            dialog_->setWindowTitle(QGuiApplication::applicationDisplayName());
            dialog_->setCancelButton(nullptr);
            dialog_->setLabelText(text_);
            dialog_->setRange(0, 0); // a busy bar
            dialog_->setWindowModality(Qt::ApplicationModal);
            dialog_->setMinimumDuration(0);
            dialog_->setAutoClose(false);
            dialog_->setAutoReset(false);
            dialog_->show();
        }
        QCoreApplication::processEvents();
    }

private:
    QWidget* parent_;
    QString text_;
    int showAfterMs_;
    QElapsedTimer clock_;
    std::unique_ptr<QProgressDialog> dialog_;
};

// A modal dialog with the stage, the count and a cancel button, shown once a
// run has taken `showAfterMs`. Until then no events are handled at all, so the
// window takes no input; once the modal dialog is up, only it takes input.
class ProgressDialog final : public BatchProgress {
public:
    ProgressDialog(QWidget* parent, qsizetype total, int showAfterMs)
        : parent_(parent), total_(total), showAfterMs_(showAfterMs) {
        clock_.start();
    }

    bool update(batch::BatchStage stage, qsizetype done) override {
        stage_ = stage;
        done_ = done;
        if (dialog_ && clock_.elapsed() - lastShown_ < 50 && done < total_)
            return !dialog_->wasCanceled();
        return show();
    }

    bool poll() override { return show(); }

private:
    bool show() {
        if (!dialog_) {
            if (clock_.elapsed() < showAfterMs_)
                return true;
            dialog_ = std::make_unique<QProgressDialog>(parent_);
            dialog_->setWindowTitle(QGuiApplication::applicationDisplayName());
            dialog_->setCancelButtonText(QStringLiteral("キャンセル"));
            // As the only button, the cancel button would take Enter, and an
            // Enter meant for the window would stop the run. Escape still cancels.
            if (auto* cancel = dialog_->findChild<QPushButton*>()) {
                cancel->setAutoDefault(false);
                cancel->setDefault(false);
            }
            dialog_->setWindowModality(Qt::ApplicationModal);
            dialog_->setMinimumDuration(0);
            dialog_->setAutoClose(false);
            dialog_->setAutoReset(false);
            dialog_->show();
        }
        lastShown_ = clock_.elapsed();
        if (stage_ == batch::BatchStage::Preparing) {
            // No count yet: a busy bar.
            dialog_->setLabelText(QStringLiteral("画像を準備しています..."));
            dialog_->setRange(0, 0);
        } else {
            dialog_->setLabelText(
                QStringLiteral("画像を作成しています... %1 / %2").arg(done_).arg(total_));
            dialog_->setRange(0, int(std::min<qsizetype>(total_, INT_MAX)));
            dialog_->setValue(int(std::min<qsizetype>(done_, INT_MAX)));
        }
        QCoreApplication::processEvents();
        return !dialog_->wasCanceled();
    }

    QWidget* parent_;
    qsizetype total_;
    int showAfterMs_;
    batch::BatchStage stage_ = batch::BatchStage::Preparing;
    qsizetype done_ = 0;
    QElapsedTimer clock_;
    qint64 lastShown_ = 0;
    std::unique_ptr<QProgressDialog> dialog_;
};

} // namespace

std::unique_ptr<BatchProgress> makeProgressDialog(QWidget* parent, qsizetype total,
                                                  int showAfterMs) {
    return std::make_unique<ProgressDialog>(parent, total, showAfterMs);
}

std::unique_ptr<WaitDisplay> makeWaitDialog(QWidget* parent, const QString& text, int showAfterMs) {
    return std::make_unique<WaitDialog>(parent, text, showAfterMs);
}

QString cancelledMessage(qsizetype total, qsizetype written) {
    return QStringLiteral("%1 枚中 %2 枚を作成して中止しました。").arg(total).arg(written);
}

} // namespace pelvaro::app
