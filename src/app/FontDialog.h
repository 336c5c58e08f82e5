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
    FontDialog(const FontDialogState& initial, QWidget* parent = nullptr);
    // The dialog's current choice; colorChanged tells whether the colour differs
    // from the one it was opened with.
    FontDialogState choice() const;

    // The sixteen standard colours and their names, in the order offered.
    struct NamedColor {
        const char* name;
        picture::Rgb rgb;
    };
    static const std::vector<NamedColor>& standardColors();

private:
    void updateSample();

    FontDialogState initial_;
    QFontComboBox* cmbFace_;
    QListWidget* lstStyle_;
    QSpinBox* spnSize_;
    QCheckBox* chkStrikeOut_;
    QCheckBox* chkUnderline_;
    QComboBox* cmbColor_;
    QLabel* lblSample_;
};

} // namespace pelvaro::app
