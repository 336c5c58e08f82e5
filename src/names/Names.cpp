/*
 * Passes the bytes of a path or an open handle to a NamesDecoder chunk by chunk. A failed open or
 * read throws NamesReadError, while bytes the decoder refuses come back as a normal NamesFile, so
 * callers must check refused() before using the names.
 */
#include "names/Names.h"

#include "system/InputFiles.h"

#include <cstdint>

namespace pelvaro::names {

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
    // A refusal is no exception here: the decoder has already recorded it, and finish() hands it
    // over.
    case system::ChunkedRead::Stopped:
        break;
    }
    // Moves the result out of the decoder, so it is called once, after the last chunk.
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
    // With the largest 64-bit limit the empty callback below suffices; a smaller limit needs one
    // that throws, or a cut-off list would be returned as complete.
    return readAll(
        stream, decoder, UINT64_MAX,
        [&](const system::SystemError& error) {
            throw namesOpenError(shownName, system::reasonText(error));
        },
        [] {});
}

} // namespace pelvaro::names
