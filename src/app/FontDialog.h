// The text font dialog: face, style, size in points, strike-out, underline and
// colour, with a sample. Qt's own font dialog has no colour.
#pragma once

#include "app/WindowDialogs.h"

#include <QDialog>
#include <optional>

class QCheckBox;
class QComboBox;
class QFontComboBox;
class QLabel;
class QListWidget;

namespace pelvaro::app {

class FontDialog : public QDialog {
    Q_OBJECT
public:
    // `messages` shows the refusal of a face that is not installed; it must outlive
    // the dialog.
    FontDialog(const FontDialogState& initial, WindowDialogs& messages, QWidget* parent = nullptr);
    // The dialog's current choice; colorChanged tells whether the colour differs
    // from the one it was opened with.
    FontDialogState choice() const;

    // The sixteen standard colours and their names, in the order offered.
    struct NamedColor {
        const char* name;
        picture::Rgb rgb;
    };
    static const std::vector<NamedColor>& standardColors();

    // Shown when OK is pressed on a face name that is not installed.
    static const QString kNoSuchFace;
    // The sample shown for a face whose own language is Japanese.
    static const QString kJapaneseSample;
    // The sample shown for any other face that covers Latin.
    static const QString kLatinSample;

    // The size list reaches this many points; the sample fits a line at this size.
    static constexpr double kLargestListedPoints = 36;
    // The largest size that may be typed, as in the system's font dialog.
    static constexpr double kLargestPoints = 1638;
    // A size in points as the list shows it: at most two decimals, no trailing zeros.
    static QString pointsText(double points);

    // Refuses a face that is not installed, as a system font dialog does; the face
    // the dialog was opened with is kept even when missing (it then falls back).
    // Refuses a size that is no number, gives no whole pixel or is above kLargestPoints.
    void accept() override;

private:
    void updateSample();
    // The size chosen: the exact value of the size opened with or of a listed
    // size, else the typed number; nothing when the text is no number.
    std::optional<double> chosenPoints() const;

    FontDialogState initial_;
    WindowDialogs& messages_;
    QFontComboBox* cmbFace_;
    QListWidget* lstStyle_;
    QComboBox* cmbSize_;
    QCheckBox* chkStrikeOut_;
    QCheckBox* chkUnderline_;
    QComboBox* cmbColor_;
    QLabel* lblSample_;
};

} // namespace pelvaro::app
