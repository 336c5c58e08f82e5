#include "app/NameMarks.h"

#include "batch/OutputPath.h"
#include "batch/Subfolders.h"
#include "names/Names.h"

#include <QEvent>
#include <QHelpEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QToolTip>
#include <algorithm>
#include <exception>
#include <utility>

namespace pelvaro::app {

namespace {

// Where each of `lines`, the splitNames() of `text`, starts in it.
std::vector<qsizetype> lineStartsOf(const QString& text, const QStringList& lines) {
    std::vector<qsizetype> starts;
    starts.reserve(std::size_t(lines.size()));
    qsizetype at = 0;
    for (const QString& line : lines) {
        starts.push_back(at);
        at += line.size();
        at += QStringView(text).mid(at, 2) == u"\r\n" ? 2 : 1;
    }
    return starts;
}

// `share` parts in 20 of `colour` over the list's own background: light on a
// light theme, dark on a dark one, so the text stays readable on either.
QColor tintOver(const QColor& base, const QColor& colour, int share) {
    const auto mix = [share](int from, int to) { return (from * (20 - share) + to * share) / 20; };
    return QColor(mix(base.red(), colour.red()), mix(base.green(), colour.green()),
                  mix(base.blue(), colour.blue()));
}

// A quarter of amber for a line that only informs.
QColor informTint(const QColor& base) {
    return tintOver(base, QColor(255, 170, 0), 5);
}

// Two fifths of red for a line at which the run stops.
QColor stopTint(const QColor& base) {
    return tintOver(base, QColor(230, 30, 30), 8);
}

} // namespace

NameMarks::NameMarks(QPlainTextEdit* list, std::function<QString()> namesText, QObject* parent)
    : QObject(parent), list_(list), viewport_(list->viewport()), namesText_(std::move(namesText)) {
    setObjectName(QStringLiteral("nameMarks"));
    pause_.setSingleShot(true);
    pause_.setInterval(kPauseMs);
    connect(&pause_, &QTimer::timeout, this, [this] {
        // The marks only inform: a check that cannot finish leaves the last marks.
        try {
            check();
        } catch (const std::exception&) {
        }
    });
    connect(list_, &QPlainTextEdit::textChanged, &pause_, qOverload<>(&QTimer::start));
    viewport_->installEventFilter(this);
    // While a check waits, the marks already set move with the text, and the
    // check marks what is in view then. The keys (Ctrl+End, PageDown) scroll the
    // list with the scroll bar's signals blocked, so a scroll is also taken from
    // the list's own request to repaint what moved.
    connect(list_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        if (!pause_.isActive())
            showVisible();
    });
    connect(list_, &QPlainTextEdit::updateRequest, this, [this](const QRect&, int dy) {
        if (dy != 0 && !pause_.isActive())
            showVisible();
    });
}

NameMarks::~NameMarks() = default;

const QString NameMarks::kStopsHere =
    QStringLiteral("画像生成はこの行で止まります（これより後の名前は書き込まれません）");

void NameMarks::setOutput(encode::OutputFormat format, const stamp::TextFont& font) {
    format_ = format;
    checker_ = std::make_unique<names::NamesChecker>(
        encode::extensionFor(format),
        [font](const QString& name) { return stamp::missingCharacters(font, name); });
    pause_.start();
}

void NameMarks::setFolder(const QString& folder) {
    folder_ = folder;
    // Which names write one file, and which pass through a link, is the folder's to say.
    pause_.start();
}

bool NameMarks::stopsTheRun(const names::LineFindings& line) const {
    return batch::nameStopsTheRun(folder_, line.name, format_);
}

void NameMarks::checkNow() {
    if (pause_.isActive())
        check();
}

void NameMarks::check() {
    pause_.stop();
    if (!checker_)
        return;
    const QString text = namesText_();
    const QStringList lines = names::splitNames(text);
    report_ = checker_->check(lines, batch::fileFactsIn(folder_, format_));
    lineStarts_ = lineStartsOf(text, lines);
    showVisible();
}

// Only the lines in view carry a selection: the list goes through every
// selection for each line it paints, and a long list may have thousands.
void NameMarks::showVisible() {
    const QRect view = list_->viewport()->rect();
    const QTextBlock top = list_->cursorForPosition(view.topLeft()).block();
    const QTextBlock bottom = list_->cursorForPosition(view.bottomLeft()).block();
    const auto firstStart =
        std::lower_bound(lineStarts_.begin(), lineStarts_.end(), qsizetype(top.position()));
    const auto endStart = std::lower_bound(firstStart, lineStarts_.end(),
                                           qsizetype(bottom.position() + bottom.length()));
    const int firstLine = int(firstStart - lineStarts_.begin()) + 1;
    const int endLine = int(endStart - lineStarts_.begin()) + 1;

    const QColor base = list_->palette().color(QPalette::Base);
    QTextCharFormat informs;
    informs.setBackground(informTint(base));
    informs.setProperty(QTextFormat::FullWidthSelection, true);
    QTextCharFormat stops = informs;
    stops.setBackground(stopTint(base));
    QList<QTextEdit::ExtraSelection> marks;
    QTextCursor cursor(list_->document());
    for (auto line = findLine(firstLine); line != report_.lines.end() && line->line < endLine;
         ++line) {
        // An empty cursor at the line's start: the whole line, even within a
        // paragraph that a line separator splits into several.
        cursor.setPosition(int(lineStarts_[std::size_t(line->line - 1)]));
        marks.append({cursor, stopsTheRun(*line) ? stops : informs});
    }
    list_->setExtraSelections(marks);
}

std::vector<names::LineFindings>::const_iterator NameMarks::findLine(int line) const {
    return std::lower_bound(
        report_.lines.begin(), report_.lines.end(), line,
        [](const names::LineFindings& l, int wanted) { return l.line < wanted; });
}

QString NameMarks::toolTipAt(const QPoint& point) {
    checkNow();
    const QTextCursor cursor = list_->cursorForPosition(point);
    const QRect lineRect = list_->cursorRect(cursor);
    if (point.y() < lineRect.top() || point.y() > lineRect.bottom())
        return {}; // below the last line
    const auto start =
        std::upper_bound(lineStarts_.begin(), lineStarts_.end(), qsizetype(cursor.position()));
    const int line = int(start - lineStarts_.begin());
    const auto found = findLine(line);
    if (found == report_.lines.end() || found->line != line ||
        cursor.position() > lineStarts_[std::size_t(line - 1)] + found->name.size())
        return {}; // not on a marked line, or past the last one
    QStringList texts;
    if (stopsTheRun(*found))
        texts.append(kStopsHere);
    for (const names::NameFinding& finding : found->findings)
        texts.append(names::findingText(finding));
    return texts.join(QLatin1Char('\n'));
}

bool NameMarks::eventFilter(QObject* watched, QEvent* event) {
    if (watched != viewport_)
        return QObject::eventFilter(watched, event);
    if (event->type() == QEvent::Resize && !pause_.isActive())
        showVisible();
    if (event->type() != QEvent::ToolTip)
        return false;
    auto* help = static_cast<QHelpEvent*>(event);
    const QString text = toolTipAt(help->pos());
    if (text.isEmpty()) {
        QToolTip::hideText();
        event->ignore();
    } else {
        QToolTip::showText(help->globalPos(), text, list_->viewport());
    }
    return true;
}

} // namespace pelvaro::app
