#include "names/Names.h"

#include "picture/Load.h"
#include "picture/PictureError.h"

#include <QStringDecoder>
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>

namespace pelvaro::names {

QStringList splitNames(const QString& text) {
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c != QLatin1Char('\n') && c != QLatin1Char('\r'))
            continue;
        lines.append(text.mid(start, i - start));
        if (c == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n'))
            ++i;
        start = i + 1;
    }
    if (start < text.size())
        lines.append(text.mid(start));
    return lines;
}

namespace {

// Length of the valid UTF-8 sequence at `p`, or 0 when it is not one: no
// overlong form, no surrogate, nothing above U+10FFFF, nothing cut off.
std::size_t utf8SequenceLength(const std::uint8_t* p, const std::uint8_t* end) {
    const std::uint8_t lead = p[0];
    if (lead < 0x80)
        return 1;
    std::size_t length;
    std::uint32_t min;
    if ((lead & 0xE0) == 0xC0)
        length = 2, min = 0x80;
    else if ((lead & 0xF0) == 0xE0)
        length = 3, min = 0x800;
    else if ((lead & 0xF8) == 0xF0)
        length = 4, min = 0x10000;
    else
        return 0;
    if (std::size_t(end - p) < length)
        return 0;
    std::uint32_t code = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        if ((p[k] & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (p[k] & 0x3F);
    }
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

bool isUtf8(QByteArrayView line) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(line.data());
    const auto* end = p + line.size();
    while (p < end) {
        const std::size_t length = utf8SequenceLength(p, end);
        if (length == 0)
            return false;
        p += length;
    }
    return true;
}

constexpr std::string_view kBom = "\xEF\xBB\xBF";

} // namespace

// No CP932 or UTF-8 sequence holds a CR or LF byte, so the lines are split on
// the bytes first and each line is decoded alone, in either encoding.
struct NamesDecoder::State {
    State(NamesEncodingChoice c, std::size_t longest) : choice(c), longestLine(longest) {
        if (c == NamesEncodingChoice::Cp932)
            file.encoding = NamesEncoding::Cp932;
    }

    NamesEncodingChoice choice;
    std::size_t longestLine;
    NamesFile file;
    std::string pending;          // the current line's bytes so far
    bool afterCr = false;         // the last byte was a CR: a LF next belongs to it
    std::size_t line = 1;         // the current line's number
    std::size_t firstNotUtf8 = 0; // Automatic after falling back: the line named if CP932 fails
    // Stateless: a lead byte at the end of a line is an error, not kept for the next.
    QStringDecoder cp932{"windows-31j", QStringConverter::Flag::Stateless};

    void refuse(NamesRefusal why, NamesEncoding encoding, std::size_t at) {
        file.refusal = why;
        file.encoding = encoding;
        file.badLine = at;
        file.fellBackToCp932 = false;
        file.names.clear();
    }

    std::optional<QString> asCp932(QByteArrayView bytes) {
        // Qt finds the converter in ICU; a Qt built without it reads no CP932 at all.
        if (!cp932.isValid())
            return std::nullopt;
        cp932.resetState();
        QString text = cp932.decode(bytes);
        if (cp932.hasError())
            return std::nullopt;
        return text;
    }

    // The lines so far were UTF-8, so their bytes come back exactly from their text.
    bool fallBackToCp932() {
        for (QString& name : file.names) {
            const std::optional<QString> decoded = asCp932(name.toUtf8());
            if (!decoded)
                return false;
            name = *decoded;
        }
        file.encoding = NamesEncoding::Cp932;
        file.fellBackToCp932 = true;
        return true;
    }

    void take(QByteArrayView bytes) {
        const bool utf8Marked =
            line == 1 &&
            std::string_view(bytes.data(), std::size_t(bytes.size())).starts_with(kBom);
        if (utf8Marked && choice != NamesEncodingChoice::Cp932) {
            bytes = bytes.sliced(qsizetype(kBom.size()));
            if (choice == NamesEncodingChoice::Automatic)
                choice = NamesEncodingChoice::Utf8;
        }
        if (file.encoding == NamesEncoding::Utf8 && choice != NamesEncodingChoice::Cp932) {
            if (isUtf8(bytes)) {
                file.names.append(QString::fromUtf8(bytes));
                return;
            }
            if (choice == NamesEncodingChoice::Utf8 || !fallBackToCp932()) {
                refuse(NamesRefusal::NotInEncoding, NamesEncoding::Utf8, line);
                return;
            }
            firstNotUtf8 = line;
        }
        std::optional<QString> decoded = asCp932(bytes);
        if (!decoded) {
            if (firstNotUtf8 != 0)
                refuse(NamesRefusal::NotInEncoding, NamesEncoding::Utf8, firstNotUtf8);
            else
                refuse(NamesRefusal::NotInEncoding, NamesEncoding::Cp932, line);
            return;
        }
        file.encoding = NamesEncoding::Cp932;
        file.names.append(std::move(*decoded));
    }

    void endLine(QByteArrayView rest) {
        if (pending.empty()) {
            take(rest);
        } else {
            pending.append(rest.data(), std::size_t(rest.size()));
            take(QByteArrayView(pending.data(), qsizetype(pending.size())));
            pending.clear();
        }
        ++line;
    }

    bool tooLong(std::size_t adding) {
        if (pending.size() + adding <= longestLine)
            return false;
        refuse(NamesRefusal::LineTooLong, file.encoding, line);
        std::string().swap(pending);
        return true;
    }
};

NamesDecoder::NamesDecoder(NamesEncodingChoice choice, std::size_t longestLine)
    : state_(std::make_unique<State>(choice, longestLine)) {}

NamesDecoder::~NamesDecoder() = default;

bool NamesDecoder::add(QByteArrayView bytes) {
    State& s = *state_;
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    while (p < end && !s.file.refused()) {
        if (s.afterCr) {
            s.afterCr = false;
            if (*p == '\n') {
                ++p;
                continue;
            }
        }
        const char* lineEnd = std::find_if(p, end, [](char c) { return c == '\n' || c == '\r'; });
        if (s.tooLong(std::size_t(lineEnd - p)))
            break;
        if (lineEnd == end) {
            s.pending.append(p, std::size_t(end - p));
            break;
        }
        s.endLine(QByteArrayView(p, lineEnd - p));
        s.afterCr = *lineEnd == '\r';
        p = lineEnd + 1;
    }
    return !s.file.refused();
}

NamesFile NamesDecoder::finish() {
    State& s = *state_;
    // A file of a BOM alone holds no line at all.
    const bool bomAlone =
        s.line == 1 && s.pending == kBom && s.choice != NamesEncodingChoice::Cp932;
    if (!s.file.refused() && !s.pending.empty() && !bomAlone)
        s.endLine({});
    s.pending.clear();
    return std::move(s.file);
}

NamesFile decodeNames(QByteArrayView bytes, NamesEncodingChoice choice) {
    NamesDecoder decoder(choice);
    decoder.add(bytes);
    return decoder.finish();
}

namespace {

// Closes the descriptor however the read ends.
// Feeds `decoder` from `fd` until the end, a refusal, or `limit` bytes are passed.
// `failed` throws the error for a failed read, `tooLarge` the one for a passed limit.
template <typename Failed, typename TooLarge>
NamesFile readAll(system::NativeHandle handle, NamesDecoder& decoder, std::uint64_t limit,
                  Failed failed, TooLarge tooLarge) {
    static constexpr std::size_t kChunk = std::size_t{1} << 16;
    std::unique_ptr<char[]> chunk(new char[kChunk]);
    std::uint64_t total = 0;
    for (;;) {
        system::SystemError error;
        const std::size_t n = system::readHandle(handle, chunk.get(), kChunk, error);
        if (error)
            failed(error);
        if (n == 0)
            break;
        total += std::uint64_t(n);
        if (total > limit)
            tooLarge();
        if (!decoder.add(QByteArrayView(chunk.get(), n)))
            break;
    }
    return decoder.finish();
}

} // namespace

NamesFile readNamesFile(const std::string& path, NamesEncodingChoice choice) {
    std::uint64_t size = 0;
    const system::File file = picture::openInput(path, size);

    NamesDecoder decoder(choice);
    // A file that grows while it is read is still held to the bound.
    return readAll(
        file.native(), decoder, picture::kMaxInputFileBytes,
        [](const system::SystemError&) {
            throw picture::PictureError(picture::kStreamReadError,
                                        picture::PictureFault::ReadFailed);
        },
        [&] {
            throw picture::PictureError(picture::openErrorText(path, picture::kFileTooLarge),
                                        picture::PictureFault::CannotOpen);
        });
}

NamesFile readNamesStream(system::NativeHandle stream, const std::string& shownName,
                          NamesEncodingChoice choice) {
    NamesDecoder decoder(choice);
    return readAll(
        stream, decoder, UINT64_MAX,
        [&](const system::SystemError& error) {
            throw picture::PictureError(
                picture::openErrorText(shownName, system::reasonText(error)));
        },
        [] {});
}

QString namesRefusalText(const QString& shownPath, const NamesFile& file) {
    if (file.refusal == NamesRefusal::LineTooLong)
        return QStringLiteral("名前リスト %1 の %2 行目は長すぎます（%3 MiB まで）。")
            .arg(shownPath)
            .arg(file.badLine)
            .arg(kLongestNamesLine >> 20);
    return QStringLiteral("名前リスト %1 の %2 行目は %3 ではありません。")
        .arg(shownPath)
        .arg(file.badLine)
        .arg(file.encoding == NamesEncoding::Cp932 ? QStringLiteral("CP932 (Shift_JIS)")
                                                   : QStringLiteral("UTF-8"));
}

QString namesCp932Note(const QString& shownPath) {
    return QStringLiteral(
               "名前リスト %1 は UTF-8 ではないので、CP932 (Shift_JIS) として読みました。")
        .arg(shownPath);
}

} // namespace pelvaro::names
