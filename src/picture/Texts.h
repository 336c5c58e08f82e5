// Every text the picture layer gives the user, in UTF-8, in one place. The
// file-open, stream-read and too-large texts are the seam's (system/InputFiles.h).
#pragma once

#include "system/InputFiles.h"

#include <cstdint>
#include <string>

namespace pelvaro::picture {

using system::kFileTooLarge;
using system::kStreamReadError;
using system::openErrorText;

inline constexpr const char* kInvalidBitmap = "ビットマップイメージが不正です";

// "(W x H)", as the size texts end.
inline std::string sizeText(std::uint64_t width, std::uint64_t height) {
    return "(" + std::to_string(width) + " x " + std::to_string(height) + ")";
}
// For 70000 and 10 the text ends in "(70000 x 10)".
inline std::string tooLargeText(std::uint64_t width, std::uint64_t height) {
    return "画像が大きすぎます " + sizeText(width, height);
}

// PNG, read. The reader's own faults follow kInvalidPng.
inline constexpr const char* kInvalidPng = "PNG 画像が不正です: ";
// Names no format, so it relies on the text put before it to say which kind of file was cut short.
inline constexpr const char* kFileEndsEarly = "ファイルが途中で終わっています";
inline constexpr const char* kPngRowLengthMismatch = "行の長さが合いません";
inline constexpr const char* kPngNoSignature = "PNG の署名がありません";
inline constexpr const char* kPngNoDecoder = "PNG デコーダを用意できません";
inline std::string pngTooLargeText(std::uint64_t width, std::uint64_t height) {
    return "PNG 画像が大きすぎます " + sizeText(width, height);
}
// Already starts with kInvalidPng, so a caller must not prepend it again. The std::string is
// needed because two char pointers cannot be added.
inline std::string pngDataShortText(std::uint64_t width, std::uint64_t height) {
    return std::string(kInvalidPng) + "画像データが足りません " + sizeText(width, height);
}

// PNG, written.
inline constexpr const char* kPngCompressionFailed =
    "PNG ファイルを書き込めません: 圧縮に失敗しました";
// Thrown by PngDeflater's constructor for a zlib status other than Z_MEM_ERROR, which leaves as
// std::bad_alloc instead.
inline constexpr const char* kPngZlibInitFailed =
    "PNG ファイルを書き込めません: zlib を初期化できません";
inline constexpr const char* kPngZlibResetFailed =
    "PNG ファイルを書き込めません: zlib をリセットできません";
// Thrown when the band has as many rows as the picture or more, such as 100 of 100: no row would
// be left below it to end the deflate stream.
inline constexpr const char* kPngBandCoversAll = "PNG の帯が画像全体を覆っています";
// The size stands mid-sentence here, so 0 and 20 give "(0 x 20)" between the two halves.
inline std::string pngEmptyText(std::uint64_t width, std::uint64_t height) {
    return "PNG ファイルを書き込めません: 空の画像 " + sizeText(width, height) +
           " は PNG にできません";
}
inline std::string pngDepthText(int depth) {
    return "PNG ファイルを書き込めません: 色深度 " + std::to_string(depth) + " ビットは扱えません";
}

// JPEG.
inline std::string jpegErrorText(int code) {
    return "JPEG エラー #" + std::to_string(code);
}
inline constexpr const char* kJpegNoHuffmanTable = "JPEG の Huffman 表がありません";
inline constexpr const char* kJpegBrokenHuffmanTable = "JPEG の Huffman 表が壊れています";
inline constexpr const char* kJpegComponentNotInTable = "JPEG の成分が表にありません";
inline constexpr const char* kJpegBadBitRange = "JPEG のビット列の範囲が不正です";
inline constexpr const char* kJpegUnsupportedCoding = "この JPEG の符号化には対応していません";
inline constexpr const char* kJpegMcuRowOutOfRange = "JPEG の MCU 行が範囲外です";
inline constexpr const char* kJpegUnexpectedMcu = "JPEG の MCU が想定と違います";
// `most` is the limit, not the number of scans found: 100 reads as "more than 100".
inline std::string jpegTooManyScansText(int most) {
    return "JPEG のスキャンが多すぎます (" + std::to_string(most) + " を超えています)";
}
// Opens like jpegTooManyScansText(), but the number is the scan count itself, and the complaint is
// the work compared with the file's size, not a fixed limit.
inline std::string jpegTooMuchWorkText(std::uint64_t scans) {
    return "JPEG のスキャンが多すぎます (" + std::to_string(scans) +
           " 回、ファイルの大きさに比べて処理が多すぎます)";
}
// Unlike pngEmptyText(), the size closes the sentence.
inline std::string jpegEmptyText(std::uint64_t width, std::uint64_t height) {
    return "空の画像は JPEG に保存できません " + sizeText(width, height);
}

// Splicing.
inline constexpr const char* kCannotSpliceEmpty = "空の画像はつなぎ合わせられません";

} // namespace pelvaro::picture
