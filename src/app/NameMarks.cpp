#include "app/NameMarks.h"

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

// A quarter of amber over the list's own background: light on a light theme,
// dark on a dark one, so the text stays readable on either.
QColor tintOver(const QColor& base) {
    const QColor amber(255, 170, 0);
    const auto mix = [](int from, int to) { return (from * 3 + to) / 4; };
    return QColor(mix(base.red(), amber.red()), mix(base.green(), amber.green()),
                  mix(base.blue(), amber.blue()));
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

void NameMarks::setOutput(const QString& extension, const stamp::TextFont& font) {
    checker_ = std::make_unique<names::NamesChecker>(
        extension, [font](const QString& name) { return stamp::missingCharacters(font, name); });
    pause_.start();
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
    report_ = checker_->check(lines);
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

    QTextCharFormat tint;
    tint.setBackground(tintOver(list_->palette().color(QPalette::Base)));
    tint.setProperty(QTextFormat::FullWidthSelection, true);
    QList<QTextEdit::ExtraSelection> marks;
    QTextCursor cursor(list_->document());
    for (auto line = findLine(firstLine); line != report_.lines.end() && line->line < endLine;
         ++line) {
        // An empty cursor at the line's start: the whole line, even within a
        // paragraph that a line separator splits into several.
        cursor.setPosition(int(lineStarts_[std::size_t(line->line - 1)]));
        marks.append({cursor, tint});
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
