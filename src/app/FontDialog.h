// The text font dialog: face, style, size in points, strike-out, underline and
// colour, with a sample. Qt's own font dialog has no colour.
#pragma once

#include "app/WindowDialogs.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QFontComboBox;
class QLabel;
class QListWidget;
class QSpinBox;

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

    // Refuses a face that is not installed, as a system font dialog does; the face
    // the dialog was opened with is kept even when missing (it then falls back).
    void accept() override;

private:
    void updateSample();

    FontDialogState initial_;
    WindowDialogs& messages_;
    QFontComboBox* cmbFace_;
    QListWidget* lstStyle_;
    QSpinBox* spnSize_;
    QCheckBox* chkStrikeOut_;
    QCheckBox* chkUnderline_;
    QComboBox* cmbColor_;
    QLabel* lblSample_;
};

} // namespace pelvaro::app
