#include "names/Names.h"

#include "system/InputFiles.h"

#include <cstdint>

namespace pelvaro::names {

NamesReadError namesOpenError(const std::string& shownName, const std::string& reason) {
    return NamesReadError(system::openErrorText(shownName, reason));
}

namespace {

// Feeds `decoder` from `handle` until the end, a refusal, or `limit` bytes are
// passed. `failed` throws the error for a failed read, `tooLarge` the one for a
// passed limit.
template <typename Failed, typename TooLarge>
NamesFile readAll(system::NativeHandle handle, NamesDecoder& decoder, std::uint64_t limit,
                  Failed failed, TooLarge tooLarge) {
    system::SystemError error;
    const auto take = [&](const std::uint8_t* bytes, std::size_t n) {
        return decoder.add(QByteArrayView(bytes, qsizetype(n)));
    };
    switch (system::readChunks(handle, limit, take, error)) {
    case system::ChunkedRead::Failed:
        failed(error);
        break;
    case system::ChunkedRead::TooLarge:
        tooLarge();
        break;
    case system::ChunkedRead::Ended:
    case system::ChunkedRead::Stopped:
        break;
    }
    return decoder.finish();
}

} // namespace

NamesFile readNamesFile(const std::string& path, NamesEncodingChoice choice) {
    std::uint64_t size = 0;
    std::string refusal;
    const system::File file = system::openInput(path, size, refusal);
    if (!refusal.empty())
        throw namesOpenError(path, refusal);

    NamesDecoder decoder(choice);
    return readAll(
        file.native(), decoder, system::kMaxInputFileBytes,
        [](const system::SystemError&) { throw NamesReadError(system::kStreamReadError); },
        [&] { throw namesOpenError(path, system::kFileTooLarge); });
}

NamesFile readNamesStream(system::NativeHandle stream, const std::string& shownName,
                          NamesEncodingChoice choice) {
    NamesDecoder decoder(choice);
    return readAll(
        stream, decoder, UINT64_MAX,
        [&](const system::SystemError& error) {
            throw namesOpenError(shownName, system::reasonText(error));
        },
        [] {});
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

} // namespace pelvaro::names
