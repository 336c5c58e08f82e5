#include "system/InputFiles.h"

#include <memory>

namespace pelvaro::system {

std::string openErrorText(const std::string& path, const std::string& reason) {
    return "ファイル " + path + " は開けません。 " + reason + " ";
}

File openInput(const std::string& path, std::uint64_t& size, std::string& refusal) {
    SystemError error;
    File file = openForReading(currentFolder(), path, error);
    if (error) {
        refusal = error.kind == ErrorKind::NotRegular ? kNotARegularFile : reasonText(error);
        return {};
    }
    const EntryInfo info = fileInfo(file, error);
    if (error) {
        refusal = reasonText(error);
        return {};
    }
    if (info.size > kMaxInputFileBytes) {
        refusal = kFileTooLarge;
        return {};
    }
    size = info.size;
    return file;
}

ChunkedRead readChunks(NativeHandle handle, std::uint64_t limit,
                       const std::function<bool(const std::uint8_t* bytes, std::size_t size)>& take,
                       SystemError& error) {
    static constexpr std::size_t kChunk = std::size_t{1} << 16;
    const std::unique_ptr<std::uint8_t[]> chunk(new std::uint8_t[kChunk]);
    std::uint64_t total = 0;
    for (;;) {
        const std::size_t n = readHandle(handle, chunk.get(), kChunk, error);
        if (error)
            return ChunkedRead::Failed;
        if (n == 0)
            return ChunkedRead::Ended;
        total += std::uint64_t(n);
        if (total > limit)
            return ChunkedRead::TooLarge;
        if (!take(chunk.get(), n))
            return ChunkedRead::Stopped;
    }
}

} // namespace pelvaro::system
