#include "app/FontDialog.h"
#include "app/PreviewImage.h"
#include "app/Texts.h"

#include "stamp/Stamp.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFontComboBox>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QStringListModel>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <vector>

namespace pelvaro::app {

namespace {

enum Style { Regular, Italic, Bold, BoldItalic };

QIcon swatch(picture::Rgb rgb) {
    QPixmap pixmap(16, 12);
    pixmap.fill(QColor(rgb.r, rgb.g, rgb.b));
    return QIcon(pixmap);
}

// The writing system of a face's own language: the region tag of CJK families
// ("Noto Sans CJK JP"), else Japanese for a face that has it. Left to Qt otherwise,
// which would show Korean beside a Japanese face that also covers Hangul.
QFontDatabase::WritingSystem ownWritingSystem(const QString& family) {
    static const struct {
        const char* tag;
        QFontDatabase::WritingSystem system;
    } regions[] = {{"JP", QFontDatabase::Japanese},
                   {"KR", QFontDatabase::Korean},
                   {"SC", QFontDatabase::SimplifiedChinese},
                   {"TC", QFontDatabase::TraditionalChinese},
                   {"HK", QFontDatabase::TraditionalChinese}};
    const QString lastWord = family.section(QLatin1Char(' '), -1);
    for (const auto& region : regions)
        if (lastWord == QLatin1String(region.tag))
            return region.system;
    if (QFontDatabase::writingSystems(family).contains(QFontDatabase::Japanese))
        return QFontDatabase::Japanese;
    return QFontDatabase::Any;
}

// The room the sample text takes at kSampleFitsPoints, in the faces the dialog
// most often shows (a face of unusual width may still be clipped).
QSize sampleRoom(const QString& text, const QString& family) {
    QSize room;
    for (const QString& face : {family, QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans"),
                                QStringLiteral("Noto Sans CJK JP")})
        for (const bool bold : {false, true}) {
            QFont font(face);
            font.setPointSizeF(FontDialog::kSampleFitsPoints);
            font.setBold(bold);
            font.setItalic(true);
            // Measured as the stamp draws it, whatever the platform's own hinting.
            font.setHintingPreference(stamp::kStampHinting);
            const QFontMetrics metrics(font);
            // Italic overhang and the label's own margins.
            room = room.expandedTo(QSize(metrics.horizontalAdvance(text) + metrics.height() / 2,
                                         metrics.height() + metrics.height() / 4));
        }
    return room;
}

// A family as the font list shows it: without the foundry that Qt appends
// ("P052 [urw]") when several foundries make a family of that name.
QString withoutFoundry(const QString& family) {
    const qsizetype bracket = family.lastIndexOf(QLatin1String(" ["));
    return bracket > 0 && family.endsWith(QLatin1Char(']')) ? family.left(bracket) : family;
}

// Each family once, under its own name.
QStringList listedFamilies() {
    QStringList families;
    for (const QString& family : QFontDatabase::families()) {
        const QString name = withoutFoundry(family);
        if (!families.contains(name, Qt::CaseInsensitive))
            families.append(name);
    }
    return families;
}

// Every face name in the dialog's own font, its sample beside it in the face:
// Qt's list draws a name in its face when the face claims Latin, and a symbol
// face puts symbols where the letters are ("Στανδαρδ Σψμβολσ ΠΣ"). A symbol
// face shows no sample, for the same reason.
class FaceNameDelegate final : public QStyledItemDelegate {
public:
    FaceNameDelegate(QFontComboBox* list) : QStyledItemDelegate(list), list_(list) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyledItemDelegate::paint(painter, option, index);
        const QString family = index.data(Qt::DisplayRole).toString();
        const QString sample = list_->sampleTextForFont(family);
        if (sample.isEmpty() ||
            QFontDatabase::writingSystems(family).contains(QFontDatabase::Symbol))
            return;
        QFont face(family);
        face.setPointSizeF(option.font.pointSizeF());
        QRect room = option.rect.adjusted(0, 0, -option.fontMetrics.height() / 2, 0);
        const int nameEnd = option.rect.left() + option.fontMetrics.height() +
                            option.fontMetrics.horizontalAdvance(family);
        room.setLeft(
            std::max(room.right() - QFontMetrics(face).horizontalAdvance(sample), nameEnd));
        if (room.width() <= 0)
            return;
        painter->save();
        painter->setFont(face);
        painter->setPen(option.palette.color(
            option.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text));
        painter->drawText(room, Qt::AlignRight | Qt::AlignVCenter, sample);
        painter->restore();
    }

private:
    QFontComboBox* list_;
};

bool isInstalledFace(const QString& family) {
    return listedFamilies().contains(family, Qt::CaseInsensitive);
}

QVariant packed(picture::Rgb rgb) {
    return QVariant(uint(rgb.r) << 16 | uint(rgb.g) << 8 | uint(rgb.b));
}

picture::Rgb unpacked(const QVariant& value) {
    const uint v = value.toUInt();
    return {std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
}

} // namespace

const std::vector<FontDialog::NamedColor>& FontDialog::standardColors() {
    static const std::vector<NamedColor> colors = {
        {"黒", {0, 0, 0}},           {"栗色", {128, 0, 0}},     {"緑", {0, 128, 0}},
        {"オリーブ", {128, 128, 0}}, {"紺", {0, 0, 128}},       {"紫", {128, 0, 128}},
        {"青緑", {0, 128, 128}},     {"灰色", {128, 128, 128}}, {"銀色", {192, 192, 192}},
        {"赤", {255, 0, 0}},         {"黄緑", {0, 255, 0}},     {"黄", {255, 255, 0}},
        {"青", {0, 0, 255}},         {"赤紫", {255, 0, 255}},   {"水色", {0, 255, 255}},
        {"白", {255, 255, 255}},
    };
    return colors;
}

const QString FontDialog::kNoSuchFace = QString::fromUtf8(texts::kNoSuchFace);
const QString FontDialog::kSizeOutOfRange = QString::fromUtf8(texts::kSizeOutOfRange);
const QString FontDialog::kJapaneseSample = QString::fromUtf8(texts::kJapaneseSample);
const QString FontDialog::kLatinSample = QStringLiteral("AaBbYyZz");
const QString FontDialog::kSampleText = QString::fromUtf8(texts::kSampleText);

const std::vector<double>& FontDialog::listedSizes() {
    static const std::vector<double> sizes = {8,  9,  10, 11, 12, 14, 16, 18,
                                              20, 22, 24, 26, 28, 36, 48, 72};
    return sizes;
}

double FontDialog::nearestHalfPoint(int pixels, double dpi) {
    return std::round(pointsAt(pixels, dpi) * 2) / 2;
}

int FontDialog::pixelsAt(double points, double dpi) {
    const double pixels = std::round(points * dpi / 72);
    return pixels > stamp::kLargestPixelHeight ? stamp::kLargestPixelHeight + 1 : int(pixels);
}

double FontDialog::pointsAt(double pixels, double dpi) {
    return pixels * 72 / dpi;
}

namespace {

// The fields a font and the dialog's state share: one list for both ways.
template <class From, class To> void copyFontFields(const From& from, To& to) {
    to.family = from.family;
    to.pixelHeight = from.pixelHeight;
    to.bold = from.bold;
    to.italic = from.italic;
    to.underline = from.underline;
    to.strikeOut = from.strikeOut;
    to.color = from.color;
}

} // namespace

FontDialogState fontDialogStateOf(const stamp::TextFont& font) {
    FontDialogState state;
    copyFontFields(font, state);
    return state;
}

stamp::TextFont textFontOf(const FontDialogState& state) {
    stamp::TextFont font;
    copyFontFields(state, font);
    return font;
}

FontDialog::FontDialog(const FontDialogState& initial, WindowDialogs& messages, QWidget* parent)
    : QDialog(parent), initial_(initial), messages_(messages) {
    setObjectName(QStringLiteral("dlgFont"));
    setWindowTitle(QString::fromUtf8(texts::kFont));

    // Our faces are registered before the face list exists: a registration
    // refreshes every face list, whose change would draw the sample, which
    // would wait on the registration under way.
    stamp::registerStampFonts();
    cmbFace_ = new QFontComboBox(this);
    cmbFace_->setObjectName(QStringLiteral("cmbFace"));
    for (const QString& family : listedFamilies()) {
        const QFontDatabase::WritingSystem own = ownWritingSystem(family);
        if (own == QFontDatabase::Japanese)
            cmbFace_->setSampleTextForFont(family, kJapaneseSample);
        else if (own != QFontDatabase::Any)
            cmbFace_->setSampleTextForFont(family, QFontDatabase::writingSystemSample(own));
        else if (QFontDatabase::writingSystems(family).contains(QFontDatabase::Latin))
            // Left to Qt, a face that also covers another script shows that one
            // (Tahoma would show Arabic).
            cmbFace_->setSampleTextForFont(family, kLatinSample);
    }
    cmbFace_->setItemDelegate(new FaceNameDelegate(cmbFace_));
    // Qt fills the list again whenever the fonts change; each time, it is made
    // one entry per family again.
    const auto model = qobject_cast<QStringListModel*>(cmbFace_->model());
    const auto clean = [model] {
        if (!model)
            return;
        const QStringList shown = model->stringList();
        const QStringList families = listedFamilies();
        if (shown != families && std::any_of(shown.begin(), shown.end(), [](const QString& f) {
                return withoutFoundry(f) != f;
            }))
            model->setStringList(families);
    };
    if (model)
        connect(model, &QAbstractItemModel::modelReset, this, clean);
    cmbFace_->setCurrentFont(QFont(initial.family));
    // A face this system lacks stays selectable by name, so OK keeps it.
    cmbFace_->setEditable(true);
    clean();
    cmbFace_->setEditText(initial.family);

    lstStyle_ = new QListWidget(this);
    lstStyle_->setObjectName(QStringLiteral("lstStyle"));
    lstStyle_->addItems({QString::fromUtf8(texts::kRegular), QString::fromUtf8(texts::kItalic),
                         QString::fromUtf8(texts::kBold), QString::fromUtf8(texts::kBoldItalic)});
    lstStyle_->setCurrentRow(initial.bold ? (initial.italic ? BoldItalic : Bold)
                                          : (initial.italic ? Italic : Regular));

    // A typed size stays as typed: no completion turns "10" into "10.5".
    cmbSize_ = new QComboBox(this);
    cmbSize_->setObjectName(QStringLiteral("cmbSize"));
    cmbSize_->setEditable(true);
    cmbSize_->setCompleter(nullptr);
    cmbSize_->setInsertPolicy(QComboBox::NoInsert);
    cmbSize_->setMaxVisibleItems(12);
    // Its width does not follow the text, so typing keeps the layout still.
    cmbSize_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    cmbSize_->setMinimumContentsLength(7);
    for (const double points : listedSizes())
        cmbSize_->addItem(pointsText(points), points);
    cmbSize_->lineEdit()->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[0-9]{0,5}([.][0-9]{0,2})?")), cmbSize_));
    cmbSize_->setCurrentIndex(cmbSize_->findText(pointsText(initial.points)));
    cmbSize_->setEditText(pointsText(initial.points));

    auto* effects = new QGroupBox(QString::fromUtf8(texts::kEffects), this);
    chkStrikeOut_ = new QCheckBox(QString::fromUtf8(texts::kStrikeOut), effects);
    chkStrikeOut_->setObjectName(QStringLiteral("chkStrikeOut"));
    chkStrikeOut_->setChecked(initial.strikeOut);
    chkUnderline_ = new QCheckBox(QString::fromUtf8(texts::kUnderline), effects);
    chkUnderline_->setObjectName(QStringLiteral("chkUnderline"));
    chkUnderline_->setChecked(initial.underline);
    cmbColor_ = new QComboBox(effects);
    cmbColor_->setObjectName(QStringLiteral("cmbColor"));
    int current = -1;
    for (const NamedColor& c : standardColors()) {
        if (c.rgb == initial.color)
            current = cmbColor_->count();
        cmbColor_->addItem(swatch(c.rgb), QString::fromUtf8(c.name), packed(c.rgb));
    }
    if (current < 0) {
        current = cmbColor_->count();
        cmbColor_->addItem(swatch(initial.color), QString::fromUtf8(texts::kCustomColor),
                           packed(initial.color));
    }
    cmbColor_->setCurrentIndex(current);
    auto* effectsLayout = new QGridLayout(effects);
    effectsLayout->addWidget(chkStrikeOut_, 0, 0, 1, 2);
    effectsLayout->addWidget(chkUnderline_, 1, 0, 1, 2);
    effectsLayout->addWidget(new QLabel(QString::fromUtf8(texts::kColorLabel), effects), 2, 0);
    effectsLayout->addWidget(cmbColor_, 2, 1);

    auto* sample = new QGroupBox(QString::fromUtf8(texts::kSample), this);
    lblSample_ = new QLabel(sample);
    lblSample_->setObjectName(QStringLiteral("lblSample"));
    lblSample_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // A fixed window on the sample that holds it at kSampleFitsPoints; a bigger
    // size is clipped, and the dialog keeps its size.
    lblSample_->setFixedSize(sampleRoom(kSampleText, initial.family));
    lblSample_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    (new QVBoxLayout(sample))->addWidget(lblSample_);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("OK"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QString::fromUtf8(texts::kCancel));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel(QString::fromUtf8(texts::kFaceLabel), this), 0, 0);
    grid->addWidget(new QLabel(QString::fromUtf8(texts::kStyleLabel), this), 0, 1);
    grid->addWidget(new QLabel(QString::fromUtf8(texts::kSizeLabel), this), 0, 2);
    grid->addWidget(cmbFace_, 1, 0, Qt::AlignTop);
    grid->addWidget(lstStyle_, 1, 1);
    grid->addWidget(cmbSize_, 1, 2, Qt::AlignTop);
    grid->addWidget(effects, 2, 0);
    grid->addWidget(sample, 2, 1, 1, 2);
    grid->addWidget(buttons, 3, 0, 1, 3);
    lstStyle_->setFixedHeight(lstStyle_->sizeHintForRow(0) * 5 + 2 * lstStyle_->frameWidth());

    connect(cmbFace_, &QComboBox::currentTextChanged, this, &FontDialog::updateSample);
    connect(lstStyle_, &QListWidget::currentRowChanged, this, &FontDialog::updateSample);
    connect(cmbSize_, &QComboBox::currentTextChanged, this, &FontDialog::updateSample);
    connect(chkStrikeOut_, &QCheckBox::toggled, this, &FontDialog::updateSample);
    connect(chkUnderline_, &QCheckBox::toggled, this, &FontDialog::updateSample);
    connect(cmbColor_, &QComboBox::currentIndexChanged, this, &FontDialog::updateSample);
    // Sized before the sample takes its font, and kept whatever the point size.
    setFixedSize(sizeHint());
    updateSample();
}

QString FontDialog::pointsText(double points) {
    QString text = QString::number(points, 'f', 2);
    while (text.endsWith(QLatin1Char('0')))
        text.chop(1);
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text;
}

std::optional<double> FontDialog::chosenPoints() const {
    const QString text = cmbSize_->currentText().trimmed();
    if (text == pointsText(initial_.points))
        return initial_.points;
    bool ok = false;
    const double typed = QLocale::c().toDouble(text, &ok);
    if (!ok)
        return std::nullopt;
    return typed;
}

std::optional<int> FontDialog::chosenPixelHeight() const {
    const std::optional<double> points = chosenPoints();
    if (!points)
        return std::nullopt;
    if (*points == initial_.points && initial_.pixelHeight > 0)
        return initial_.pixelHeight;
    return pixelsAt(*points, initial_.screenDpi > 0 ? initial_.screenDpi : 96);
}

void FontDialog::accept() {
    const std::optional<int> pixels = chosenPixelHeight();
    if (!pixels || *pixels < 1 || *pixels > stamp::kLargestPixelHeight) {
        // The smallest and the largest half point that give a pixel height in
        // range: sizes as the list shows them and a user types them. A height
        // of exactly half a pixel over the largest rounds up, out of range.
        const double dpi = initial_.screenDpi > 0 ? initial_.screenDpi : 96;
        const double smallest = std::ceil(pointsAt(0.5, dpi) * 2) / 2;
        const double largest =
            std::floor(pointsAt(stamp::kLargestPixelHeight + 0.5, dpi) * 2 - 1e-9) / 2;
        messages_.showMessage(this, kSizeOutOfRange.arg(pointsText(smallest), pointsText(largest)));
        cmbSize_->setFocus();
        cmbSize_->lineEdit()->selectAll();
        return;
    }
    const QString family = cmbFace_->currentText();
    if (family != initial_.family && !isInstalledFace(family)) {
        messages_.showMessage(this, kNoSuchFace);
        cmbFace_->setFocus();
        cmbFace_->lineEdit()->selectAll();
        return;
    }
    QDialog::accept();
}

FontDialogState FontDialog::choice() const {
    FontDialogState state = initial_;
    state.family = cmbFace_->currentText();
    const int style = lstStyle_->currentRow();
    state.bold = style == Bold || style == BoldItalic;
    state.italic = style == Italic || style == BoldItalic;
    state.points = chosenPoints().value_or(initial_.points);
    state.pixelHeight = chosenPixelHeight().value_or(initial_.pixelHeight);
    state.strikeOut = chkStrikeOut_->isChecked();
    state.underline = chkUnderline_->isChecked();
    state.color = unpacked(cmbColor_->currentData());
    state.colorChanged = !(state.color == initial_.color);
    return state;
}

// The sample is drawn by the stamp at the chosen pixel height, one stamped pixel
// to one device pixel, so it shows what the files get: a bold that the files
// draw heavier than Qt's own text is as heavy here.
void FontDialog::updateSample() {
    stamp::TextFont font = textFontOf(choice());
    font.pixelHeight = std::clamp(font.pixelHeight, 1, stamp::kLargestPixelHeight);

    const qreal ratio = lblSample_->devicePixelRatioF();
    const int width = int(std::ceil(lblSample_->width() * ratio));
    const int height = int(std::ceil(lblSample_->height() * ratio));
    const stamp::Stamper stamper(font);
    // The text cell a few pixels from the left and centred when it fits; a taller
    // one shows its top. The stamp puts the cell at (kStampX, kStampY), so the
    // bitmap starts that far up and left of the label's corner.
    const int left = std::clamp(height / 16, 1, stamp::kStampX);
    const int top = std::max(0, (height - stamper.cellHeight()) / 2);
    const int shiftX = stamp::kStampX - left;
    const int firstRow = stamp::kStampY - top;
    picture::Bitmap canvas(std::uint32_t(width + shiftX), std::uint32_t(height), 24);
    const QColor background = lblSample_->palette().color(QPalette::Window);
    for (std::uint32_t y = 0; y < canvas.height(); ++y)
        for (std::uint32_t x = 0; x < canvas.width(); ++x)
            canvas.setPlainColor(x, y,
                                 {std::uint8_t(background.red()), std::uint8_t(background.green()),
                                  std::uint8_t(background.blue())});
    stamper.apply(canvas, stamper.render(kSampleText, true, width + shiftX, firstRow + height),
                  firstRow);

    QImage image(width, height, QImage::Format_RGB32);
    copyRowsToImage(canvas, 0, shiftX, image, 0, height);
    image.setDevicePixelRatio(ratio);
    lblSample_->setPixmap(QPixmap::fromImage(image));
}

} // namespace pelvaro::app
