// Every text names/ gives the user: a names file that cannot be read or is
// refused, and the names check's findings.
#include "names/Names.h"
#include "names/NamesCheck.h"
#include "names/Shown.h"
#include "system/InputFiles.h"

namespace pelvaro::names {

namespace {

// Each character by its code, a surrogate pair as one: a character the font
// cannot draw shows as a box in the tooltip's font too.
QString codeLabels(QStringView text) {
    QStringList labels;
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text[i].unicode();
        // A lone surrogate is named by its own code.
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
            ++i;
        }
        labels.append(codeLabel(c));
    }
    return labels.join(u' ');
}

} // namespace

NamesReadError namesOpenError(const std::string& shownName, const std::string& reason) {
    return NamesReadError(system::openErrorText(shownName, reason));
}

QString namesRefusalText(const QString& shownPath, const NamesFile& file) {
    const QString head =
        QStringLiteral("名前リスト %1 の %2 行目は").arg(shownPath).arg(file.badLine);
    switch (file.refusal) {
    case NamesRefusal::LineTooLong:
        return head + QStringLiteral("長すぎます（%1 MiB まで）。").arg(kLongestNamesLine >> 20);
    case NamesRefusal::StrayBytes:
        return head + QStringLiteral(" UTF-8 ではありません。ほかの行が UTF-8 なので、"
                                     "CP932 (Shift_JIS) としては読みませんでした。");
    case NamesRefusal::NeitherEncoding:
        return QStringLiteral("名前リスト %1 は UTF-8 でも CP932 (Shift_JIS) でもありません"
                              "（UTF-8 としては %2 行目、CP932 としては %3 行目が読めません）。")
            .arg(shownPath)
            .arg(file.badLine)
            .arg(file.badCp932Line);
    case NamesRefusal::OddByteCount:
        return head + QStringLiteral(" UTF-16 ではありません（バイト数が奇数です）。");
    case NamesRefusal::UnpairedSurrogate:
        return head +
               QStringLiteral(" UTF-16 ではありません（対になっていないサロゲートがあります）。");
    case NamesRefusal::None:
    case NamesRefusal::NotInEncoding:
        break;
    }
    switch (file.encoding) {
    case NamesEncoding::Cp932:
        return head + QStringLiteral(" CP932 (Shift_JIS) ではありません。");
    case NamesEncoding::Utf16:
        return head + QStringLiteral(" UTF-16 ではありません。");
    case NamesEncoding::Utf8:
        break;
    }
    return head + QStringLiteral(" UTF-8 ではありません。");
}

QString namesCp932Note(const QString& shownPath) {
    return QStringLiteral(
               "名前リスト %1 は UTF-8 ではないので、CP932 (Shift_JIS) として読みました。")
        .arg(shownPath);
}

QString findingText(const NameFinding& finding) {
    switch (finding.problem) {
    case NameProblem::Duplicate:
        return QStringLiteral("重複: %1 行目と同じファイルに上書きします").arg(finding.otherLine);
    case NameProblem::CaseCollision:
        return QStringLiteral("大文字小文字だけが %1 行目と違います"
                              "（区別しないドライブでは同じファイルになります）")
            .arg(finding.otherLine);
    case NameProblem::TooLong:
        return QStringLiteral("ファイル名が長すぎます");
    case NameProblem::HoldsNul:
        return QStringLiteral("ファイル名に使えない NUL 文字があります");
    case NameProblem::Subfolder:
        return QStringLiteral("サブフォルダに書き込みます");
    case NameProblem::OutsideFolder:
        return QStringLiteral("出力先フォルダの外に書き込みます");
    case NameProblem::WindowsCharacters: {
        QString shown;
        for (const QChar c : finding.detail) {
            if (!shown.isEmpty())
                shown += u' ';
            // Quoted, so that a colon after the colon reads as a character;
            // a control character, which draws nothing, by its code.
            shown += c.unicode() < 0x20 ? codeLabel(c.unicode()) : QStringLiteral("「%1」").arg(c);
        }
        return QStringLiteral("Windows では使えない文字があります: %1").arg(shown);
    }
    case NameProblem::WindowsReserved:
        return QStringLiteral("Windows では使えない名前です: %1").arg(finding.detail);
    case NameProblem::WindowsTrailing:
        return QStringLiteral("Windows では末尾が「.」か空白のフォルダ名は使えません: %1")
            .arg(finding.detail);
    case NameProblem::MissingCharacters:
        return QStringLiteral("描けない文字があります: %1").arg(codeLabels(finding.detail));
    case NameProblem::ThroughLink:
        return QStringLiteral("%1 はシンボリックリンクです").arg(finding.detail);
    }
    return {};
}

QString reportLineText(const LineFindings& line) {
    // The one rule of every message for control characters.
    const QString name = shownMessage(line.name);
    QString text = QStringLiteral("%1 行目「%2」: ").arg(QString::number(line.line), name);
    for (std::size_t i = 0; i < line.findings.size(); ++i) {
        if (i > 0)
            text += QStringLiteral(" / ");
        text += findingText(line.findings[i]);
    }
    return text;
}

} // namespace pelvaro::names
