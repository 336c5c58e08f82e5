// What depends on the screen's scale: the preview draws one picture pixel to one
// device pixel, and points become pixels at the screen's real resolution. Run
// once as it comes (scale 1) and again under QT_SCALE_FACTOR 1.25, 1.5, 1.75 and 2.
#include "app/AppFixtures.h"
#include "app/FontDialog.h"
#include "stamp/Stamp.h"
#include "support/TestData.h"

#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <gtest/gtest.h>

namespace pelvaro::test {
namespace {

struct AtScale {
    double ratio;         // device pixels per logical pixel
    double pointsFor13px; // 13 pixels shown in the font dialog
    int pixelsFor10pt;    // 10 points chosen in the font dialog
    QSize paintBox;       // logical size of the box for a 101 x 61 picture
};

// The screen is 96 logical dots per inch at every scale: 96 to 192 real ones.
const AtScale kScales[] = {
    {1.0, 9.75, 13, {101, 61}},            // 13.3 px
    {1.25, 7.8, 17, {81, 49}},             // 16.7 px
    {1.5, 6.5, 20, {68, 41}},              // 20 px
    {1.75, 13 * 72.0 / 168, 23, {58, 35}}, // 23.3 px
    {2.0, 4.875, 27, {51, 31}},            // 26.7 px
};

const AtScale& currentScale() {
    const qreal ratio = QGuiApplication::primaryScreen()->devicePixelRatio();
    for (const AtScale& scale : kScales)
        if (std::abs(scale.ratio - ratio) < 1e-6)
            return scale;
    ADD_FAILURE() << "no expectations for a device pixel ratio of " << ratio;
    return kScales[0];
}

TEST(AtScreenScale, FontSizesConvertAtTheScreensRealResolution) {
    const AtScale& scale = currentScale();
    const double dpi = 96 * scale.ratio;
    WindowUnderTest t;
    ASSERT_EQ(t.window.textFont().pixelHeight, 13);
    t.child<QPushButton>("btnFont")->click(); // cancelled
    ASSERT_EQ(t.log.fontRequests.size(), 1u);
    EXPECT_DOUBLE_EQ(t.log.fontRequests[0].points, scale.pointsFor13px);
    EXPECT_DOUBLE_EQ(t.log.fontRequests[0].screenDpi, dpi);

    app::FontDialogState ten = t.log.fontRequests[0];
    ten.points = 10;
    t.chooseFont(ten);
    EXPECT_EQ(t.window.textFont().pixelHeight, scale.pixelsFor10pt);
    // And back: the dialog opens on what those pixels are in points.
    t.child<QPushButton>("btnFont")->click();
    ASSERT_EQ(t.log.fontRequests.size(), 3u);
    EXPECT_DOUBLE_EQ(t.log.fontRequests[2].points, scale.pixelsFor10pt * 72.0 / dpi);
}

// The real dialog, opened on what the window asks and confirmed untouched, gives
// the window back the same pixel height.
TEST(AtScreenScale, TheFontDialogConfirmedUntouchedKeepsThePixelHeight) {
    for (const int pixels : {13, 14}) {
        SCOPED_TRACE(pixels);
        WindowUnderTest t;
        app::FontDialogState start;
        start.family = "DejaVu Sans";
        start.screenDpi = 96 * currentScale().ratio;
        start.points = pixels * 72.0 / start.screenDpi;
        t.chooseFont(start);
        ASSERT_EQ(t.window.textFont().pixelHeight, pixels);
        t.child<QPushButton>("btnFont")->click(); // cancelled, to see the request
        const app::FontDialogState asked = t.log.fontRequests.back();
        FakeDialogs::Log log;
        FakeDialogs messages(log);
        app::FontDialog dialog(asked, messages);
        dialog.accept();
        ASSERT_EQ(dialog.result(), QDialog::Accepted);
        t.chooseFont(dialog.choice());
        EXPECT_EQ(t.window.textFont().pixelHeight, pixels);
    }
}

TEST(AtScreenScale, ThePreviewDrawsOnePicturePixelToOneDevicePixel) {
    const AtScale& scale = currentScale();
    TempDir dir;
    writeBytes(dir / "base.bmp", patternBmp(101, 61, 24));
    WindowUnderTest t;
    t.load((dir / "base.bmp").string());
    ASSERT_TRUE(t.log.errors.empty());
    app::FontDialogState font;
    font.family = "DejaVu Sans";
    font.points = 12;
    font.color = {250, 10, 10};
    font.colorChanged = true;
    t.chooseFont(font);
    t.typeNames("Name");
    EXPECT_EQ(t.child<QWidget>("pbxTestImage")->size(), scale.paintBox);

    const QImage shown = t.preview(); // in device pixels
    ASSERT_GE(shown.width(), 101);
    ASSERT_GE(shown.height(), 61);
    picture::Bitmap expected = t.window.originalImage();
    stamp::stampName(expected, "Name", t.window.textFont());
    int differing = 0;
    for (int y = 0; y < 61; ++y)
        for (int x = 0; x < 101; ++x) {
            const picture::Rgb c = expected.pixelColor(std::uint32_t(x), std::uint32_t(y));
            differing += shown.pixel(x, y) != qRgb(c.r, c.g, c.b);
        }
    EXPECT_EQ(differing, 0);
}

} // namespace
} // namespace pelvaro::test
