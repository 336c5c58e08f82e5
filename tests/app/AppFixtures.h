// Small pictures written byte by byte, and a window whose dialogs a test answers.
#pragma once

#include "app/BackgroundBatch.h"
#include "app/Main.h"
#include "app/WindowDialogs.h"
#include "picture/Bitmap.h"
#include "support/BmpFiles.h"

#include <QColor>
#include <QImage>
#include <QRect>
#include <QString>
#include <cstdint>
#include <deque>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <vector>

class QFileDialog;

namespace pelvaro::test {

// "1011 0000" -> {0xB0}; spaces are ignored.
std::vector<std::uint8_t> bits(const std::string& pattern);
// A picture of `depth` with every pixel set: stripes and gradients so that text
// and offsets show. Palettes for 1, 4 and 8 bits are given.
std::vector<std::uint8_t> patternBmp(int width, int height, int depth);

// Answers the window's dialogs from queues the test fills, and records what the
// window asked.
class FakeDialogs final : public app::WindowDialogs {
public:
    struct Log {
        std::vector<app::OpenPictureRequest> openRequests;
        std::vector<app::FolderRequest> folderRequests;
        std::vector<app::FontDialogState> fontRequests;
        std::vector<QString> messages;
        std::vector<QString> errors;
        std::vector<QString> questions;
        std::deque<std::optional<bool>> confirmAnswers; // いいえ when none is left
        std::deque<std::optional<QString>> pictureAnswers;
        std::deque<std::optional<QString>> folderAnswers;
        std::deque<std::optional<app::FontDialogState>> fontAnswers;
        std::vector<qsizetype> progressTotals, progressUpdates;
        std::vector<QString> waits;        // the texts of the waits begun
        qsizetype cancelAfter = -1;        // files after which the progress dialog is cancelled
        bool cancelWhilePreparing = false; // cancel before the first file
        bool openRunsOutOfMemory = false;  // the open dialog fails with std::bad_alloc
        bool realWait = false;             // the real wait dialog, shown at once
        // The progress dialog fails with std::bad_alloc when first told of this stage.
        std::optional<batch::BatchStage> progressRunsOutOfMemory;
    };
    explicit FakeDialogs(Log& log) : log_(log) {}

    std::optional<QString> openPictureFile(QWidget*, const app::OpenPictureRequest& r) override {
        log_.openRequests.push_back(r);
        if (log_.openRunsOutOfMemory)
            throw std::bad_alloc();
        return next(log_.pictureAnswers);
    }
    std::optional<QString> chooseOutputFolder(QWidget*, const app::FolderRequest& r) override {
        log_.folderRequests.push_back(r);
        return next(log_.folderAnswers);
    }
    std::optional<app::FontDialogState> chooseFont(QWidget*,
                                                   const app::FontDialogState& s) override {
        log_.fontRequests.push_back(s);
        return next(log_.fontAnswers);
    }
    void showMessage(QWidget*, const QString& text) override { log_.messages.push_back(text); }
    void showError(QWidget*, const QString& text) override { log_.errors.push_back(text); }
    // Counts the files it is told about; answers "stop" once `cancelAfter` are written.
    class Progress final : public app::BatchProgress {
    public:
        explicit Progress(Log& log) : log_(log) {}
        bool update(batch::BatchStage stage, qsizetype done) override {
            if (log_.progressRunsOutOfMemory == stage)
                throw std::bad_alloc();
            if (stage == batch::BatchStage::Preparing)
                return !log_.cancelWhilePreparing;
            log_.progressUpdates.push_back(done);
            return log_.cancelAfter < 0 || done < log_.cancelAfter;
        }

    private:
        Log& log_;
    };
    std::unique_ptr<app::BatchProgress> beginProgress(QWidget*, qsizetype total) override {
        log_.progressTotals.push_back(total);
        return std::make_unique<Progress>(log_);
    }
    std::unique_ptr<app::WaitDisplay> beginWait(QWidget* parent, const QString& text) override {
        log_.waits.push_back(text);
        return log_.realWait ? app::makeWaitDialog(parent, text, 0)
                             : std::make_unique<app::WaitDisplay>();
    }
    bool confirm(QWidget*, const QString& text) override {
        log_.questions.push_back(text);
        return next(log_.confirmAnswers).value_or(false);
    }

private:
    // An unexpected dialog is cancelled.
    template <typename T> static std::optional<T> next(std::deque<std::optional<T>>& answers) {
        std::optional<T> answer;
        if (!answers.empty()) {
            answer.swap(answers.front());
            answers.pop_front();
        }
        return answer;
    }
    Log& log_;
};

// Where `image` differs from `background`, and by how much in all: the sum of
// each pixel's channel differences.
struct Ink {
    QRect box;
    long long amount = 0;
};
Ink inkOf(const QImage& image, const QColor& background);

// Runs `inspect` on the modal dialog or box that `show` opens, then closes it.
void inspectModal(const std::function<void()>& show, const std::function<void(QWidget*)>& inspect);
// Runs `inspect` on the real open-picture dialog, offering bitmaps and PNGs.
void inspectOpenDialog(const std::function<void(QFileDialog*)>& inspect);

// A shown window driven through FakeDialogs.
struct WindowUnderTest {
    FakeDialogs::Log log;
    TfrmMain window{std::make_unique<FakeDialogs>(log)};

    WindowUnderTest() { window.show(); }
    template <typename T> T* child(const char* name) {
        return window.findChild<T*>(QString::fromLatin1(name));
    }
    // Picks `path` in the open-picture dialog.
    void load(const std::string& path);
    void typeNames(const QString& text);
    void makeImages(const QString& folder, const char* formatButton = "rdbImageFormatBmp");
    void chooseFont(const app::FontDialogState& answer);
    // What the paint box shows now.
    QImage preview();
};

} // namespace pelvaro::test
