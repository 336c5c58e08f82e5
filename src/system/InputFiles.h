// Every file the program reads, pictures and names lists alike: one rule for
// opening it, one bound on its size, and the platform's words when it fails.
#pragma once

#include "system/Files.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace pelvaro::system {

// No picture we accept takes a file this large: the largest, 2^28 pixels at
// 32 bits, holds 1 GiB of pixels; every format's overhead stays well within
// four times that. Names lists are held to the same bound.
inline constexpr std::uint64_t kMaxInputFileBytes = std::uint64_t{4} << 30;

// The texts the user is shown, as the platform words them.
inline constexpr const char* kStreamReadError = "ストリームからの読み取りエラー";
inline constexpr const char* kFileTooLarge = "ファイルが大きすぎます";
inline constexpr const char* kNotARegularFile = "通常のファイルではありません";
// "ファイル <path> は開けません。 <reason> "
std::string openErrorText(const std::string& path, const std::string& reason);

// `path` opened for reading, once it is known to be a regular file of at most
// kMaxInputFileBytes (a folder, a device, a FIFO: refused without waiting on
// it); its size then goes to `size`. Otherwise `refusal` gets the reason for
// openErrorText() (the system's, kNotARegularFile or kFileTooLarge).
File openInput(const std::string& path, std::uint64_t& size, std::string& refusal);

enum class ChunkedRead { Ended, Stopped, TooLarge, Failed };

// Reads `handle` a chunk at a time into `take` up to its end (Ended), or until
// `take` returns false (Stopped). Past `limit` bytes in all, as a file that
// grows while it is read goes, it is TooLarge, with no byte past the limit
// taken; a failed read is Failed, with the system's error in `error`.
ChunkedRead readChunks(NativeHandle handle, std::uint64_t limit,
                       const std::function<bool(const std::uint8_t* bytes, std::size_t size)>& take,
                       SystemError& error);

} // namespace pelvaro::system
