#include "names/Decoders.h"

#include "system/CodePages.h"

#include <QStringDecoder>
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace pelvaro::names {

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

bool isAscii(QByteArrayView line) {
    return std::all_of(line.begin(), line.end(), [](char c) { return std::uint8_t(c) < 0x80; });
}

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Windows' code page 932 decodes some single bytes otherwise than the CP932
// tables behind Qt (ICU's windows-31j): 0x1A, 0x1C and 0x7F stay themselves
// (ICU turns them round as IBM's code page does), 0x80 is U+0080, 0xA0 is
// U+F8F0 and 0xFD to 0xFF are U+F8F1 to U+F8F3 (ICU refuses those). None is
// ever a trail byte after a lead byte (a lead byte's pair is skipped whole), so
// they are taken out before Qt decodes the rest.
char16_t windowsSingleByte(std::uint8_t byte) {
    switch (byte) {
    case 0x1A:
    case 0x1C:
    case 0x7F:
    case 0x80:
        return char16_t(byte);
    case 0xA0:
        return u'\uF8F0';
    case 0xFD:
        return u'\uF8F1';
    case 0xFE:
        return u'\uF8F2';
    case 0xFF:
        return u'\uF8F3';
    default:
        return 0;
    }
}

bool isCp932Lead(std::uint8_t byte) {
    return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

} // namespace

// Bytes: no CP932 or UTF-8 sequence holds a CR or LF byte, so the lines are split
// on the bytes first and each line is decoded alone, in either encoding. UTF-16
// (after its byte-order mark) is split on its code units instead.
struct NamesDecoder::State {
    State(NamesEncodingChoice c, std::size_t longest) : choice(c), longestLine(longest) {
        if (c == NamesEncodingChoice::Cp932)
            file.encoding = NamesEncoding::Cp932;
    }

    enum class Mode { Undecided, Bytes, Utf16Le, Utf16Be };

    NamesEncodingChoice choice;
    std::size_t longestLine;
    NamesFile file;
    Mode mode = Mode::Undecided;
    std::string head;     // the first bytes, until they tell whether a UTF-16 BOM leads
    std::string pending;  // the current line's bytes so far
    QString pendingText;  // UTF-16: the current line's characters so far
    int halfUnit = -1;    // UTF-16: the first byte of a code unit cut by a piece's end
    bool afterCr = false; // the last byte or unit was a CR: a LF next belongs to it
    std::size_t line = 1; // the current line's number

    // Automatic, bytes: the evidence and what each encoding made of the lines.
    std::size_t utf8Lines = 0;     // lines with a byte above 0x7F that are valid UTF-8
    std::size_t notUtf8Lines = 0;  // lines that are not valid UTF-8
    std::size_t firstNotUtf8 = 0;  // the first of those
    std::size_t firstNotCp932 = 0; // the first line not UTF-8 that CP932 cannot read either
    // Per name: read as UTF-8 and not ASCII, so it is read again should CP932 win.
    std::vector<bool> readAsUtf8;

    // Stateless: a lead byte at the end of a line is an error, not kept for the next.
    QStringDecoder cp932{"windows-31j", QStringConverter::Flag::Stateless};

    void refuse(NamesRefusal why, NamesEncoding encoding, std::size_t at) {
        file.refusal = why;
        file.encoding = encoding;
        file.badLine = at;
        file.fellBackToCp932 = false;
        file.names = {};
        readAsUtf8 = {};
    }

    std::optional<QString> asCp932Part(QByteArrayView bytes) {
        if (bytes.isEmpty())
            return QString();
        // Qt finds the converter in ICU; a Qt built without it (as for Windows)
        // reads CP932 through the system's own table, or not at all.
        if (!cp932.isValid()) {
            std::u16string text;
            if (!system::hasCp932() ||
                !system::decodeCp932(std::string_view(bytes.data(), std::size_t(bytes.size())),
                                     text))
                return std::nullopt;
            return QString::fromStdU16String(text);
        }
        QString text = cp932.decode(bytes);
        if (cp932.hasError()) {
            // Qt keeps the error through resetState(): a new decoder for the next line.
            cp932 = QStringDecoder("windows-31j", QStringConverter::Flag::Stateless);
            return std::nullopt;
        }
        return text;
    }

    std::optional<QString> asCp932(QByteArrayView bytes) {
        QString text;
        qsizetype start = 0;
        qsizetype i = 0;
        while (i < bytes.size()) {
            const auto byte = std::uint8_t(bytes[i]);
            const char16_t single = windowsSingleByte(byte);
            if (single == 0) {
                i += isCp932Lead(byte) ? 2 : 1;
                continue;
            }
            const std::optional<QString> part = asCp932Part(bytes.sliced(start, i - start));
            if (!part)
                return std::nullopt;
            text += *part;
            text += QChar(single);
            start = ++i;
        }
        const std::optional<QString> part = asCp932Part(bytes.sliced(start));
        if (!part)
            return std::nullopt;
        text += *part;
        return text;
    }

    void append(QString text) { file.names.append(qsizetype(line), std::move(text)); }

    // One non-empty line's bytes.
    void take(QByteArrayView bytes) {
        if (line == 1 && choice != NamesEncodingChoice::Cp932 &&
            std::string_view(bytes.data(), std::size_t(bytes.size())).starts_with(kBom)) {
            bytes = bytes.sliced(qsizetype(kBom.size()));
            if (choice == NamesEncodingChoice::Automatic)
                choice = NamesEncodingChoice::Utf8;
        }
        if (bytes.isEmpty())
            return;
        switch (choice) {
        case NamesEncodingChoice::Utf8:
            if (!isUtf8(bytes))
                return refuse(NamesRefusal::NotInEncoding, NamesEncoding::Utf8, line);
            return append(QString::fromUtf8(bytes));
        case NamesEncodingChoice::Cp932:
            if (std::optional<QString> text = asCp932(bytes))
                return append(std::move(*text));
            return refuse(NamesRefusal::NotInEncoding, NamesEncoding::Cp932, line);
        case NamesEncodingChoice::Automatic:
            return takeEither(bytes);
        }
    }

    // Automatic: a UTF-8 line is kept as UTF-8, any other as CP932, and the
    // counts decide at the end which of the two the file is.
    void takeEither(QByteArrayView bytes) {
        if (isUtf8(bytes)) {
            const bool ascii = isAscii(bytes);
            if (!ascii)
                ++utf8Lines;
            if (firstNotCp932 == 0) {
                append(QString::fromUtf8(bytes));
                readAsUtf8.push_back(!ascii);
            }
            return;
        }
        ++notUtf8Lines;
        if (firstNotUtf8 == 0)
            firstNotUtf8 = line;
        if (firstNotCp932 != 0)
            return; // refused whichever way the counts go: nothing more to keep
        if (std::optional<QString> text = asCp932(bytes)) {
            append(std::move(*text));
            readAsUtf8.push_back(false);
            return;
        }
        firstNotCp932 = line;
        file.names = {};
        readAsUtf8 = {};
    }

    // Automatic, at the end: UTF-8 unless fewer lines are valid UTF-8 than are not.
    void decide() {
        if (notUtf8Lines == 0)
            return;
        if (utf8Lines >= notUtf8Lines)
            return refuse(NamesRefusal::StrayBytes, NamesEncoding::Utf8, firstNotUtf8);
        // The UTF-8 lines' bytes come back exactly from their text.
        for (qsizetype i = 0; i < file.names.size() && firstNotCp932 == 0; ++i) {
            if (!readAsUtf8[std::size_t(i)])
                continue;
            ListedName& name = file.names[i];
            std::optional<QString> text = asCp932(name.text.toUtf8());
            if (!text)
                firstNotCp932 = std::size_t(name.line);
            else
                name.text = std::move(*text);
        }
        if (firstNotCp932 != 0) {
            const std::size_t notCp932 = firstNotCp932;
            refuse(NamesRefusal::NeitherEncoding, NamesEncoding::Utf8, firstNotUtf8);
            file.badCp932Line = notCp932;
            return;
        }
        readAsUtf8 = {};
        file.encoding = NamesEncoding::Cp932;
        file.fellBackToCp932 = true;
    }

    void endLine(QByteArrayView rest) {
        if (pending.empty()) {
            if (!rest.isEmpty())
                take(rest);
        } else {
            pending.append(rest.data(), std::size_t(rest.size()));
            take(QByteArrayView(pending.data(), qsizetype(pending.size())));
            pending.clear();
        }
        ++line;
    }

    bool tooLong(std::size_t held, std::size_t adding) {
        if (held + adding <= longestLine)
            return false;
        refuse(NamesRefusal::LineTooLong, file.encoding, line);
        std::string().swap(pending);
        pendingText = QString();
        return true;
    }

    void addBytes(const char* p, const char* const end) {
        while (p < end && !file.refused()) {
            if (afterCr) {
                afterCr = false;
                if (*p == '\n') {
                    ++p;
                    continue;
                }
            }
            const char* lineEnd =
                std::find_if(p, end, [](char c) { return c == '\n' || c == '\r'; });
            if (tooLong(pending.size(), std::size_t(lineEnd - p)))
                break;
            if (lineEnd == end) {
                pending.append(p, std::size_t(end - p));
                break;
            }
            endLine(QByteArrayView(p, lineEnd - p));
            afterCr = *lineEnd == '\r';
            p = lineEnd + 1;
        }
    }

    // UTF-16: a line is refused for half a surrogate pair.
    void endUtf16Line() {
        for (qsizetype i = 0; i < pendingText.size(); ++i) {
            const QChar c = pendingText[i];
            if (c.isHighSurrogate() && i + 1 < pendingText.size() &&
                pendingText[i + 1].isLowSurrogate()) {
                ++i;
            } else if (c.isSurrogate()) {
                return refuse(NamesRefusal::UnpairedSurrogate, NamesEncoding::Utf16, line);
            }
        }
        append(std::exchange(pendingText, QString()));
        ++line;
    }

    void addUnit(char16_t unit) {
        if (afterCr) {
            afterCr = false;
            if (unit == u'\n')
                return;
        }
        if (unit == u'\n' || unit == u'\r') {
            endUtf16Line();
            afterCr = unit == u'\r';
            return;
        }
        if (!tooLong(std::size_t(pendingText.size()) * 2, 2))
            pendingText.append(QChar(unit));
    }

    void addUtf16(const char* p, const char* const end) {
        const bool little = mode == Mode::Utf16Le;
        const auto unitOf = [little](std::uint8_t first, std::uint8_t second) {
            return char16_t(little ? first | second << 8 : first << 8 | second);
        };
        if (halfUnit >= 0 && p < end) {
            addUnit(unitOf(std::uint8_t(halfUnit), std::uint8_t(*p++)));
            halfUnit = -1;
        }
        for (; end - p >= 2 && !file.refused(); p += 2)
            addUnit(unitOf(std::uint8_t(p[0]), std::uint8_t(p[1])));
        if (p < end && !file.refused())
            halfUnit = std::uint8_t(*p);
    }

    // Once two bytes are in, or at the end: whether they are a UTF-16 BOM.
    void decideMode() {
        const bool automatic = choice == NamesEncodingChoice::Automatic;
        if (automatic && head == "\xFF\xFE")
            mode = Mode::Utf16Le;
        else if (automatic && head == "\xFE\xFF")
            mode = Mode::Utf16Be;
        else
            mode = Mode::Bytes;
        if (mode != Mode::Bytes)
            file.encoding = NamesEncoding::Utf16;
        else
            addBytes(head.data(), head.data() + head.size());
        head.clear();
    }

    void add(const char* p, const char* const end) {
        if (mode == Mode::Undecided) {
            const std::size_t taken = std::min(std::size_t(end - p), 2 - head.size());
            head.append(p, taken);
            p += taken;
            if (head.size() < 2)
                return;
            decideMode();
        }
        if (mode == Mode::Bytes)
            addBytes(p, end);
        else
            addUtf16(p, end);
    }

    void finish() {
        if (mode == Mode::Undecided)
            decideMode();
        if (file.refused())
            return;
        if (mode != Mode::Bytes) {
            if (halfUnit >= 0)
                return refuse(NamesRefusal::OddByteCount, NamesEncoding::Utf16, line);
            if (!pendingText.isEmpty())
                endUtf16Line();
            return;
        }
        if (!pending.empty())
            endLine({});
        pending.clear();
        if (!file.refused() && choice == NamesEncodingChoice::Automatic)
            decide();
    }
};

NamesDecoder::NamesDecoder(NamesEncodingChoice choice, std::size_t longestLine)
    : state_(std::make_unique<State>(choice, longestLine)) {}

NamesDecoder::~NamesDecoder() = default;

bool NamesDecoder::add(QByteArrayView bytes) {
    State& s = *state_;
    if (!s.file.refused())
        s.add(bytes.data(), bytes.data() + bytes.size());
    return !s.file.refused();
}

NamesFile NamesDecoder::finish() {
    State& s = *state_;
    s.finish();
    return std::move(s.file);
}

NamesFile decodeNames(QByteArrayView bytes, NamesEncodingChoice choice) {
    NamesDecoder decoder(choice);
    decoder.add(bytes);
    return decoder.finish();
}

} // namespace pelvaro::names
