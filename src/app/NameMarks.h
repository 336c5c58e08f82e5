// The names check shown in the names list: each line with findings gets a tint
// and a tooltip with the findings. It only informs; generating is not affected.
#pragma once

#include "names/NamesCheck.h"
#include "stamp/TextFont.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>
#include <vector>

class QPlainTextEdit;
class QPoint;

namespace pelvaro::app {

class NameMarks : public QObject {
    Q_OBJECT
public:
    // `namesText` gives the list's text as generating reads it, one character per
    // document position of `list`.
    NameMarks(QPlainTextEdit* list, std::function<QString()> namesText, QObject* parent);
    ~NameMarks() override;

    // The files the names become: a new extension or font checks every name again.
    void setOutput(const QString& extension, const stamp::TextFont& font);
    // Runs a check that is waiting for the typing to pause.
    void checkNow();
    // What the tooltip shows at `point` of the list's viewport: the findings of
    // the line there, one per line, or nothing.
    QString toolTipAt(const QPoint& point);

    // Edits closer together than this are checked once, after the last.
    static constexpr int kPauseMs = 150;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void check();
    void showVisible();
    std::vector<names::LineFindings>::const_iterator findLine(int line) const;

    QPlainTextEdit* list_;
    // Kept apart: events still reach the filter while the list is being destroyed.
    QWidget* viewport_;
    std::function<QString()> namesText_;
    std::unique_ptr<names::NamesChecker> checker_;
    QTimer pause_;
    names::NamesReport report_;         // from the last check
    std::vector<qsizetype> lineStarts_; // document position of each line, last check
};

} // namespace pelvaro::app
