// The words of the window and its font dialog, in UTF-8, in one place. The
// format buttons' words are in FormatButtons.cpp, the colour names in the font
// dialog's table of colours.
#pragma once

namespace pelvaro::app::texts {

// The main window.
inline constexpr const char* kReadPicture = "画像読み込み";
inline constexpr const char* kFont = "フォント";
inline constexpr const char* kOutputFolder = "出力先フォルダー";
inline constexpr const char* kBrowse = "参照";
inline constexpr const char* kOutputFormat = "出力画像フォーマット";
inline constexpr const char* kMakePictures = "画像生成";
inline constexpr const char* kLoadingPicture = "画像を読み込んでいます...";
inline constexpr const char* kFolderPrompt = "出力先";

// The font dialog (titled kFont).
inline constexpr const char* kNoSuchFace =
    "このフォント名のフォントはありません。\n一覧からフォントを選んでください。";
inline constexpr const char* kSizeOutOfRange = "サイズは %1 から %2 までの数値で指定してください。";
inline constexpr const char* kJapaneseSample = "あア亜Aa";
inline constexpr const char* kSampleText = "AaBbYyZz あア亜";
inline constexpr const char* kRegular = "標準";
inline constexpr const char* kItalic = "斜体";
inline constexpr const char* kBold = "太字";
inline constexpr const char* kBoldItalic = "太字 斜体";
inline constexpr const char* kEffects = "文字飾り";
inline constexpr const char* kStrikeOut = "取り消し線";
inline constexpr const char* kUnderline = "下線";
inline constexpr const char* kCustomColor = "カスタム";
inline constexpr const char* kColorLabel = "色:";
inline constexpr const char* kSample = "サンプル";
inline constexpr const char* kCancel = "キャンセル";
inline constexpr const char* kFaceLabel = "フォント名:";
inline constexpr const char* kStyleLabel = "スタイル:";
inline constexpr const char* kSizeLabel = "サイズ:";

} // namespace pelvaro::app::texts
