// The main window: the names list, the base picture with its preview, the
// output folder and format, and the button that makes the files.
#pragma once

#include "app/PreviewImage.h"
#include "app/WindowDialogs.h"
#include "batch/Batch.h"
#include "picture/Bitmap.h"
#include "stamp/TextFont.h"

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QScrollArea;

namespace pelvaro::app {

class NameMarks;
class BackgroundBatch;

// A widget that paints nothing itself; the window paints it.
class PaintBox : public QWidget {
public:
    using QWidget::QWidget;
    std::function<void(const QRect& exposed)> onPaint;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace pelvaro::app

class TfrmMain : public QWidget {
    Q_OBJECT
public:
    explicit TfrmMain(std::unique_ptr<pelvaro::app::WindowDialogs> dialogs,
                      QWidget* parent = nullptr);
    ~TfrmMain() override;

    bool isImageLoaded() const { return FIsImageLoaded; }
    const pelvaro::picture::Bitmap& originalImage() const { return *FOriginalImage; }
    // The base picture exists from the window's creation to its destruction.
    bool holdsOriginalImage() const { return FOriginalImage != nullptr; }
    const pelvaro::stamp::TextFont& textFont() const { return textFont_; }
    // Window pixels per design unit (design units are pixels at 120 per inch).
    double layoutScale() const { return scale_; }
    // The names list's text with its line breaks as "\n" and nothing else changed.
    QString namesText() const;
    // Pixels per inch of the screen the window is on, in device pixels: the
    // resolution at which the font dialog's points become the text's pixels.
    double screenDpi() const;

    // Shown while a picture loads for longer than half a second.
    static const QString kLoadingPicture;
    // Reads picture files for the load, instead of picture::loadPicture; runs
    // beside the window. For tests that need a slow or a failing read.
    void setPictureReader(std::function<pelvaro::picture::Bitmap(const std::string&)> reader);
    // Told on the run's worker right after each file is in place. For tests that
    // need the run held at a known file.
    void setFileWritten(pelvaro::batch::WrittenFn written);
    // Asked when the window is closed during a run.
    static const QString kStopAndClose;

signals:
    // The window's creation and destruction, wired to FormCreate and FormDestroy:
    // the first is told once the controls exist, the second before any goes.
    void created();
    void destroying();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void FormCreate();
    void FormDestroy();
    void btnImageReadClick();
    void btnFontClick();
    void btnOutFolderSelectClick();
    void btnImageMakeClick();
    void memNamesChange();
    void pbxTestImagePaint(const QRect& exposed);

private:
    void createControls();
    void layoutControls();
    // Loads `path` as the base picture; the open dialog and a dropped file both come here.
    void loadBaseFile(const QString& path);
    // Inserts the lines of the names file `path` (UTF-8, UTF-16 after its byte-order
    // mark, or CP932 with a note) into the names list before the line at `at` (a
    // point of the list's viewport), or after the last line.
    void insertNamesFile(const QString& path, const std::optional<QPoint>& at);
    // One picture pixel to one device pixel: the paint box is the picture's size
    // divided by the screen's device pixel ratio.
    void sizePaintBox();
    void screenChanged();
    int du(int designUnits) const;
    pelvaro::encode::OutputFormat outputFormat() const;
    // The names check follows the output's extension and the text font.
    void updateNameMarksOutput();
    // Runs a handler; an exception escaping it ends it and goes to the error box.
    void runHandler(const std::function<void()>& handler);
    // Runs `work`, which works beside the window. Meanwhile the window takes no
    // input except what goes to `open`, and a close waits for the work.
    void holdInputWhile(const std::function<void()>& work, QWidget* open = nullptr);
    template <typename Handler> auto guarded(Handler handler) {
        return [this, handler] { runHandler([this, handler] { (this->*handler)(); }); };
    }

    std::unique_ptr<pelvaro::app::WindowDialogs> dialogs_;
    double scale_ = 1.0;
    bool showingError_ = false;
    bool screenWatched_ = false;
    int handlerDepth_ = 0;
    bool busy_ = false;
    bool closeWhenIdle_ = false;                            // the window was closed during work
    pelvaro::app::BackgroundBatch* batchGoingOn_ = nullptr; // the batch run going on, if any
    pelvaro::batch::WrittenFn fileWritten_;

    bool FIsImageLoaded = false;
    std::unique_ptr<pelvaro::picture::Bitmap> FOriginalImage;
    std::optional<pelvaro::batch::InputFile> pictureFile_; // the file it was loaded from
    std::function<pelvaro::picture::Bitmap(const std::string&)> pictureReader_;
    pelvaro::stamp::TextFont textFont_;
    // The size in points last chosen in the font dialog, shown when it reopens.
    std::optional<double> chosenPoints_;
    pelvaro::app::PreviewImage preview_;
    pelvaro::app::NameMarks* nameMarks_ = nullptr;

    QWidget* pnlLeft;
    QPlainTextEdit* memNames;
    QWidget* pnlMain;
    QWidget* pngLoadImage;
    QPushButton* btnImageRead;
    QPushButton* btnFont;
    QScrollArea* ScrollBox1;
    pelvaro::app::PaintBox* pbxTestImage;
    QWidget* pnlSettings;
    QLabel* Label1;
    QLineEdit* edtOutFolder;
    QPushButton* btnOutFolderSelect;
    QGroupBox* grpImageFormat;
    // rdbImageFormatBmp, rdbImageFormatJpeg, rdbImageFormatPng: one per row of the formats' table.
    std::vector<QRadioButton*> rdbImageFormats;
    QWidget* pnlMenu;
    QLabel* Label2;
    QPushButton* btnImageMake;
};
