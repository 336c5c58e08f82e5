#include "app/Main.h"

#include "app/BackgroundBatch.h"
#include "app/FontDialog.h"
#include "app/FormatButtons.h"
#include "app/NameMarks.h"
#include "app/Texts.h"
#include "batch/Batch.h"
#include "batch/Messages.h"
#include "batch/OutputPath.h"
#include "batch/ProcessSettings.h"
#include "names/Names.h"
#include "picture/Load.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPaintEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QWindow>
#include <cmath>
#include <optional>
#include <type_traits>
#include <variant>

using namespace pelvaro;

namespace pelvaro::app {

void PaintBox::paintEvent(QPaintEvent* event) {
    if (onPaint)
        onPaint(event->rect());
}

} // namespace pelvaro::app

namespace {

// Design units are pixels at this resolution; the window is scaled from it.
constexpr double kDesignDpi = 120.0;
// The smallest window, in design units, at which no control covers another and
// the right-hand controls stay on the window.
constexpr int kMinimumWidth = 440;
constexpr int kMinimumHeight = 330;

// The load swaps the new picture in only after everything it needs is allocated.
static_assert(std::is_nothrow_move_assignable_v<picture::Bitmap>);

// The wait cursor while a handler reads and decodes, restored on every way out.
class BusyCursor {
public:
    BusyCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QGuiApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

// Holds a window's input while work runs beside it: keys, clicks, wheels and
// drops to the window go nowhere, except those to `open` (the names list while a
// picture loads). The work's own dialogs are windows of their own and take theirs;
// a close still reaches the window, which decides.
class InputHold final : public QObject {
public:
    InputHold(QWidget* window, QWidget* open) : window_(window), open_(open) {
        qApp->installEventFilter(this);
    }
    ~InputHold() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!watched->isWidgetType() || !isInput(event->type()))
            return false;
        const auto* widget = static_cast<QWidget*>(watched);
        return window_->isAncestorOf(widget) && !(open_ && open_->isAncestorOf(widget));
    }

private:
    static bool isInput(QEvent::Type type) {
        switch (type) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::ContextMenu:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
        case QEvent::TouchBegin:
        case QEvent::TabletPress:
            return true;
        default:
            return false;
        }
    }

    QWidget* window_;
    QWidget* open_;
};

// A file of names by its extension, as the names list takes it when dropped.
bool isNamesFile(const QString& path) {
    const QString extension = QFileInfo(path).suffix();
    for (const char* names : {"txt", "csv", "tsv"})
        if (extension.compare(QLatin1String(names), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// The one local file a drag carries, or nothing.
std::optional<QString> draggedFile(const QMimeData* data) {
    if (!data || !data->hasUrls())
        return std::nullopt;
    const QList<QUrl> urls = data->urls();
    if (urls.size() != 1 || !urls.first().isLocalFile())
        return std::nullopt;
    return urls.first().toLocalFile();
}

QWidget* plainPanel(const char* name, QWidget* parent) {
    auto* panel = new QWidget(parent);
    panel->setObjectName(QString::fromLatin1(name));
    return panel;
}

QPushButton* button(const char* name, const char* caption, QWidget* parent) {
    auto* b = new QPushButton(QString::fromUtf8(caption), parent);
    b->setObjectName(QString::fromLatin1(name));
    // Enter clicks the focused button, as on Windows. The window has no default
    // button, so Enter in the names list still starts a new line.
    b->setAutoDefault(true);
    return b;
}

QRadioButton* radio(const char* name, const char* caption, QWidget* parent) {
    auto* r = new QRadioButton(QString::fromUtf8(caption), parent);
    r->setObjectName(QString::fromLatin1(name));
    return r;
}

} // namespace

TfrmMain::TfrmMain(std::unique_ptr<app::WindowDialogs> dialogs, QWidget* parent)
    : QWidget(parent), dialogs_(std::move(dialogs)) {
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QStringLiteral("Pelvaro"));
    const QScreen* screen = QGuiApplication::primaryScreen();
    scale_ = (screen ? screen->logicalDotsPerInch() : kDesignDpi) / kDesignDpi;

    QFont font;
    font.setFamilies({QStringLiteral("Tahoma")});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(std::max(1, du(13)));
    setFont(font);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, palette.color(QPalette::Button));
    setPalette(palette);
    setAutoFillBackground(true);

    const QColor windowText = QApplication::palette().color(QPalette::WindowText);
    textFont_.color = {std::uint8_t(windowText.red()), std::uint8_t(windowText.green()),
                       std::uint8_t(windowText.blue())};

    createControls();
    setMinimumSize(du(kMinimumWidth), du(kMinimumHeight));
    resize(du(661), du(493));
    setAcceptDrops(true);
    memNames->viewport()->installEventFilter(this);
    nameMarks_ = new app::NameMarks(
        memNames, [this] { return namesText(); }, this);
    for (QRadioButton* r : rdbImageFormats) {
        connect(r, &QRadioButton::toggled, this, [this](bool checked) {
            if (checked)
                updateNameMarksOutput();
        });
    }
    updateNameMarksOutput();
    connect(edtOutFolder, &QLineEdit::textChanged, nameMarks_, &app::NameMarks::setFolder);
    connect(this, &TfrmMain::created, this, &TfrmMain::FormCreate);
    connect(this, &TfrmMain::destroying, this, &TfrmMain::FormDestroy);
    emit created();
}

TfrmMain::~TfrmMain() {
    emit destroying();
}

int TfrmMain::du(int designUnits) const {
    return int(std::lround(designUnits * scale_));
}

encode::OutputFormat TfrmMain::outputFormat() const {
    const auto formats = encode::formatTable();
    for (std::size_t i = 0; i < formats.size(); ++i)
        if (rdbImageFormats[i]->isChecked())
            return formats[i].format;
    return formats.front().format;
}

void TfrmMain::updateNameMarksOutput() {
    nameMarks_->setOutput(outputFormat(), textFont_);
}

void TfrmMain::createControls() {
    pnlLeft = plainPanel("pnlLeft", this);
    memNames = new QPlainTextEdit(pnlLeft);
    memNames->setObjectName(QStringLiteral("memNames"));
    memNames->setLineWrapMode(QPlainTextEdit::NoWrap);
    memNames->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memNames->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memNames->setTabChangesFocus(true);
    // One face for Latin and Japanese alike, so that every line has the same
    // height: with the window's Tahoma, a line with Japanese takes the taller
    // height of the face that draws it.
    QFont namesFont = memNames->font();
    namesFont.setFamilies({QStringLiteral("Noto Sans CJK JP")});
    memNames->setFont(namesFont);
    // The border drawn by a style sheet: at scales such as 150 % the style's own
    // frame line falls under the scroll bar, and the right edge shows none.
    memNames->setStyleSheet(QStringLiteral("QPlainTextEdit { border: 1px solid %1; }")
                                .arg(palette().color(QPalette::Window).darker(130).name()));

    pnlMain = plainPanel("pnlMain", this);
    pngLoadImage = plainPanel("pngLoadImage", pnlMain);
    btnImageRead = button("btnImageRead", app::texts::kReadPicture, pngLoadImage);
    btnFont = button("btnFont", app::texts::kFont, pngLoadImage);

    ScrollBox1 = new QScrollArea(pnlMain);
    ScrollBox1->setObjectName(QStringLiteral("ScrollBox1"));
    ScrollBox1->setFrameShape(QFrame::NoFrame);
    ScrollBox1->setWidgetResizable(false);
    ScrollBox1->setFocusPolicy(Qt::NoFocus); // a container, like the panels
    ScrollBox1->setBackgroundRole(QPalette::Window);
    pbxTestImage = new app::PaintBox;
    pbxTestImage->setObjectName(QStringLiteral("pbxTestImage"));
    pbxTestImage->resize(du(145), du(100));
    ScrollBox1->setWidget(pbxTestImage);
    pbxTestImage->setAutoFillBackground(false);

    pnlSettings = plainPanel("pnlSettings", pnlMain);
    Label1 = new QLabel(QString::fromUtf8(app::texts::kOutputFolder), pnlSettings);
    Label1->setObjectName(QStringLiteral("Label1"));
    edtOutFolder = new QLineEdit(pnlSettings);
    edtOutFolder->setObjectName(QStringLiteral("edtOutFolder"));
    btnOutFolderSelect = button("btnOutFolderSelect", app::texts::kBrowse, pnlSettings);
    grpImageFormat = new QGroupBox(QString::fromUtf8(app::texts::kOutputFormat), pnlSettings);
    grpImageFormat->setObjectName(QStringLiteral("grpImageFormat"));
    for (const encode::FormatRow& row : encode::formatTable()) {
        const app::FormatButton& words = app::formatButton(row.format);
        rdbImageFormats.push_back(radio(words.objectName, words.caption, grpImageFormat));
    }
    rdbImageFormats.front()->setChecked(true);

    pnlMenu = plainPanel("pnlMenu", this);
    Label2 = new QLabel(QStringLiteral("Version " PELVARO_VERSION " (Qt 6)"), pnlMenu);
    Label2->setObjectName(QStringLiteral("Label2"));
    btnImageMake = button("btnImageMake", app::texts::kMakePictures, pnlMenu);

    // Of the format buttons only the checked one is a tab stop; arrows move between them.
    const auto takeTabStop = [this] {
        for (QRadioButton* r : rdbImageFormats)
            r->setFocusPolicy(r->isChecked() ? Qt::StrongFocus : Qt::ClickFocus);
    };
    for (QRadioButton* r : rdbImageFormats)
        connect(r, &QRadioButton::toggled, this, takeTabStop);
    takeTabStop();

    std::vector<QWidget*> order = {memNames, btnImageRead, btnFont, edtOutFolder,
                                   btnOutFolderSelect};
    order.insert(order.end(), rdbImageFormats.begin(), rdbImageFormats.end());
    order.push_back(btnImageMake);
    for (std::size_t i = 1; i < order.size(); ++i)
        setTabOrder(order[i - 1], order[i]);

    pbxTestImage->onPaint = [this](const QRect& exposed) {
        runHandler([this, exposed] { pbxTestImagePaint(exposed); });
    };
    connect(memNames, &QPlainTextEdit::textChanged, this, guarded(&TfrmMain::memNamesChange));
    connect(btnFont, &QPushButton::clicked, this, guarded(&TfrmMain::btnFontClick));
    connect(btnImageRead, &QPushButton::clicked, this, guarded(&TfrmMain::btnImageReadClick));
    connect(btnOutFolderSelect, &QPushButton::clicked, this,
            guarded(&TfrmMain::btnOutFolderSelectClick));
    connect(btnImageMake, &QPushButton::clicked, this, guarded(&TfrmMain::btnImageMakeClick));
}

void TfrmMain::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutControls();
}

// Panels aligned left, top, bottom or filling the rest; fields and buttons
// anchored to the right keep their distance from their panel's right edge.
void TfrmMain::layoutControls() {
    const int w = width(), h = height();
    const int menuH = du(41), leftW = du(185);
    pnlMenu->setGeometry(0, h - menuH, w, menuH);
    pnlLeft->setGeometry(0, 0, std::min(leftW, w), std::max(0, h - menuH));
    memNames->setGeometry(0, 0, pnlLeft->width(), pnlLeft->height());
    pnlMain->setGeometry(leftW, 0, std::max(0, w - leftW), std::max(0, h - menuH));

    const int mainW = pnlMain->width(), mainH = pnlMain->height();
    const int topH = du(41), settingsH = du(168);
    pngLoadImage->setGeometry(0, 0, mainW, topH);
    pnlSettings->setGeometry(0, std::max(topH, mainH - settingsH), mainW, settingsH);
    ScrollBox1->setGeometry(0, topH, mainW, std::max(0, pnlSettings->y() - topH));

    btnImageRead->setGeometry(du(6), du(4), du(106), du(31));
    btnFont->setGeometry(du(118), du(4), du(106), du(31));

    // x and width of a control anchored left and right in a parent designed `designW` wide.
    const auto stretched = [this](int parentW, int designW, int x, int cw) {
        return std::max(0, parentW - du(x) - (du(designW) - du(x + cw)));
    };
    const auto rightAnchoredX = [this](int parentW, int designW, int x) {
        return parentW - (du(designW) - du(x));
    };
    const int settingsW = pnlSettings->width();
    Label1->setGeometry(du(6), du(6), du(100), du(16));
    edtOutFolder->setGeometry(du(6), du(28), stretched(settingsW, 476, 6, 352), du(24));
    btnOutFolderSelect->setGeometry(rightAnchoredX(settingsW, 476, 364), du(24), du(106), du(33));
    grpImageFormat->setGeometry(du(6), du(64), stretched(settingsW, 476, 6, 462), du(104));
    for (std::size_t i = 0; i < rdbImageFormats.size(); ++i)
        rdbImageFormats[i]->setGeometry(du(16), du(28 + 23 * int(i)), du(113), du(17));

    Label2->setGeometry(du(8), du(12), du(214), du(16));
    btnImageMake->setGeometry(rightAnchoredX(w, 661, 548), du(6), du(107), du(31));
}

void TfrmMain::runHandler(const std::function<void()>& handler) {
    {
        ++handlerDepth_;
        const QScopeGuard leave([this] { --handlerDepth_; });
        QString text;
        try {
            handler();
        } catch (const std::exception& error) {
            text = batch::errorMessage(error);
        }
        // A paint that fails again while its box is up must not stack boxes.
        if (!text.isNull() && !showingError_) {
            showingError_ = true;
            const QScopeGuard shown([this] { showingError_ = false; });
            dialogs_->showError(this, text);
        }
    }
    // A close asked for during work comes once the handler doing it has ended.
    if (handlerDepth_ == 0 && closeWhenIdle_) {
        closeWhenIdle_ = false;
        close();
    }
}

void TfrmMain::holdInputWhile(const std::function<void()>& work, QWidget* open) {
    const InputHold hold(this, open);
    busy_ = true;
    const QScopeGuard idle([this] { busy_ = false; });
    work();
}

const QString TfrmMain::kStopAndClose =
    QStringLiteral("画像を作成しています。今のファイルの後で中止して閉じますか？");

void TfrmMain::closeEvent(QCloseEvent* event) {
    if (!busy_) {
        QWidget::closeEvent(event);
        return;
    }
    event->ignore();
    if (closeWhenIdle_)
        return;
    // A load cannot be stopped and is short: the window closes after it. A run
    // stops after its current file when the user says so, then the window closes.
    if (!batchGoingOn_) {
        closeWhenIdle_ = true;
    } else {
        // No more files are written while the user is asked.
        batchGoingOn_->hold();
        const QScopeGuard release([this] { batchGoingOn_->release(); });
        if (dialogs_->confirm(this, kStopAndClose)) {
            closeWhenIdle_ = true;
            batchGoingOn_->stop();
        }
    }
}

QString TfrmMain::namesText() const {
    // toPlainText() would turn no-break spaces into spaces; names stay as typed.
    QString text = memNames->document()->toRawText();
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    text.replace(QChar::LineSeparator, QLatin1Char('\n'));
    return text;
}

void TfrmMain::FormCreate() {
    FIsImageLoaded = false;
    FOriginalImage = std::make_unique<picture::Bitmap>();
}

void TfrmMain::FormDestroy() {
    FOriginalImage.reset();
}

void TfrmMain::btnImageReadClick() {
    const std::optional<QString> path =
        dialogs_->openPictureFile(this, {app::openPictureFilters()});
    if (path)
        loadBaseFile(*path);
}

const QString TfrmMain::kLoadingPicture = QString::fromUtf8(app::texts::kLoadingPicture);

void TfrmMain::setPictureReader(std::function<picture::Bitmap(const std::string&)> reader) {
    pictureReader_ = std::move(reader);
}

void TfrmMain::setFileWritten(batch::WrittenFn written) {
    fileWritten_ = std::move(written);
}

void TfrmMain::loadBaseFile(const QString& path) {
    const BusyCursor busy;
    // Decoded and converted for the preview completely first, beside the window,
    // so a failed load, an out-of-memory one included, leaves everything as it
    // was. The new picture replaces all of the old, its transparency mark and
    // alpha included. The worker touches only these two locals.
    picture::Bitmap loaded;
    QImage shown;
    const std::string native = batch::nativePath(path);
    const qreal ratio = devicePixelRatioF();
    {
        const std::unique_ptr<app::WaitDisplay> wait = dialogs_->beginWait(this, kLoadingPicture);
        // What the user types into the names list meanwhile reaches it.
        holdInputWhile(
            [&] {
                app::runBesideWindow([&] {
                    loaded = pictureReader_ ? pictureReader_(native) : picture::loadPicture(native);
                    shown = app::PreviewImage::render(loaded, ratio);
                });
            },
            memNames);
    }

    *FOriginalImage = std::move(loaded);
    FIsImageLoaded = true;
    pictureFile_ = batch::inputFile(batch::InputFile::Role::Picture, batch::nativePath(path));
    preview_.setBase(*FOriginalImage, std::move(shown));
    sizePaintBox();
    ScrollBox1->horizontalScrollBar()->setValue(0);
    ScrollBox1->verticalScrollBar()->setValue(0);
    pbxTestImage->update();
}

void TfrmMain::sizePaintBox() {
    if (!FIsImageLoaded)
        return;
    const double ratio = devicePixelRatioF();
    // Rounded up, so that the last picture column and row stay on the box.
    const auto logical = [ratio](std::uint32_t pixels) {
        return int(std::ceil(double(pixels) / ratio - 1e-9));
    };
    pbxTestImage->resize(logical(FOriginalImage->width()), logical(FOriginalImage->height()));
}

void TfrmMain::screenChanged() {
    preview_.setDevicePixelRatio(devicePixelRatioF());
    sizePaintBox();
    pbxTestImage->update();
}

void TfrmMain::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!screenWatched_ && windowHandle()) {
        screenWatched_ = true;
        connect(windowHandle(), &QWindow::screenChanged, this,
                [this] { runHandler([this] { screenChanged(); }); });
    }
}

bool TfrmMain::event(QEvent* event) {
    // Folders made or removed outside the program meanwhile show in the marks.
    if (event->type() == QEvent::WindowActivate)
        nameMarks_->setFolder(edtOutFolder->text());
    return QWidget::event(event);
}

double TfrmMain::screenDpi() const {
    // Qt keeps the logical resolution at 96 under scaling and scales by the ratio.
    return logicalDpiY() * devicePixelRatioF();
}

void TfrmMain::dragEnterEvent(QDragEnterEvent* event) {
    if (draggedFile(event->mimeData()))
        event->acceptProposedAction();
}

void TfrmMain::dropEvent(QDropEvent* event) {
    const std::optional<QString> path = draggedFile(event->mimeData());
    if (!path)
        return;
    event->acceptProposedAction();
    // A names file dropped a little off the list still goes to the list, after its last line.
    if (isNamesFile(*path))
        runHandler([this, &path] { insertNamesFile(*path, std::nullopt); });
    else
        runHandler([this, &path] { loadBaseFile(*path); });
}

// A file dropped on the names list is a names file, not text to paste as a URL.
bool TfrmMain::eventFilter(QObject* watched, QEvent* event) {
    if (watched != memNames->viewport())
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto* drag = static_cast<QDragMoveEvent*>(event);
        if (!draggedFile(drag->mimeData()))
            return false;
        drag->acceptProposedAction();
        return true;
    }
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        const std::optional<QString> path = draggedFile(drop->mimeData());
        if (!path)
            return false;
        drop->acceptProposedAction();
        const QPoint at = drop->position().toPoint();
        runHandler([this, &path, at] { insertNamesFile(*path, at); });
        return true;
    }
    default:
        return false;
    }
}

void TfrmMain::insertNamesFile(const QString& path, const std::optional<QPoint>& at) {
    names::NamesFile file = [&] {
        const BusyCursor busy;
        return names::readNamesFile(batch::nativePath(path));
    }();
    // Refused whole, like the tool's names file, rather than inserted with
    // replacement characters that would end up in file names.
    const QString shown = QDir::toNativeSeparators(path);
    if (file.refused()) {
        dialogs_->showMessage(this, names::namesRefusalText(shown, file));
        return;
    }
    if (file.names.isEmpty())
        return;
    // The file's empty lines before and between names stay, as in the file.
    QString text;
    qsizetype line = 1;
    for (const names::ListedName& name : file.names) {
        text += QString(name.line - line, QLatin1Char('\n'));
        text += name.text;
        line = name.line;
    }
    text += QLatin1Char('\n');
    file.names = {};

    // Whole lines go before the line dropped on; below the last line they go after it.
    QTextCursor end(memNames->document());
    end.movePosition(QTextCursor::End);
    QTextCursor cursor = at ? memNames->cursorForPosition(*at) : end;
    if (!at || at->y() > memNames->cursorRect(end).bottom()) {
        cursor = end;
        if (!cursor.atBlockStart())
            text.prepend(QLatin1Char('\n'));
    } else {
        cursor.movePosition(QTextCursor::StartOfBlock);
    }
    cursor.insertText(text);
    if (file.fellBackToCp932)
        dialogs_->showMessage(this, names::namesCp932Note(shown));
}

void TfrmMain::btnFontClick() {
    const double dpi = screenDpi();
    app::FontDialogState current = app::fontDialogStateOf(textFont_);
    // The size the user chose, while it still gives this height here; else the
    // nearest half point, as for the initial 13 pixels.
    current.points =
        chosenPoints_ && app::FontDialog::pixelsAt(*chosenPoints_, dpi) == textFont_.pixelHeight
            ? *chosenPoints_
            : app::FontDialog::nearestHalfPoint(textFont_.pixelHeight, dpi);
    current.screenDpi = dpi;

    if (const std::optional<app::FontDialogState> chosen = dialogs_->chooseFont(this, current)) {
        stamp::TextFont before = textFont_;
        stamp::TextFont font = app::textFontOf(*chosen);
        // An untouched size keeps the exact height, which no half point may give.
        font.pixelHeight = textFont_.pixelHeight;
        if (chosen->points != current.points) {
            font.pixelHeight = app::FontDialog::pixelsAt(chosen->points, dpi);
            chosenPoints_ = chosen->points;
        }
        if (!chosen->colorChanged)
            font.color = textFont_.color;
        textFont_ = font;
        before.color = textFont_.color; // the colour draws no other characters
        if (before != textFont_)
            updateNameMarksOutput();
    }
    pbxTestImage->update();
}

void TfrmMain::btnOutFolderSelectClick() {
    QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    if (desktop.isEmpty() || !QDir(desktop).exists())
        desktop = QDir::homePath();
    const std::optional<QString> folder = dialogs_->chooseOutputFolder(
        this, {QString::fromUtf8(app::texts::kFolderPrompt), desktop, QString()});
    if (folder)
        edtOutFolder->setText(*folder);
}

void TfrmMain::btnImageMakeClick() {
    batch::BatchRequest request;
    request.outFolder = batch::nativePath(edtOutFolder->text());
    request.base = FIsImageLoaded ? FOriginalImage.get() : nullptr;
    request.names = names::splitNames(namesText());
    request.format = outputFormat();
    request.font = textFont_;
    request.jobs = batch::defaultJobs();
    request.written = fileWritten_;
    if (pictureFile_)
        request.inputs.push_back(*pictureFile_);

    qsizetype total = 0;
    app::BackgroundBatchResult result;
    const batch::BatchOutcome outcome =
        batch::prepareAndRun(request, [&](const batch::PreparedBatch& batch) {
            total = batch.total();
            // The progress dialog goes before any message box shows, on every way
            // out: an error unwinds through this block too.
            const std::unique_ptr<app::BatchProgress> progress =
                dialogs_->beginProgress(this, total);
            app::BackgroundBatch background(batch, *progress);
            batchGoingOn_ = &background;
            const QScopeGuard ended([this] { batchGoingOn_ = nullptr; });
            holdInputWhile([&] { result = background.run(); });
            return result.outcome;
        });
    // Stopped for a close: the window goes, with nothing more to say.
    if (closeWhenIdle_)
        return;
    if (outcome == batch::BatchOutcome::Cancelled) {
        dialogs_->showMessage(this, app::cancelledMessage(total, result.written));
        return;
    }
    const QString message = batch::outcomeMessage(outcome);
    if (!message.isEmpty())
        dialogs_->showMessage(this, message);
}

void TfrmMain::memNamesChange() {
    pbxTestImage->update();
}

void TfrmMain::pbxTestImagePaint(const QRect& exposed) {
    if (!FIsImageLoaded)
        return;
    std::optional<QString> line0;
    if (!memNames->document()->isEmpty()) {
        QString first = memNames->document()->firstBlock().text();
        const qsizetype lineBreak = first.indexOf(QChar::LineSeparator);
        if (lineBreak >= 0)
            first.truncate(lineBreak);
        line0 = first;
    }
    preview_.setStamp(line0, textFont_);
    const QImage& image = preview_.image();
    if (image.isNull())
        return;
    QPainter painter(pbxTestImage);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.setClipRect(exposed);
    // The image carries the device pixel ratio, so this is a one-to-one copy in
    // device pixels whatever the screen's scale; the clip keeps it to what is exposed.
    painter.drawImage(QPointF(0, 0), image);
}
