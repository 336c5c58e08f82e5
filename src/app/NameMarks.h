// The names check shown in the names list: each line with findings gets a tint
// and a tooltip with the findings. A line at which the run will stop on this
// machine gets a stronger tint and says so; the others only inform. Generating
// is not affected.
#pragma once

#include "encode/Formats.h"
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

    // The files the names become: a new format or font checks every name again.
    void setOutput(encode::OutputFormat format, const stamp::TextFont& font);
    // The output folder, against which a line is judged to stop the run, and
    // names to write one file.
    void setFolder(const QString& folder);
    // Whether the run will stop at this marked line, as the tint shows it.
    bool stopsTheRun(const names::LineFindings& line) const;
    // Runs a check that is waiting for the typing to pause.
    void checkNow();
    // What the tooltip shows at `point` of the list's viewport: the findings of
    // the line there, one per line, or nothing.
    QString toolTipAt(const QPoint& point);

    // Edits closer together than this are checked once, after the last.
    static constexpr int kPauseMs = 150;
    // The tooltip's first line on a line where the run will stop.
    static const QString kStopsHere;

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
    encode::OutputFormat format_ = encode::OutputFormat::Bmp;
    QString folder_;
    QTimer pause_;
    names::NamesReport report_;         // from the last check
    std::vector<qsizetype> lineStarts_; // document position of each line, last check
};

} // namespace pelvaro::app
