#include "app/AppFixtures.h"
#include "app/QtTranslations.h"

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <gtest/gtest.h>

namespace pelvaro::test {

namespace {

void put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(std::uint8_t(v));
    out.push_back(std::uint8_t(v >> 8));
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

} // namespace

std::vector<std::uint8_t> bmpFile(int width, int height, int depth,
                                  const std::vector<picture::Rgb>& palette,
                                  const std::vector<std::vector<std::uint8_t>>& rows) {
    const std::size_t stride = (std::size_t(width) * depth + 31) / 32 * 4;
    const std::uint32_t offset = 14 + 40 + 4 * std::uint32_t(palette.size());
    const std::uint32_t size = offset + std::uint32_t(stride * height);
    std::vector<std::uint8_t> out{'B', 'M'};
    put32(out, size);
    put32(out, 0);
    put32(out, offset);
    put32(out, 40);
    put32(out, std::uint32_t(width));
    put32(out, std::uint32_t(height));
    put16(out, 1);
    put16(out, std::uint32_t(depth));
    put32(out, 0); // BI_RGB
    put32(out, std::uint32_t(stride * height));
    put32(out, 3780);
    put32(out, 3780);
    put32(out, std::uint32_t(palette.size()));
    put32(out, 0);
    for (const picture::Rgb& c : palette)
        out.insert(out.end(), {c.b, c.g, c.r, 0});
    for (int y = height - 1; y >= 0; --y) {
        std::vector<std::uint8_t> row = rows.at(std::size_t(y));
        row.resize(stride, 0);
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

std::vector<std::uint8_t> bits(const std::string& pattern) {
    std::vector<std::uint8_t> out;
    int count = 0;
    for (char c : pattern) {
        if (c == ' ')
            continue;
        if (count % 8 == 0)
            out.push_back(0);
        if (c == '1')
            out.back() |= std::uint8_t(0x80 >> (count % 8));
        ++count;
    }
    return out;
}

std::vector<std::uint8_t> patternBmp(int width, int height, int depth) {
    std::vector<picture::Rgb> palette;
    if (depth <= 8) {
        for (int i = 0; i < (1 << depth); ++i) {
            const int v = i * 255 / ((1 << depth) - 1);
            palette.push_back({std::uint8_t(v), std::uint8_t(255 - v), std::uint8_t(i * 37)});
        }
    }
    std::vector<std::vector<std::uint8_t>> rows;
    for (int y = 0; y < height; ++y) {
        std::vector<std::uint8_t> row((std::size_t(width) * depth + 7) / 8, 0);
        for (int x = 0; x < width; ++x) {
            const int v = (x / 3 + y / 5) & 0xFF;
            switch (depth) {
            case 1:
                if ((x / 4 + y / 4) % 2)
                    row[x / 8] |= std::uint8_t(0x80 >> (x % 8));
                break;
            case 4:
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

} // namespace pelvaro::test

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QApplication::setApplicationDisplayName(QStringLiteral("Pelvaro"));
    pelvaro::app::installJapaneseQtTexts();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
