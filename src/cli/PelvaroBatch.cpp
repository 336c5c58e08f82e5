// pelvaro-batch: the window's generation without a window.
#include "generate/Batch.h"
#include "generate/Messages.h"
#include "generate/Names.h"
#include "picture/Load.h"
#include "picture/PictureError.h"

#include <QGuiApplication>
#include <QThread>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

using namespace pelvaro;

namespace {

const char* const kUsage =
    "usage: pelvaro-batch --image FILE --names FILE|- --out DIR [--format bmp|jpeg|png]\n"
    "                     [--font FAMILY] [--height PIXELS] [--bold] [--italic] [--underline]\n"
    "                     [--strikeout] [--color RRGGBB] [--jobs N]\n";

struct Options {
    std::string image, names, out;
    generate::OutputFormat format = generate::OutputFormat::Bmp;
    stamp::TextFont font;
    int jobs = 0;
};

std::optional<int> parseCount(const std::string& text, int low, int high) {
    if (text.empty() || text.size() > 9 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const int value = std::stoi(text);
    if (value < low || value > high)
        return std::nullopt;
    return value;
}

std::optional<picture::Rgb> parseColor(const std::string& text) {
    if (text.size() != 6 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return std::nullopt;
    const unsigned long value = std::stoul(text, nullptr, 16);
    return picture::Rgb{std::uint8_t(value >> 16), std::uint8_t(value >> 8), std::uint8_t(value)};
}

// Fills `options` from the arguments; false on wrong usage.
bool parseArguments(int argc, char** argv, Options& options) {
    options.font.color = {0, 0, 0};
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        auto value = [&](std::string& target) {
            if (i + 1 >= argc)
                return false;
            target = argv[++i];
            return true;
        };
        std::string text;
        if (flag == "--image") {
            if (!value(options.image))
                return false;
        } else if (flag == "--names") {
            if (!value(options.names))
                return false;
        } else if (flag == "--out") {
            if (!value(options.out))
                return false;
        } else if (flag == "--format") {
            if (!value(text))
                return false;
            if (text == "bmp")
                options.format = generate::OutputFormat::Bmp;
            else if (text == "jpeg" || text == "jpg")
                options.format = generate::OutputFormat::Jpeg;
            else if (text == "png")
                options.format = generate::OutputFormat::Png;
            else
                return false;
        } else if (flag == "--font") {
            if (!value(text) || text.empty())
                return false;
            options.font.family = QString::fromLocal8Bit(text.c_str());
        } else if (flag == "--height") {
            if (!value(text))
                return false;
            const auto height = parseCount(text, 1, 10000);
            if (!height)
                return false;
            options.font.pixelHeight = *height;
        } else if (flag == "--color") {
            if (!value(text))
                return false;
            const auto color = parseColor(text);
            if (!color)
                return false;
            options.font.color = *color;
        } else if (flag == "--jobs") {
            if (!value(text))
                return false;
            const auto jobs = parseCount(text, 1, 256);
            if (!jobs)
                return false;
            options.jobs = *jobs;
        } else if (flag == "--bold") {
            options.font.bold = true;
        } else if (flag == "--italic") {
            options.font.italic = true;
        } else if (flag == "--underline") {
            options.font.underline = true;
        } else if (flag == "--strikeout") {
            options.font.strikeOut = true;
        } else {
            return false;
        }
    }
    return !options.image.empty() && !options.names.empty() && !options.out.empty();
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

void printLine(std::FILE* stream, const QString& text) {
    std::fprintf(stream, "%s\n", text.toUtf8().constData());
}

int run(const Options& options) {
    const picture::Bitmap base = picture::loadPicture(options.image);

    const std::vector<std::uint8_t> bytes = readNamesBytes(options.names);
    const std::size_t bom =
        bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF ? 3 : 0;
    if (const std::size_t line = firstInvalidLine(bytes, bom)) {
        printLine(stderr, QStringLiteral("名前リスト %1 の %2 行目は UTF-8 ではありません。")
                              .arg(QString::fromLocal8Bit(options.names.c_str()))
                              .arg(line));
        return 1;
    }

    generate::BatchRequest request;
    request.outFolder = QString::fromLocal8Bit(options.out.c_str());
    request.imageLoaded = true;
    request.base = &base;
    request.names = generate::splitNames(QString::fromUtf8(
        reinterpret_cast<const char*>(bytes.data() + bom), qsizetype(bytes.size() - bom)));
    request.format = options.format;
    request.font = options.font;
    request.jobs = options.jobs > 0 ? options.jobs : std::max(1, QThread::idealThreadCount());

    const bool showProgress = ::isatty(STDERR_FILENO) == 1;
    const auto progress = [showProgress](qsizetype written, qsizetype total) {
        if (showProgress)
            std::fprintf(stderr, "\r%lld / %lld", static_cast<long long>(written),
                         static_cast<long long>(total));
        return true;
    };
    const generate::BatchOutcome outcome = generate::runBatch(request, progress);
    if (showProgress)
        std::fputs("\n", stderr);
    switch (outcome) {
    case generate::BatchOutcome::FolderNotFound:
        printLine(stderr, generate::kFolderNotFound);
        return 1;
    case generate::BatchOutcome::NoPicture:
        printLine(stderr, generate::kNoPicture);
        return 1;
    case generate::BatchOutcome::Cancelled:
        return 1;
    case generate::BatchOutcome::Done:
        break;
    }
    printLine(stdout, generate::kDone);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parseArguments(argc, argv, options)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    std::signal(SIGXFSZ, SIG_IGN);
    qInstallMessageHandler(dropQtNotices);
    // Fonts need a GUI application object, not a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Our arguments are not Qt's: give Qt only the program name.
    int qtArgc = 1;
    QGuiApplication application(qtArgc, argv);
    try {
        return run(options);
    } catch (const std::exception& error) {
        printLine(stderr, generate::errorBoxText(QString::fromUtf8(error.what())));
        return 1;
    }
}
