// Qt's own dialogs as the window shows them: the words Qt's Japanese catalogue
// leaves in English, the line breaks of a message box, and the children of
// Qt's dialogs that have no public API and are reached by their names.
#include "app/AppFixtures.h"
#include "support/TestData.h"

#include <QAbstractFileIconProvider>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QTextLayout>
#include <QToolButton>
#include <QTreeView>
#include <gtest/gtest.h>

namespace pelvaro::test {
namespace {

// The type column of the file dialogs takes its words from the icon provider.
TEST(QtDialogTexts, TheTypeColumnNamesAFolderInJapanese) {
    TempDir dir;
    std::filesystem::create_directory(dir / "sub");
    const QAbstractFileIconProvider provider;
#ifndef _WIN32
    // On Windows the shell names the types, in the system's own language.
    EXPECT_EQ(provider.type(QFileInfo(QString::fromStdString((dir / "sub").string()))),
              QStringLiteral("フォルダ"));
    EXPECT_EQ(provider.type(QFileInfo(QStringLiteral("/"))), QStringLiteral("ドライブ"));
#endif
    // Everything else is still Qt's own catalogue's.
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "&Open"), QStringLiteral("開く(&O)"));
    EXPECT_EQ(QCoreApplication::translate("QAbstractFileIconProvider", "Folderx"), "Folderx");
}

// The window reaches these children of Qt's dialogs by the names Qt gives
// them; a Qt that renames one fails here, not silently on the user's screen.
TEST(QtDialogs, TheChildrenReachedByNameAreThereAndTakeTheSettings) {
    std::unique_ptr<app::WindowDialogs> dialogs = app::makeQtDialogs();
    QWidget parent;
    parent.show();
#ifndef _WIN32
    // Windows' own folder browser takes Qt's place there.
    inspectModal(
        [&] {
            dialogs->chooseOutputFolder(&parent, {"出力先", QDir::homePath(), {}});
        },
        [&](QWidget* modal) {
            auto* button = modal->findChild<QToolButton*>("newFolderButton");
            ASSERT_NE(button, nullptr) << "Qt's folder browser renamed newFolderButton";
            EXPECT_TRUE(button->isHidden());
        });
#endif
    inspectOpenDialog([&](QFileDialog* dialog) {
        auto* details = dialog->findChild<QTreeView*>("treeView");
        ASSERT_NE(details, nullptr) << "Qt's file dialog renamed treeView";
        EXPECT_GT(details->header()->sectionSize(1),
                  details->fontMetrics().horizontalAdvance("9999.99 KiB"));
    });
    inspectModal([&] { dialogs->showMessage(&parent, QString(300, QLatin1Char('x'))); },
                 [&](QWidget* modal) {
                     auto* label = modal->findChild<QLabel*>("qt_msgbox_label");
                     ASSERT_NE(label, nullptr) << "Qt's message box renamed qt_msgbox_label";
                     EXPECT_TRUE(label->wordWrap());
                     EXPECT_LE(label->maximumWidth(),
                               modal->screen()->availableGeometry().width() * 45 / 100);
                 });
}

bool isKanaOrKanji(QChar c) {
    return (c >= QChar(0x3040) && c <= QChar(0x30FF)) || (c >= QChar(0x4E00) && c <= QChar(0x9FFF));
}

// The lines `label` shows its text in, laid out as a wrapped label lays it out,
// with the marks of the breaks taken out.
QStringList shownLines(const QLabel& label) {
    const QString text = label.text();
    QTextLayout layout(text, label.font());
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    QStringList lines;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(label.contentsRect().width());
        QString shown = text.mid(line.textStart(), line.textLength());
        shown.remove(QChar(0x200B));
        shown.remove(QChar(0x2060));
        lines << shown;
    }
    layout.endLayout();
    return lines;
}

// A message box breaks Japanese only where Japanese allows: after 。 or 、, at
// a space, before 「; never inside a word such as ファイル.
TEST(MessageBox, BreaksJapaneseOnlyWhereJapaneseAllows) {
    const QString text = QStringLiteral(
        "画像ファイルを読み込めませんでした。ファイルの形式を確かめてから、もう一度読み込んで"
        "ください。ファイル「名前の一覧」は、そのまま残しています。ファイルの書き込みは"
        "すべて終わっています。");
    std::unique_ptr<app::WindowDialogs> dialogs = app::makeQtDialogs();
    QWidget parent;
    parent.show();
    QStringList lines;
    inspectModal([&] { dialogs->showMessage(&parent, text); },
                 [&](QWidget* modal) {
                     auto* box = qobject_cast<QMessageBox*>(modal);
                     ASSERT_NE(box, nullptr);
                     auto* label = box->findChild<QLabel*>("qt_msgbox_label");
                     ASSERT_NE(label, nullptr);
                     lines = shownLines(*label);
                 });
    ASSERT_GT(lines.size(), 1) << "the text must wrap for the test to show anything";
    EXPECT_EQ(lines.join(QString()), text);
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        const QChar last = lines[i].back(), next = lines[i + 1].front();
        const bool allowed = QStringLiteral("。、").contains(last) || next == QChar(u'「') ||
                             !isKanaOrKanji(last) || !isKanaOrKanji(next);
        EXPECT_TRUE(allowed) << lines[i].toStdString() << " / " << lines[i + 1].toStdString();
    }
}

} // namespace
} // namespace pelvaro::test
