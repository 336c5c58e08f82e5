#include "app/BackgroundBatch.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QProgressDialog>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <climits>
#include <optional>

namespace pelvaro::app {

void runBesideWindow(const std::function<void()>& work) {
    std::exception_ptr error; // the worker's until it has ended
    const std::unique_ptr<QThread> worker(QThread::create([&] {
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
    }));
    QEventLoop loop;
    QObject::connect(worker.get(), &QThread::finished, &loop, &QEventLoop::quit);
    worker->start();
    if (!worker->isRunning() && !worker->isFinished()) {
        work(); // no thread to spare
        return;
    }
    loop.exec();
    worker->wait();
    if (error)
        std::rethrow_exception(error);
}

BackgroundBatch::BackgroundBatch(const batch::PreparedBatch& batch, BatchProgress& progress)
    : batch_(batch), progress_(progress) {
    connect(this, &BackgroundBatch::reported, this, &BackgroundBatch::answer,
            Qt::BlockingQueuedConnection);
    connect(&progress_, &BatchProgress::stopAsked, this, &BackgroundBatch::stop);
}

BackgroundBatchResult BackgroundBatch::run() {
    std::optional<batch::BatchOutcome> outcome;
    runBesideWindow([&] {
        outcome = batch_.run([this](batch::BatchStage stage, qsizetype done, qsizetype) {
            return report(stage, done);
        });
    });
    if (progressError_)
        std::rethrow_exception(progressError_);
    return {*outcome, written_};
}

void BackgroundBatch::stop() {
    stopped_ = true;
}

void BackgroundBatch::hold() {
    const QMutexLocker lock(&holdMutex_);
    held_ = true;
}

void BackgroundBatch::release() {
    const QMutexLocker lock(&holdMutex_);
    held_ = false;
    released_.wakeAll();
}

bool BackgroundBatch::report(batch::BatchStage stage, qsizetype done) {
    // Counted before the stop: a file finished after a stop is still written.
    if (stage == batch::BatchStage::Writing)
        written_ = done;
    {
        QMutexLocker lock(&holdMutex_);
        while (held_)
            released_.wait(&holdMutex_);
    }
    if (stopped_)
        return false;
    // The set-up asks often; after its first report the stop answers for it.
    if (stage == batch::BatchStage::Preparing && preparingReported_)
        return true;
    preparingReported_ = preparingReported_ || stage == batch::BatchStage::Preparing;
    if (QThread::currentThread() == thread())
        answer(stage, done); // run here, without a worker
    else
        emit reported(stage, done);
    return answer_;
}

void BackgroundBatch::answer(batch::BatchStage stage, qsizetype done) {
    // What the display threw stops the run; it is not asked again.
    if (!progressError_) {
        try {
            if (!progress_.update(stage, done))
                stopped_ = true;
        } catch (...) {
            progressError_ = std::current_exception();
            stopped_ = true;
        }
    }
    answer_ = !stopped_;
}

namespace {

// Neither Escape nor the close button takes away a wait that cannot be stopped.
class UnstoppableDialog final : public QProgressDialog {
public:
    using QProgressDialog::QProgressDialog;

protected:
    void reject() override {}
    void closeEvent(QCloseEvent* event) override { event->ignore(); }
};

// Sets up `dialog`, which shows itself once `showAfterMs` have passed, and
// takes the keys if `active`. It is not modal: the window holds its own input
// while the work runs, and still hears a close.
void showLater(QProgressDialog& dialog, int showAfterMs, bool active) {
    dialog.setWindowTitle(QGuiApplication::applicationDisplayName());
    dialog.setAutoClose(false);
    dialog.setAutoReset(false);
    // Qt's own showing, which guesses from the values, would come at other times.
    dialog.setMinimumDuration(INT_MAX);
    const auto show = [&dialog, active] {
        dialog.show();
        if (active)
            dialog.activateWindow();
    };
    if (showAfterMs <= 0)
        show();
    else
        QTimer::singleShot(showAfterMs, &dialog, show);
}

class WaitDialog final : public WaitDisplay {
public:
    WaitDialog(QWidget* parent, const QString& text, int showAfterMs) : dialog_(parent) {
        dialog_.setCancelButton(nullptr);
        dialog_.setLabelText(text);
        dialog_.setRange(0, 0); // a busy bar
        // The keys typed meanwhile go on to the window's focus.
        dialog_.setAttribute(Qt::WA_ShowWithoutActivating);
        dialog_.setWindowFlag(Qt::WindowDoesNotAcceptFocus);
        showLater(dialog_, showAfterMs, false);
    }

private:
    UnstoppableDialog dialog_;
};

// A dialog with the stage, the count and a cancel button.
class ProgressDialog final : public BatchProgress {
public:
    ProgressDialog(QWidget* parent, qsizetype total, int showAfterMs)
        : dialog_(parent), total_(total) {
        dialog_.setCancelButtonText(QStringLiteral("キャンセル"));
        // As the only button, the cancel button would take Enter, and an
        // Enter meant for the window would stop the run. Escape still cancels.
        if (auto* cancel = dialog_.findChild<QPushButton*>()) {
            cancel->setAutoDefault(false);
            cancel->setDefault(false);
        }
        connect(&dialog_, &QProgressDialog::canceled, this, &BatchProgress::stopAsked);
        show(batch::BatchStage::Preparing, 0);
        showLater(dialog_, showAfterMs, true);
    }

    bool update(batch::BatchStage stage, qsizetype done) override {
        show(stage, done);
        return !dialog_.wasCanceled();
    }

private:
    void show(batch::BatchStage stage, qsizetype done) {
        if (stage == batch::BatchStage::Preparing) {
            // No count yet: a busy bar.
            dialog_.setLabelText(QStringLiteral("画像を準備しています..."));
            dialog_.setRange(0, 0);
            return;
        }
        dialog_.setLabelText(
            QStringLiteral("画像を作成しています... %1 / %2").arg(done).arg(total_));
        dialog_.setRange(0, int(std::min<qsizetype>(total_, INT_MAX)));
        dialog_.setValue(int(std::min<qsizetype>(done, INT_MAX)));
    }

    QProgressDialog dialog_;
    qsizetype total_;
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
