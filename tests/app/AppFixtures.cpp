/*
 * Supplies the app tests with bitmaps, window actions, pixel measurements and dialog inspection,
 * and starts the test program. The window helpers queue a dialog answer in the shared log where
 * one is needed, then click the real button, so the fake dialogs take the answer during that
 * click. The dialog helpers work from a timer instead, because a real modal dialog holds up the
 * code that opened it.
 */
#include "app/AppFixtures.h"
#include "app/Application.h"
#include "stamp/TextFont.h"

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <gtest/gtest.h>

namespace pelvaro::test {

std::vector<std::uint8_t> bits(const std::string& pattern) {
    return packBits(pattern);
}

std::vector<std::uint8_t> patternBmp(int width, int height, int depth) {
    std::vector<picture::Rgb> palette;
    if (depth <= 8) {
        for (int i = 0; i < (1 << depth); ++i) {
            // Spreads the entries over 0 to 255: at depth 4, entry 1 gives 17 and entry 15 gives
            // 255. The third channel wraps instead, so entry 7 (259) becomes 3.
            const int v = i * 255 / ((1 << depth) - 1);
            palette.push_back({std::uint8_t(v), std::uint8_t(255 - v), std::uint8_t(i * 37)});
        }
    }
    std::vector<std::vector<std::uint8_t>> rows;
    for (int y = 0; y < height; ++y) {
        // Rounds up to whole bytes, without padding to a four-byte boundary: 30 pixels at depth 1
        // take 4 bytes, at depth 24 they take 90.
        std::vector<std::uint8_t> row((std::size_t(width) * depth + 7) / 8, 0);
        for (int x = 0; x < width; ++x) {
            const int v = (x / 3 + y / 5) & 0xFF;
            switch (depth) {
            case 1:
                if ((x / 4 + y / 4) % 2)
                    row[x / 8] |= std::uint8_t(0x80 >> (x % 8));
                break;
            case 4:
                // Two pixels share a byte, the even x in the high half, so each is merged in with
                // OR.
                row[x / 2] |= std::uint8_t((v & 15) << (x % 2 ? 0 : 4));
                break;
            case 8:
                row[x] = std::uint8_t(v);
                break;
            case 16: { // 5-5-5
                const std::uint16_t w =
                    std::uint16_t(((x & 31) << 10) | ((y & 31) << 5) | ((x + y) & 31));
                row[2 * x] = std::uint8_t(w);
                row[2 * x + 1] = std::uint8_t(w >> 8);
                break;
            }
            default: {
                // Depths 24 and 32 both come here; at 32 the fourth byte of each pixel stays zero.
                std::uint8_t* p = row.data() + std::size_t(x) * (depth / 8);
                p[0] = std::uint8_t(x * 4);
                p[1] = std::uint8_t(y * 4);
                p[2] = std::uint8_t(200 - v);
            }
            }
        }
        rows.push_back(row);
    }
    return bmpFile(width, height, depth, palette, rows);
}

void WindowUnderTest::load(const std::string& path) {
    // The answer must be queued before the click, since an empty queue counts as a cancelled
    // dialog.
    log.pictureAnswers.push_back(QString::fromStdString(path));
    child<QPushButton>("btnImageRead")->click();
}

void WindowUnderTest::typeNames(const QString& text) {
    child<QPlainTextEdit>("memNames")->setPlainText(text);
}

void WindowUnderTest::makeImages(const QString& folder, const char* formatButton) {
    child<QLineEdit>("edtOutFolder")->setText(folder);
    child<QRadioButton>(formatButton)->setChecked(true);
    child<QPushButton>("btnImageMake")->click();
}

void WindowUnderTest::chooseFont(const app::FontDialogState& answer) {
    log.fontAnswers.push_back(answer);
    child<QPushButton>("btnFont")->click();
}

QImage WindowUnderTest::preview() {
    return child<QWidget>("pbxTestImage")->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

Ink inkOf(const QImage& image, const QColor& background) {
    Ink ink;
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < rgb.height(); ++y)
        for (int x = 0; x < rgb.width(); ++x) {
            const QRgb p = rgb.pixel(x, y);
            const int difference = std::abs(qRed(p) - background.red()) +
                                   std::abs(qGreen(p) - background.green()) +
                                   std::abs(qBlue(p) - background.blue());
            if (difference == 0)
                continue;
            ink.amount += difference;
            // Uniting with the initially null box yields the pixel's own square, so the first
            // differing pixel starts the box.
            ink.box |= QRect(x, y, 1, 1);
        }
    return ink;
}

// The timer must run before `show` is called, because `show` blocks until the dialog closes and
// the timer fires inside the dialog's own event loop.
void inspectModal(const std::function<void()>& show, const std::function<void(QWidget*)>& inspect) {
    bool seen = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        // Stopped first, so that an event loop run by `inspect` cannot start a second inspection.
        poll.stop();
        seen = true;
        inspect(modal);
        modal->close();
    });
    poll.start(10);
    show();
    EXPECT_TRUE(seen);
}

void inspectOpenDialog(const std::function<void(QFileDialog*)>& inspect) {
    std::unique_ptr<app::WindowDialogs> dialogs = app::makeQtDialogs();
    QWidget parent;
    parent.show();
    inspectModal(
        [&] {
            dialogs->openPictureFile(&parent, {{"ビットマップ (*.bmp)", "PNG (*.png)"}});
        },
        [&](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            // A failure leaves only this lambda; `inspectModal` still closes the dialog, so `show`
            // can return.
            ASSERT_NE(dialog, nullptr);
            inspect(dialog);
        });
}

} // namespace pelvaro::test

int main(int argc, char** argv) {
    // The platform must be settled before QApplication is constructed, which reads it; a value
    // already set is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // As the tool does: on Windows, the system's fonts.
    pelvaro::stamp::chooseOffscreenFontFolder();
    QApplication application(argc, argv);
    pelvaro::app::setUpApplication();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
