// The real dialogs and message boxes, on Qt's widgets.
#include "app/FontDialog.h"
#include "app/WindowDialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QGridLayout>
#include <QImageReader>
#include <QLabel>
#include <QMessageBox>
#include <QToolButton>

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

class NoProgress final : public BatchProgress {
public:
    bool update(qsizetype) override { return true; }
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

    std::unique_ptr<BatchProgress> beginProgress(QWidget*, qsizetype) override {
        return std::make_unique<NoProgress>();
    }
};

} // namespace

std::unique_ptr<WindowDialogs> makeQtDialogs() {
    return std::make_unique<QtDialogs>();
}

} // namespace pelvaro::app
