// The real dialogs and message boxes, on Qt's widgets.
#include "app/BackgroundBatch.h"
#include "app/FolderBrowser.h"
#include "app/FontDialog.h"
#include "app/WindowDialogs.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QHeaderView>
#include <QImageReader>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>

namespace pelvaro::app {

namespace {

// The narrowest preview pane worth showing, and its usual width.
constexpr int kSmallestPreview = 80;
constexpr int kPreviewWidth = 200;

// The file dialog's pane that shows the selected picture, scaled down to fit.
class PicturePreviewPane : public QLabel {
public:
    explicit PicturePreviewPane(QWidget* parent) : QLabel(parent) {
        setObjectName(QStringLiteral("picturePreview"));
        setAlignment(Qt::AlignCenter);
        setFrameShape(QFrame::StyledPanel);
        setFixedWidth(kPreviewWidth);
        setMinimumHeight(150);
    }

    void showFile(const QString& path) {
        if (path == shown_)
            return;
        shown_ = path;
        if (path.isEmpty()) {
            clear();
            return;
        }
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

private:
    QString shown_;
};

// The one file selected in the dialog, or "" when none is (the dialog then
// gives its folder or a typed name). The selection is read back whenever it may
// have moved: a click, the first file selected on entering a folder, a change
// of file type that hides the selected file.
QString selectedFileOf(const QFileDialog& dialog) {
    const QStringList selected = dialog.selectedFiles();
    return selected.size() == 1 && QFileInfo(selected.first()).isFile() ? selected.first()
                                                                        : QString();
}

void followSelection(QFileDialog& dialog, PicturePreviewPane* pane) {
    const auto refresh = [&dialog, pane] {
        // After the dialog has finished its own reaction to the same change.
        QTimer::singleShot(0, pane, [&dialog, pane] { pane->showFile(selectedFileOf(dialog)); });
    };
    QObject::connect(&dialog, &QFileDialog::currentChanged, pane, refresh);
    QObject::connect(&dialog, &QFileDialog::filterSelected, pane, refresh);
    QObject::connect(&dialog, &QFileDialog::directoryEntered, pane, refresh);
    if (auto* model = dialog.findChild<QFileSystemModel*>()) {
        QObject::connect(model, &QFileSystemModel::directoryLoaded, pane, refresh);
        QObject::connect(model, &QAbstractItemModel::rowsRemoved, pane, refresh);
        QObject::connect(model, &QAbstractItemModel::layoutChanged, pane, refresh);
    }
}

// Sizes the open dialog to `wanted`, or less where the screen's available area
// is smaller: a Japanese default font, a high scale or a small screen must not
// put the buttons off the screen. Where the dialog would not fit even at its
// smallest, the preview pane gives up width first, and goes where too little is left.
void fitOnScreen(QFileDialog& dialog, PicturePreviewPane* pane, QSize wanted) {
    const QWidget* parent = dialog.parentWidget();
    const QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
    if (!screen) {
        dialog.resize(wanted.expandedTo(dialog.sizeHint()));
        return;
    }
    // The window manager's frame is not known before the dialog is shown: it
    // is left a twentieth of the width and a tenth of the height.
    const QRect room = screen->availableGeometry();
    const QSize most(room.width() * 19 / 20, room.height() * 9 / 10);
    const int overflow = dialog.minimumSizeHint().width() - most.width();
    if (overflow > 0) {
        const int paneWidth = pane->width() - overflow;
        if (paneWidth >= kSmallestPreview)
            pane->setFixedWidth(paneWidth);
        else
            pane->hide();
    }
    dialog.resize(wanted.expandedTo(dialog.sizeHint()).boundedTo(most));
}

bool isJapanese(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 0x3000 && u <= 0x30FF) || (u >= 0x3400 && u <= 0x9FFF) ||
           (u >= 0xF900 && u <= 0xFAFF) || (u >= 0xFF01 && u <= 0xFF9F);
}

// Where Japanese text may break between two of its characters: after a closing
// mark, or before an opening one. Qt breaks between any two kana («ファイ|ル»).
bool japaneseBreakBetween(QChar before, QChar after) {
    static const QString closing = QStringLiteral("。、，．！？」』）】〕");
    static const QString opening = QStringLiteral("「『（【〔");
    return closing.contains(before) || opening.contains(after);
}

// The message's text with its line breaks marked: Japanese holds together but
// where it allows a break (a word joiner elsewhere), and a text that has no
// break, such as a long path, takes one after each path separator and every 16
// characters of an unbroken run (a zero-width space). Both show as nothing.
QString withLineBreaks(const QString& text) {
    constexpr QChar kZeroWidthSpace(0x200B), kWordJoiner(0x2060);
    QString out;
    out.reserve(text.size() * 2);
    int run = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (i > 0 && isJapanese(text[i - 1]) && isJapanese(c) &&
            !japaneseBreakBetween(text[i - 1], c))
            out += kWordJoiner;
        out += c;
        if (c.isSpace() || c == kZeroWidthSpace || isJapanese(c)) {
            run = 0;
        } else if (c == QLatin1Char('/') || c == QLatin1Char('\\') || ++run >= 16) {
            out += kZeroWidthSpace;
            run = 0;
        }
    }
    return out;
}

// Ctrl+C copies the box's text as it was given, without the marks of its breaks.
class MessageBox final : public QMessageBox {
public:
    MessageBox(Icon icon, const QString& text, QWidget* parent,
               StandardButtons buttons = QMessageBox::Ok)
        : QMessageBox(icon, QGuiApplication::applicationDisplayName(), withLineBreaks(text),
                      buttons, parent),
          text_(text) {}

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->matches(QKeySequence::Copy)) {
            if (QClipboard* clipboard = QGuiApplication::clipboard())
                clipboard->setText(text_);
            return;
        }
        QMessageBox::keyPressEvent(event);
    }

private:
    QString text_;
};

void boxWithOk(QWidget* parent, const QString& text, QMessageBox::Icon icon) {
    MessageBox box(icon, text, parent);
    box.setObjectName(QStringLiteral("messageBox"));
    box.setWindowModality(Qt::ApplicationModal);
    // Selected text would carry the marks of the breaks; Ctrl+C copies it clean.
    box.setTextInteractionFlags(Qt::NoTextInteraction);
    // Never wider than most of the screen, however long a name in it.
    const QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
    if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label")); label && screen) {
        label->setWordWrap(true);
        label->setMaximumWidth(screen->availableGeometry().width() * 45 / 100);
    }
    box.exec();
}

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
        followSelection(dialog, pane);
        // The detail view's columns fit their usual contents, sizes such as "727.36 KiB" whole.
        const QFontMetrics metrics = dialog.fontMetrics();
        int columns = 0;
        if (auto* details = dialog.findChild<QTreeView*>(QStringLiteral("treeView"))) {
            const auto fit = [&](int column, const char* widest) {
                const int width =
                    metrics.horizontalAdvance(QString::fromUtf8(widest)) + metrics.height() * 2;
                details->header()->resizeSection(column, width);
                columns += width;
            };
            fit(0, "a-long-picture-name.jpeg");
            fit(1, "9999.99 KiB");
            fit(2, "Windows BMP image");
            fit(3, "2026/12/15 12:00:00");
        }
        // Room for them beside the folder shortcuts and the pane, within the screen.
        fitOnScreen(dialog, pane,
                    {columns + metrics.height() * 14 + pane->width(), metrics.height() * 30});

        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return std::nullopt;
        return dialog.selectedFiles().first();
    }

    std::optional<QString> chooseOutputFolder(QWidget* parent,
                                              const FolderRequest& request) override {
        if (hasSystemFolderBrowser())
            return browseForSystemFolder(parent, request);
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
        FontDialog dialog(current, *this, parent);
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

    bool confirm(QWidget* parent, const QString& text) override {
        MessageBox box(QMessageBox::Question, text, parent, QMessageBox::Yes | QMessageBox::No);
        box.setObjectName(QStringLiteral("questionBox"));
        box.setWindowModality(Qt::ApplicationModal);
        box.button(QMessageBox::Yes)->setText(QStringLiteral("はい"));
        box.button(QMessageBox::No)->setText(QStringLiteral("いいえ"));
        box.setDefaultButton(QMessageBox::No);
        return box.exec() == QMessageBox::Yes;
    }

    std::unique_ptr<BatchProgress> beginProgress(QWidget* parent, qsizetype total) override {
        return makeProgressDialog(parent, total);
    }

    std::unique_ptr<WaitDisplay> beginWait(QWidget* parent, const QString& text) override {
        return makeWaitDialog(parent, text);
    }
};

} // namespace

std::unique_ptr<WindowDialogs> makeQtDialogs() {
    return std::make_unique<QtDialogs>();
}

} // namespace pelvaro::app
