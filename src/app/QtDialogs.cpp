// The real dialogs and message boxes, on Qt's widgets.
#include "app/FontDialog.h"
#include "app/WindowDialogs.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QGridLayout>
#include <QImageReader>
#include <QLabel>
#include <QMessageBox>
#include <QProgressDialog>
#include <QToolButton>
#include <climits>

namespace pelvaro::app {

namespace {

// The file dialog's pane that shows the selected picture, scaled down to fit.
class PicturePreviewPane : public QLabel {
public:
    explicit PicturePreviewPane(QWidget* parent) : QLabel(parent) {
        setObjectName(QStringLiteral("picturePreview"));
        setAlignment(Qt::AlignCenter);
        setFrameShape(QFrame::StyledPanel);
        setFixedWidth(200);
        setMinimumHeight(150);
    }

    void showFile(const QString& path) {
        QImageReader reader(path);
        reader.setAutoTransform(false);
        QSize size = reader.size();
        const QSize room = contentsRect().size();
        if (size.isValid() && (size.width() > room.width() || size.height() > room.height()))
            reader.setScaledSize(size.scaled(room, Qt::KeepAspectRatio));
        const QImage image = reader.read();
        if (image.isNull())
            clear();
        else
            setPixmap(QPixmap::fromImage(image));
    }
};

void boxWithOk(QWidget* parent, const QString& text, QMessageBox::Icon icon) {
    QMessageBox box(icon, QGuiApplication::applicationDisplayName(), text, QMessageBox::Ok, parent);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

// A modal dialog with the stage, the count and a cancel button, shown once a
// run has taken half a second. Until then no events are handled at all, so the
// window takes no input; once the modal dialog is up, only it takes input.
class ProgressDialog final : public BatchProgress {
public:
    ProgressDialog(QWidget* parent, qsizetype total) : parent_(parent), total_(total) {
        clock_.start();
    }

    bool update(generate::BatchStage stage, qsizetype done) override {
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
            if (clock_.elapsed() < 500)
                return true;
            dialog_ = std::make_unique<QProgressDialog>(parent_);
            dialog_->setWindowTitle(QGuiApplication::applicationDisplayName());
            dialog_->setCancelButtonText(QStringLiteral("キャンセル"));
            dialog_->setWindowModality(Qt::ApplicationModal);
            dialog_->setMinimumDuration(0);
            dialog_->setAutoClose(false);
            dialog_->setAutoReset(false);
            dialog_->show();
        }
        lastShown_ = clock_.elapsed();
        if (stage_ == generate::BatchStage::Preparing) {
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
    generate::BatchStage stage_ = generate::BatchStage::Preparing;
    qsizetype done_ = 0;
    QElapsedTimer clock_;
    qint64 lastShown_ = 0;
    std::unique_ptr<QProgressDialog> dialog_;
};

class QtDialogs final : public WindowDialogs {
public:
    std::optional<QString> openPictureFile(QWidget* parent,
                                           const OpenPictureRequest& request) override {
        QFileDialog dialog(parent);
        dialog.setObjectName(QStringLiteral("dlgLoadImage"));
        // Qt's own dialog, so that the preview pane can sit beside the list.
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        // AnyFile lets a typed name of a missing file through; reading it then fails.
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setNameFilters(request.nameFilters);
        if (!request.nameFilters.isEmpty())
            dialog.selectNameFilter(request.nameFilters.first());
        dialog.setSizeGripEnabled(true);

        auto* pane = new PicturePreviewPane(&dialog);
        if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout()))
            grid->addWidget(pane, 0, grid->columnCount(), grid->rowCount(), 1);
        QObject::connect(&dialog, &QFileDialog::currentChanged, pane,
                         [pane](const QString& path) { pane->showFile(path); });

        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return std::nullopt;
        return dialog.selectedFiles().first();
    }

    std::optional<QString> chooseOutputFolder(QWidget* parent,
                                              const FolderRequest& request) override {
        QFileDialog dialog(parent, request.prompt, request.startFolder);
        dialog.setObjectName(QStringLiteral("folderBrowser"));
        dialog.setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::ShowDirsOnly |
                          QFileDialog::ReadOnly);
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setLabelText(QFileDialog::LookIn, request.prompt);
        dialog.setSizeGripEnabled(true);
        if (!request.preselected.isEmpty())
            dialog.selectFile(request.preselected);
        // ReadOnly already disables making folders; the button goes as well.
        if (auto* button = dialog.findChild<QToolButton*>(QStringLiteral("newFolderButton")))
            button->hide();
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return std::nullopt;
        return dialog.selectedFiles().first();
    }

    std::optional<FontDialogState> chooseFont(QWidget* parent,
                                              const FontDialogState& current) override {
        FontDialog dialog(current, parent);
        if (dialog.exec() != QDialog::Accepted)
            return std::nullopt;
        return dialog.choice();
    }

    void showMessage(QWidget* parent, const QString& text) override {
        boxWithOk(parent, text, QMessageBox::NoIcon);
    }

    void showError(QWidget* parent, const QString& text) override {
        boxWithOk(parent, text, QMessageBox::Critical);
    }

    std::unique_ptr<BatchProgress> beginProgress(QWidget* parent, qsizetype total) override {
        return std::make_unique<ProgressDialog>(parent, total);
    }
};

} // namespace

std::unique_ptr<WindowDialogs> makeQtDialogs() {
    return std::make_unique<QtDialogs>();
}

} // namespace pelvaro::app
