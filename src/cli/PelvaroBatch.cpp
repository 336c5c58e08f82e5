// pelvaro-batch: the window's generation without a window.
#include "generate/Batch.h"
#include "generate/Messages.h"
#include "generate/Names.h"
#include "generate/Process.h"
#include "picture/Load.h"
#include "picture/PictureError.h"

#include <QGuiApplication>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

using namespace pelvaro;

namespace {

#ifndef PELVARO_VERSION
#define PELVARO_VERSION "unknown"
#endif

struct Options {
    std::optional<std::string> image, names, out;
    generate::OutputFormat format = generate::OutputFormat::Bmp;
    stamp::TextFont font;
    int jobs = 0; // 0: one per processor
    bool help = false, version = false;
};

// A wrong argument: what is wrong, for the message before the usage.
struct UsageError {
    std::string text;
};

// Reads a whole number in low..high.
int parseCount(const std::string& flag, const std::string& text, int low, int high) {
    const std::string range = std::to_string(low) + ".." + std::to_string(high);
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        throw UsageError{flag + ": " + (text.empty() ? "an empty value" : text) +
                         " is not a whole number in " + range};
    const std::size_t digits = text.find_first_not_of('0');
    if (digits != std::string::npos && (text.size() - digits > 9 || std::stoi(text) > high))
        throw UsageError{flag + ": " + text + " is not in " + range};
    const int value = digits == std::string::npos ? 0 : std::stoi(text);
    if (value < low)
        throw UsageError{flag + ": " + text + " is not in " + range};
    return value;
}

std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// One row per option: the usage and the parser both come from this table.
struct OptionRow {
    const char* flag;
    const char* value; // the value's name in the usage; null for a flag alone
    const char* help;
    std::function<void(Options&, const std::string& value)> apply;
};

const std::vector<OptionRow>& optionTable() {
    static const std::vector<OptionRow> rows = {
        {"--image", "FILE", "the base picture (.bmp, .jpg, .jpeg or .png); required",
         [](Options& o, const std::string& v) { o.image = v; }},
        {"--names", "FILE|-", "the names, one a line in UTF-8 (- for standard input); required",
         [](Options& o, const std::string& v) { o.names = v; }},
        {"--out", "DIR", "the output folder, which must exist; required",
         [](Options& o, const std::string& v) { o.out = v; }},
        {"--format", "bmp|jpeg|jpg|png", "the output format, any case (default bmp)",
         [](Options& o, const std::string& v) {
             const std::string format = lowered(v);
             if (format == "bmp")
                 o.format = generate::OutputFormat::Bmp;
             else if (format == "jpeg" || format == "jpg")
                 o.format = generate::OutputFormat::Jpeg;
             else if (format == "png")
                 o.format = generate::OutputFormat::Png;
             else
                 throw UsageError{"--format: " + v + " is not bmp, jpeg, jpg or png"};
         }},
        {"--font", "FAMILY", "the font family (default Tahoma)",
         [](Options& o, const std::string& v) {
             if (v.empty())
                 throw UsageError{"--font: the family is empty"};
             o.font.family = QString::fromLocal8Bit(v.c_str());
         }},
        {"--height", "PIXELS", "the character height in pixels, 1..10000 (default 13)",
         [](Options& o, const std::string& v) {
             o.font.pixelHeight = parseCount("--height", v, 1, 10000);
         }},
        {"--bold", nullptr, "bold text",
         [](Options& o, const std::string&) { o.font.bold = true; }},
        {"--italic", nullptr, "italic text",
         [](Options& o, const std::string&) { o.font.italic = true; }},
        {"--underline", nullptr, "underlined text",
         [](Options& o, const std::string&) { o.font.underline = true; }},
        {"--strikeout", nullptr, "struck-out text",
         [](Options& o, const std::string&) { o.font.strikeOut = true; }},
        {"--color", "RRGGBB", "the text colour, 6 hexadecimal digits (default 000000)",
         [](Options& o, const std::string& v) {
             if (v.size() != 6 ||
                 v.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
                 throw UsageError{"--color: " + v + " is not 6 hexadecimal digits"};
             const unsigned long c = std::stoul(v, nullptr, 16);
             o.font.color = {std::uint8_t(c >> 16), std::uint8_t(c >> 8), std::uint8_t(c)};
         }},
        {"--jobs", "N", "names prepared at once, 1..256 (default: one per processor)",
         [](Options& o, const std::string& v) { o.jobs = parseCount("--jobs", v, 1, 256); }},
        {"--help", nullptr, "print this help and exit (also -h)",
         [](Options& o, const std::string&) { o.help = true; }},
        {"--version", nullptr, "print the version and exit",
         [](Options& o, const std::string&) { o.version = true; }},
    };
    return rows;
}

std::string usage() {
    std::string text = "usage: pelvaro-batch --image FILE --names FILE|- --out DIR [options]\n"
                       "\n"
                       "Writes <DIR>/<name>.<ext> for every non-empty line of the names list: the\n"
                       "picture with the name drawn at (10, 10).\n"
                       "\n"
                       "options:\n";
    for (const OptionRow& row : optionTable()) {
        std::string left = std::string("  ") + row.flag;
        if (row.value)
            left += std::string(" ") + row.value;
        left.resize(std::max<std::size_t>(left.size() + 2, 30), ' ');
        text += left + row.help + "\n";
    }
    text += "\n"
            "exit status: 0 all files written; 1 a failure, told on standard error;\n"
            "             2 wrong usage\n";
    return text;
}

Options parseArguments(int argc, char** argv) {
    Options options;
    options.font.color = {0, 0, 0};
    for (int i = 1; i < argc; ++i) {
        std::string flag = argv[i];
        if (flag == "-h")
            flag = "--help";
        const auto row = std::find_if(optionTable().begin(), optionTable().end(),
                                      [&](const OptionRow& r) { return flag == r.flag; });
        if (row == optionTable().end())
            throw UsageError{flag + ": unknown option"};
        std::string value;
        if (row->value) {
            if (i + 1 >= argc)
                throw UsageError{flag + ": the value " + row->value + " is missing"};
            value = argv[++i];
        }
        row->apply(options, value);
    }
    if (options.help || options.version)
        return options;
    for (const auto& [given, flag] :
         {std::pair{&options.image, "--image"}, std::pair{&options.names, "--names"},
          std::pair{&options.out, "--out"}})
        if (!*given)
            throw UsageError{std::string(flag) + " is required"};
    return options;
}

std::vector<std::uint8_t> readNamesBytes(const std::string& source) {
    if (source != "-")
        return picture::readWholeFile(source);
    std::vector<std::uint8_t> bytes;
    std::uint8_t chunk[1 << 16];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw picture::PictureError(picture::openErrorText("-", std::strerror(errno)));
        if (n == 0)
            return bytes;
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
}

// Length of the valid UTF-8 sequence at `p`, or 0 when it is not one.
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

// The 1-based line of the first byte that is not UTF-8, or 0 when all is valid.
std::size_t firstInvalidLine(const std::vector<std::uint8_t>& bytes, std::size_t start) {
    std::size_t line = 1;
    const std::uint8_t* end = bytes.data() + bytes.size();
    for (const std::uint8_t* p = bytes.data() + start; p < end;) {
        if (*p == '\n' || (*p == '\r' && !(p + 1 < end && p[1] == '\n')))
            ++line;
        const std::size_t length = utf8SequenceLength(p, end);
        if (length == 0)
            return line;
        p += length;
    }
    return 0;
}

// Qt's own chatter (font and runtime-folder notices) would mix with our messages.
void dropQtNotices(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtCriticalMsg || type == QtFatalMsg)
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

// The count on a terminal, on one line that is ended before anything else is printed.
class ProgressLine {
public:
    ProgressLine() : shown_(::isatty(STDERR_FILENO) == 1) {}

    bool update(generate::BatchStage stage, qsizetype written, qsizetype total) {
        if (!shown_ || stage != generate::BatchStage::Writing)
            return true;
        std::fprintf(stderr, "\r%lld / %lld", static_cast<long long>(written),
                     static_cast<long long>(total));
        std::fflush(stderr);
        open_ = true;
        return true;
    }

    void end() {
        if (open_)
            std::fputs("\n", stderr);
        open_ = false;
    }

private:
    bool shown_;
    bool open_ = false;
};

void printLine(std::FILE* stream, const QString& text) {
    std::fprintf(stream, "%s\n", text.toUtf8().constData());
}

int run(const Options& options, ProgressLine& progressLine) {
    const picture::Bitmap base = picture::loadPicture(*options.image);

    const std::vector<std::uint8_t> bytes = readNamesBytes(*options.names);
    const std::size_t bom =
        bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF ? 3 : 0;
    if (const std::size_t line = firstInvalidLine(bytes, bom)) {
        printLine(stderr, QStringLiteral("名前リスト %1 の %2 行目は UTF-8 ではありません。")
                              .arg(QString::fromLocal8Bit(options.names->c_str()))
                              .arg(line));
        return 1;
    }

    generate::BatchRequest request;
    request.outFolder = QString::fromLocal8Bit(options.out->c_str());
    request.base = &base;
    request.names = generate::splitNames(QString::fromUtf8(
        reinterpret_cast<const char*>(bytes.data() + bom), qsizetype(bytes.size() - bom)));
    request.format = options.format;
    request.font = options.font;
    request.jobs = options.jobs > 0 ? options.jobs : generate::defaultJobs();

    const auto prepared = generate::prepareBatch(request);
    generate::BatchOutcome outcome;
    if (const auto* checked = std::get_if<generate::BatchOutcome>(&prepared))
        outcome = *checked;
    else
        outcome = std::get<generate::PreparedBatch>(prepared).run(
            [&](generate::BatchStage stage, qsizetype written, qsizetype total) {
                return progressLine.update(stage, written, total);
            });
    progressLine.end();
    const QString message = generate::outcomeMessage(outcome);
    if (outcome != generate::BatchOutcome::Done) {
        if (!message.isEmpty())
            printLine(stderr, message);
        return 1;
    }
    printLine(stdout, message);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    try {
        options = parseArguments(argc, argv);
    } catch (const UsageError& error) {
        std::fprintf(stderr, "pelvaro-batch: %s\n\n%s", error.text.c_str(), usage().c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(usage().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::puts("pelvaro-batch " PELVARO_VERSION);
        return 0;
    }

    generate::applyProcessSettings();
    qInstallMessageHandler(dropQtNotices);
    // Fonts need a GUI application object, not a display: this tool shows no
    // window, so a desktop platform without its display must not stop it.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    ProgressLine progressLine;
    try {
        // Our arguments are not Qt's: give Qt only the program name.
        int qtArgc = 1;
        QGuiApplication application(qtArgc, argv);
        return run(options, progressLine);
    } catch (const std::exception& error) {
        progressLine.end();
        printLine(stderr, generate::errorMessage(error));
        return 1;
    }
}
