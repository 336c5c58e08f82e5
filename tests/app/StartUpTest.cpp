// What the program sets up before its window, as the user sees it: the window
// icon, with an icon theme and without; the program itself doing that set-up;
// and the font dialog's column headings.
#include "app/AppFixtures.h"
#include "app/Application.h"
#include "app/FontDialog.h"
#include "support/TestData.h"

#include <QApplication>
#include <QComboBox>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLibraryInfo>
#include <QListWidget>
#include <QPixmap>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace pelvaro::test {
namespace {

namespace fs = std::filesystem;

// An icon theme of our own in `folder`, with the program's icon at 48 and 256
// pixels, in colours of its own; in use while the object lives.
class IconTheme {
public:
    explicit IconTheme(const fs::path& folder, bool withIcon)
        : paths_(QIcon::themeSearchPaths()), name_(QIcon::themeName()) {
        const fs::path theme = folder / "pelvaro-test";
        fs::create_directories(theme);
        std::ofstream(theme / "index.theme") << "[Icon Theme]\nName=pelvaro-test\n"
                                                "Directories=48x48/apps,256x256/apps\n\n"
                                                "[48x48/apps]\nSize=48\nType=Fixed\n\n"
                                                "[256x256/apps]\nSize=256\nType=Fixed\n";
        if (withIcon) {
            for (const auto& [size, colour] : {std::pair{48, kAt48}, std::pair{256, kAt256}}) {
                const fs::path apps =
                    theme / (std::to_string(size) + "x" + std::to_string(size)) / "apps";
                fs::create_directories(apps);
                QImage picture(size, size, QImage::Format_RGB32);
                picture.fill(colour);
                EXPECT_TRUE(picture.save(QString::fromStdString((apps / "pelvaro.png").string())));
            }
        }
        QIcon::setThemeSearchPaths({QString::fromStdString(folder.string())});
        QIcon::setThemeName(QStringLiteral("pelvaro-test"));
    }
    ~IconTheme() {
        QIcon::setThemeSearchPaths(paths_);
        QIcon::setThemeName(name_);
        app::setUpApplication();
    }
    IconTheme(const IconTheme&) = delete;
    IconTheme& operator=(const IconTheme&) = delete;

    static constexpr QRgb kAt48 = 0xFFC03020;
    static constexpr QRgb kAt256 = 0xFF2040C0;

private:
    QStringList paths_;
    QString name_;
};

// The window icon holds one picture of 48 pixels (X drops an icon that holds a
// 256-pixel one too): the theme's where it has one, else the built-in one.
TEST(StartUp, TheWindowIconIsOnePictureOf48Pixels) {
    const QImage builtIn = QPixmap(QStringLiteral(":/icons/pelvaro-48.png"))
                               .toImage()
                               .convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(builtIn.size(), QSize(48, 48));
    for (const bool themed : {true, false}) {
        SCOPED_TRACE(themed ? "with the icon in the theme" : "with a theme that lacks it");
        TempDir dir;
        IconTheme theme(dir.path(), themed);
        app::setUpApplication();
        WindowUnderTest t;
        const QIcon icon = t.window.windowIcon();
        EXPECT_EQ(icon.availableSizes(), QList<QSize>{QSize(48, 48)});
        const QPixmap shown = icon.pixmap(QSize(48, 48), 1.0);
        EXPECT_EQ(shown.size(), QSize(48, 48));
        EXPECT_EQ(shown.devicePixelRatio(), 1.0);
        const QImage picture = shown.toImage().convertToFormat(QImage::Format_ARGB32);
        if (themed)
            EXPECT_EQ(picture.pixel(24, 24), IconTheme::kAt48);
        else
            for (int y = 0; y < 48; ++y)
                for (int x = 0; x < 48; ++x)
                    ASSERT_EQ(picture.pixel(x, y), builtIn.pixel(x, y)) << x << ", " << y;
    }
}

// The program itself runs that set-up before its window: started where Qt's
// translations are missing (its qt.conf says so), it says that they are.
TEST(StartUp, TheProgramSetsItselfUpAsItsTestsDo) {
    fs::path program = fs::path(PELVARO_BATCH_PATH).parent_path() / "pelvaro";
    if (!fs::exists(program))
        GTEST_SKIP() << program << " is not built";
    TempDir dir;
    fs::copy_file(program, dir / "pelvaro");
    fs::permissions(dir / "pelvaro", fs::perms::owner_all);
    const fs::path none = dir / "no-translations";
    std::ofstream(dir / "qt.conf")
        << "[Paths]\nPrefix=" << QLibraryInfo::path(QLibraryInfo::PrefixPath).toStdString()
        << "\nPlugins=" << QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString()
        << "\nTranslations=" << none.string() << "\n";

    int errors[2];
    ASSERT_EQ(::pipe2(errors, O_CLOEXEC), 0);
    const std::string path = (dir / "pelvaro").string();
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(errors[1], 2);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(child, 0);
    ::close(errors[1]);
    // The program never ends by itself: what it says is read until the line
    // comes, the end of its output, or a bound that only a program that never
    // says it reaches.
    const std::string expected = "pelvaro: Qt's Japanese texts (qtbase_ja.qm) are missing from " +
                                 none.string() + "; Qt's own dialogs will be in English.\n";
    std::string said;
    for (;;) {
        if (said.find(expected) != std::string::npos)
            break;
        pollfd ready{errors[0], POLLIN, 0};
        const int polled = ::poll(&ready, 1, 120'000);
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled <= 0)
            break;
        char chunk[4096];
        const ssize_t got = ::read(errors[0], chunk, sizeof chunk);
        if (got <= 0)
            break;
        said.append(chunk, std::size_t(got));
    }
    ::close(errors[0]);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_NE(said.find(expected), std::string::npos) << said;
}

// Each list of the font dialog has its heading just above it.
TEST(StartUp, TheFontDialogHeadsEachListWithItsName) {
    FakeDialogs::Log log;
    FakeDialogs messages(log);
    app::FontDialogState state;
    state.family = "DejaVu Sans";
    state.pixelHeight = 13;
    state.points = 10;
    app::FontDialog dialog(state, messages);
    dialog.show();
    const struct {
        const char* heading;
        QWidget* list;
    } rows[] = {
        {"フォント名:", dialog.findChild<QComboBox*>("cmbFace")},
        {"スタイル:", dialog.findChild<QWidget*>("lstStyle")},
        {"サイズ:", dialog.findChild<QComboBox*>("cmbSize")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.heading);
        ASSERT_NE(row.list, nullptr);
        const QLabel* heading = nullptr;
        for (const QLabel* label : dialog.findChildren<QLabel*>())
            if (label->text() == QString::fromUtf8(row.heading))
                heading = label;
        ASSERT_NE(heading, nullptr);
        const QRect above = heading->geometry();
        const QRect list = row.list->geometry();
        EXPECT_TRUE(heading->isVisible());
        EXPECT_EQ(above.left(), list.left());
        EXPECT_LE(above.bottom(), list.top());
        EXPECT_GT(above.bottom() + heading->height(), list.top()) << "not just above it";
    }
    dialog.close();
}

} // namespace
} // namespace pelvaro::test
