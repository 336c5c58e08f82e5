/*
 * Turns a path into a decoded picture. The extension alone chooses the decoder, the file is opened
 * and its size checked against a cap, its bytes are read in bounded steps, and the matching format
 * reader decodes them from memory. The choice steers the reading as well as the decoding, since it
 * decides which signature is expected and how far to read, so both must be given the same Decoder.
 * Failures to open or read, and files over the cap, are thrown as PictureError.
 */
#include "picture/Load.h"

#include "picture/Bmp.h"
#include "picture/Jpeg.h"
#include "picture/PictureError.h"
#include "picture/Png.h"

#include <algorithm>
#include <utility>

namespace pelvaro::picture {

namespace {

// Folds A to Z only, whatever the locale; other bytes must match exactly.
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

constexpr const char* kNotARegularFile = "通常のファイルではありません";

} // namespace

// Gives the extension with its dot, as a view into `path`, which must outlive it. "a.b/c" gives an
// empty view because the folder is cut off first; "x.tar.JPG" gives ".JPG".
std::string_view extensionOf(std::string_view path) {
    const std::size_t slash = path.find_last_of('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.find_last_of('.');
    return dot == std::string_view::npos ? std::string_view{} : name.substr(dot);
}

Decoder decoderFor(std::string_view path) {
    const std::string_view ext = extensionOf(path);
    if (equalsIgnoringAsciiCase(ext, ".jpg") || equalsIgnoringAsciiCase(ext, ".jpeg"))
        return Decoder::Jpeg;
    if (equalsIgnoringAsciiCase(ext, ".png"))
        return Decoder::Png;
    // Other extensions, and names with none, are taken as bitmaps.
    return Decoder::Bmp;
}

namespace {

// Appends to `bytes` what the file holds, up to `limit` bytes in all.
void readUpTo(const std::string& path, const system::File& file, std::vector<std::uint8_t>& bytes,
              std::uint64_t limit) {
    std::uint8_t chunk[1 << 16];
    system::SystemError error;
    while (bytes.size() < limit) {
        // `limit` counts what `bytes` already holds: with 65536 bytes there and a limit of 100000,
        // at most 34464 more are asked for.
        const std::size_t wanted =
            std::size_t(std::min<std::uint64_t>(sizeof chunk, limit - bytes.size()));
        const std::size_t n = system::readSome(file, chunk, wanted, error);
        if (error)
            throw PictureError(kStreamReadError, PictureFault::ReadFailed);
        // An early end is no error here; the caller gets fewer bytes than the limit.
        if (n == 0)
            return;
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    // A file that grows while it is read is still held to the bound.
    std::uint8_t more;
    // One byte is tried beyond the cap, so a file of exactly that size passes. Under a smaller
    // limit, leftover bytes are expected and not looked for.
    if (limit == kMaxInputFileBytes && system::readSome(file, &more, 1, error) == 1)
        throw PictureError(openErrorText(path, kFileTooLarge), PictureFault::CannotOpen);
}

// What a decoder looks at before anything else: enough for every format's
// signature and a bitmap's headers and colour table.
constexpr std::size_t kFirstBytes = 1 << 16;

bool hasSignature(Decoder decoder, const std::vector<std::uint8_t>& bytes) {
    static constexpr std::uint8_t kPng[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    switch (decoder) {
    case Decoder::Jpeg:
        return bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xD8;
    case Decoder::Png:
        return bytes.size() >= sizeof kPng && std::equal(kPng, kPng + sizeof kPng, bytes.begin());
    case Decoder::Bmp:
        break;
    }
    // Outside the switch, so the bitmap case ends here and each path returns a value.
    return bytes.size() >= 2 && bytes[0] == 'B' && bytes[1] == 'M';
}

// The bytes of the picture file that `decoder` can use. The signature is
// looked at before the rest is read: a file without it is refused from its
// first bytes, which give the decoder's own error. A bitmap's headers bound
// what is read by where its pixels end.
std::vector<std::uint8_t> readPictureBytes(const std::string& path, Decoder decoder) {
    std::uint64_t size = 0;
    const system::File file = openInput(path, size);
    std::vector<std::uint8_t> bytes;
    readUpTo(path, file, bytes, std::min<std::uint64_t>(size, kFirstBytes));
    // Fewer than 65536 bytes means the file was read to its recorded size or ended sooner: one of
    // 40000 bytes is complete after the first step.
    if (bytes.size() < kFirstBytes || !hasSignature(decoder, bytes))
        return bytes;
    // A JPEG or PNG is read to its end, with the cap as the only bound.
    const std::uint64_t limit =
        decoder == Decoder::Bmp ? bmpBytesUsed(bytes, size) : kMaxInputFileBytes;
    // Skipped when the limit is the cap itself, which would reserve the largest allowed size for
    // even a modest file.
    if (limit < kMaxInputFileBytes)
        bytes.reserve(std::size_t(limit));
    // Continues from the file's current position and appends to the first bytes. If the limit is
    // already reached, nothing more is read.
    readUpTo(path, file, bytes, limit);
    return bytes;
}

} // namespace

system::File openInput(const std::string& path, std::uint64_t& size) {
    system::SystemError error;
    system::File file = system::openForReading(system::currentFolder(), path, error);
    if (error)
        throw PictureError(openErrorText(path, error.kind == system::ErrorKind::NotRegular
                                                   ? kNotARegularFile
                                                   : system::reasonText(error)),
                           PictureFault::CannotOpen);
    system::EntryInfo info;
    // Asked of the open file and not of the path, so the size belongs to the file that will be
    // read.
    if ((error = system::fileInfo(file, info)))
        throw PictureError(openErrorText(path, system::reasonText(error)),
                           PictureFault::CannotOpen);
    if (info.size > kMaxInputFileBytes)
        throw PictureError(openErrorText(path, kFileTooLarge), PictureFault::CannotOpen);
    size = info.size;
    return file;
}

std::vector<std::uint8_t> readWholeFile(const std::string& path) {
    std::uint64_t size = 0;
    const system::File file = openInput(path, size);
    std::vector<std::uint8_t> bytes;
    bytes.reserve(static_cast<std::size_t>(size));
    // Bounded by the cap, not by `size`, which only sets the reservation; bytes added since the
    // file was opened are read too.
    readUpTo(path, file, bytes, kMaxInputFileBytes);
    return bytes;
}

// Goes by `decoder` without looking at the content: a PNG named .jpg is handed to readJpeg.
Bitmap decodePicture(Decoder decoder, const std::vector<std::uint8_t>& bytes) {
    switch (decoder) {
    case Decoder::Jpeg:
        return readJpeg(bytes);
    case Decoder::Png:
        return readPng(bytes);
    case Decoder::Bmp:
        break;
    }
    return readBmp(bytes);
}

Bitmap loadPicture(const std::string& path) {
    const Decoder decoder = decoderFor(path);
    return decodePicture(decoder, readPictureBytes(path, decoder));
}

LoadResult decodePictureWithNotes(Decoder decoder, const std::vector<std::uint8_t>& bytes) {
    LoadResult result;
    // Only readJpeg is given the flag to fill; for the other formats endedEarly keeps the value
    // LoadResult starts with.
    if (decoder == Decoder::Jpeg)
        result.picture = readJpeg(bytes, &result.endedEarly);
    else
        result.picture = decodePicture(decoder, bytes);
    return result;
}

LoadResult loadPictureWithNotes(const std::string& path) {
    const Decoder decoder = decoderFor(path);
    return decodePictureWithNotes(decoder, readPictureBytes(path, decoder));
}

} // namespace pelvaro::picture
