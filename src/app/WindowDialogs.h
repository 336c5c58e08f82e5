// Every modal dialog and message box the window shows goes through here, so
// tests can answer them without a screen.
#pragma once

#include "batch/Batch.h"
#include "picture/Bitmap.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

class QWidget;

namespace pelvaro::app {

struct OpenPictureRequest {
    QStringList nameFilters; // the first one is selected when the dialog opens
};

struct FolderRequest {
    QString prompt;
    QString startFolder; // where the tree starts
    QString preselected; // the folder selected on opening; empty for none
};

// What the font dialog shows and answers: sizes are in points there.
struct FontDialogState {
    QString family;
    // The size the field shows: the one the user chose, or the nearest half point
    // of a pixel height that came from elsewhere (the initial 13 pixels).
    double points = 0;
    // The text's exact height, kept while the size is untouched (the answer's
    // `points` then equal the request's): a whole pixel height is often no half
    // point (14 pixels at 192 dots per inch).
    int pixelHeight = 0;
    double screenDpi = 96; // the screen's real resolution, at which points become pixels
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strikeOut = false;
    picture::Rgb color;
    bool colorChanged = false; // answer only: the user picked another colour

    friend bool operator==(const FontDialogState&, const FontDialogState&) = default;
};

// A running batch's progress display, on the window's thread while the batch
// runs on another.
class BatchProgress : public QObject {
    Q_OBJECT
public:
    // What the run does now: preparing the picture (done 0), or `done` files
    // written. false means "stop".
    virtual bool update(batch::BatchStage stage, qsizetype done) = 0;

signals:
    // The user stopped the run between two reports.
    void stopAsked();
};

// A wait the user cannot stop, shown while alive and work runs beside the window.
class WaitDisplay {
public:
    virtual ~WaitDisplay() = default;
};

class WindowDialogs {
public:
    virtual ~WindowDialogs() = default;

    // The chosen file, or nothing when cancelled.
    virtual std::optional<QString> openPictureFile(QWidget* parent,
                                                   const OpenPictureRequest& request) = 0;
    // The chosen folder as the browser gives it, or nothing when cancelled.
    virtual std::optional<QString> chooseOutputFolder(QWidget* parent,
                                                      const FolderRequest& request) = 0;
    // The confirmed font, or nothing when cancelled.
    virtual std::optional<FontDialogState> chooseFont(QWidget* parent,
                                                      const FontDialogState& current) = 0;
    // A program message: text, OK, no icon.
    virtual void showMessage(QWidget* parent, const QString& text) = 0;
    // The error box: text, OK, error icon.
    virtual void showError(QWidget* parent, const QString& text) = 0;
    // A question with はい and いいえ: true for はい.
    virtual bool confirm(QWidget* parent, const QString& text) = 0;
    // Shown while a batch of `total` files runs.
    virtual std::unique_ptr<BatchProgress> beginProgress(QWidget* parent, qsizetype total) = 0;
    // Shown with `text` while a long piece of work runs, such as loading a picture.
    virtual std::unique_ptr<WaitDisplay> beginWait(QWidget* parent, const QString& text) = 0;
};

// The real dialogs, built on Qt's widgets.
std::unique_ptr<WindowDialogs> makeQtDialogs();

} // namespace pelvaro::app
