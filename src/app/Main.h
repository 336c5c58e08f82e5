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

signals:
    // The window's creation and destruction, wired to FormCreate and FormDestroy:
    // the first is told once the controls exist, the second before any goes.
    void created();
    void destroying();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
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
    // Inserts the lines of the names file `path` (UTF-8, or CP932 with a note) into
    // the names list before the line at `at` (a point of the list's viewport).
    void insertNamesFile(const QString& path, const QPoint& at);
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
    template <typename Handler> auto guarded(Handler handler) {
        return [this, handler] { runHandler([this, handler] { (this->*handler)(); }); };
    }

    std::unique_ptr<pelvaro::app::WindowDialogs> dialogs_;
    double scale_ = 1.0;
    bool showingError_ = false;
    bool screenWatched_ = false;

    bool FIsImageLoaded = false;
    std::unique_ptr<pelvaro::picture::Bitmap> FOriginalImage;
    std::optional<pelvaro::batch::InputFile> pictureFile_; // the file it was loaded from
    pelvaro::stamp::TextFont textFont_;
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
