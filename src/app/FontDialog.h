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
    // Shown when OK is pressed on a size out of range: %1 and %2 are the smallest
    // and the largest half point in range at the screen's resolution.
    static const QString kSizeOutOfRange;
    // The sample shown for a face whose own language is Japanese.
    static const QString kJapaneseSample;
    // The sample shown for any other face that covers Latin.
    static const QString kLatinSample;

    // The sizes listed, in points: those a Windows user knows.
    static const std::vector<double>& listedSizes();
    // The sample shows whole at sizes up to this many points; larger ones are clipped.
    static constexpr double kSampleFitsPoints = 36;
    // The text of the sample.
    static const QString kSampleText;
    // A size in points as the list shows it: at most two decimals, no trailing zeros.
    static QString pointsText(double points);
    // The nearest half point of `pixels` at `dpi`: the size shown for a pixel
    // height that no size in points was chosen for.
    static double nearestHalfPoint(int pixels, double dpi);

    // Refuses a face that is not installed, as a system font dialog does; the face
    // the dialog was opened with is kept even when missing (it then falls back).
    // Refuses, with a message, a size that is no number or whose pixel height at
    // the screen's resolution is outside 1..stamp::kLargestPixelHeight.
    void accept() override;

private:
    void updateSample();
    // The size chosen: the size opened with while its text is untouched, else the
    // typed or picked number; nothing when the text is no number.
    std::optional<double> chosenPoints() const;
    // The pixel height of the chosen size: the one opened with while untouched.
    std::optional<int> chosenPixelHeight() const;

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
