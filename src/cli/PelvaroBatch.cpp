// pelvaro-batch: the window's generation without a window.
#include "batch/Batch.h"
#include "batch/Manifest.h"
#include "batch/Messages.h"
#include "batch/OutputPath.h"
#include "batch/ProcessSettings.h"
#include "batch/Subfolders.h"
#include "names/Names.h"
#include "names/NamesCheck.h"
#include "names/Shard.h"
#include "picture/Load.h"
#include "picture/PictureError.h"
#include "save/TemporaryFiles.h"
#include "stamp/TextFont.h"
#include "system/Ascii.h"
#include "system/Files.h"
#include "system/Paths.h"

#include <QGuiApplication>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <vector>

using namespace pelvaro;

namespace {

#ifndef PELVARO_VERSION
#define PELVARO_VERSION "unknown"
#endif

struct Options {
    std::optional<std::string> image, names, out;
    names::NamesEncodingChoice namesEncoding = names::NamesEncodingChoice::Automatic;
    encode::OutputFormat format = encode::OutputFormat::Bmp;
    stamp::TextFont font;
    int jobs = 0; // 0: one per processor
    bool check = false;
    std::optional<std::string> manifest;
    std::optional<names::Shard> shard;
    bool shareBlocks = true;
    bool help = false, version = false;
};

// Warnings before a run: more lines than this are only counted.
constexpr std::size_t kMostWarnings = 50;

// The tool's own texts (the usage and its option rows are in English).
const QString kWarning = QStringLiteral("警告: ");
const QString kMoreWarnings = QStringLiteral("… ほか %1 行");
const QString kPictureEndsEarly =
    QStringLiteral("画像 %1 は途中で終わっています。残りは灰色になります。");
const QString kCannotWriteOutput = QStringLiteral("標準出力に書き込めません。 %1 ");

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

// `words` joined by `between` and, before the last, by `last`.
std::string joined(const std::vector<std::string_view>& words, const char* between,
                   const char* last) {
    std::string text;
    for (std::size_t i = 0; i < words.size(); ++i)
        text += (i == 0 ? "" : i + 1 == words.size() ? last : between) + std::string(words[i]);
    return text;
}

// The words --format takes, from the formats' own table.
std::string formatWords(const char* between, const char* last) {
    std::vector<std::string_view> words;
    for (const encode::FormatRow& row : encode::formatTable())
        words.insert(words.end(), row.words.begin(), row.words.end());
    return joined(words, between, last);
}

// The extensions --image is read by, from the formats' own table.
std::string pictureExtensions() {
    std::vector<std::string_view> extensions;
    for (const picture::PictureFormatRow& row : picture::pictureFormats())
        extensions.insert(extensions.end(), row.readExtensions.begin(), row.readExtensions.end());
    return joined(extensions, ", ", " or ");
}

// One row per option: the usage and the parser both come from this table.
struct OptionRow {
    const char* flag;
    std::string value; // the value's name in the usage; empty for a flag alone
    std::string help;  // "\n" starts a line of its own, under the first
    std::function<void(Options&, const std::string& value)> apply;
};

const std::vector<OptionRow>& optionTable() {
    static const std::vector<OptionRow> rows = {
        {"--image", "FILE", "the base picture (" + pictureExtensions() + "); required",
         [](Options& o, const std::string& v) { o.image = v; }},
        {"--names", "FILE|-",
         "the names, one a line in UTF-8, UTF-16 or CP932 (- for standard\n"
         "input); required",
         [](Options& o, const std::string& v) { o.names = v; }},
        {"--names-encoding", "utf-8|cp932",
         "how the names are read (default: UTF-16 after its byte-order\n"
         "mark, else UTF-8, or CP932 with a warning when fewer lines\n"
         "are UTF-8 than not and CP932 reads them all)",
         [](Options& o, const std::string& v) {
             const std::string encoding = system::asciiLowered(v);
             if (encoding == "utf-8")
                 o.namesEncoding = names::NamesEncodingChoice::Utf8;
             else if (encoding == "cp932")
                 o.namesEncoding = names::NamesEncodingChoice::Cp932;
             else
                 throw UsageError{"--names-encoding: " + v + " is not utf-8 or cp932"};
         }},
        {"--out", "DIR", "the output folder, which must exist; required",
         [](Options& o, const std::string& v) { o.out = v; }},
        {"--format", formatWords("|", "|"),
         "the output format, any case (default " +
             std::string(encode::formatTable().front().words.front()) + ")",
         [](Options& o, const std::string& v) {
             const encode::FormatRow* row = encode::formatForWord(v);
             if (!row)
                 throw UsageError{"--format: " + v + " is not " + formatWords(", ", " or ")};
             o.format = row->format;
         }},
        {"--font", "FAMILY", "the font family (default Tahoma)",
         [](Options& o, const std::string& v) {
             if (v.empty())
                 throw UsageError{"--font: the family is empty"};
             o.font.family = QString::fromLocal8Bit(v.c_str());
         }},
        {"--height", "PIXELS", "the character height in pixels, 1..10000 (default 13)",
         [](Options& o, const std::string& v) {
             o.font.pixelHeight = parseCount("--height", v, 1, stamp::kLargestPixelHeight);
         }},
        {"--bold", "", "bold text", [](Options& o, const std::string&) { o.font.bold = true; }},
        {"--italic", "", "italic text",
         [](Options& o, const std::string&) { o.font.italic = true; }},
        {"--underline", "", "underlined text",
         [](Options& o, const std::string&) { o.font.underline = true; }},
        {"--strikeout", "", "struck-out text",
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
        {"--check", "",
         "look over the names and print what may be wrong with them, writing\n"
         "nothing; needs only --names (--image and --out are not read)",
         [](Options& o, const std::string&) { o.check = true; }},
        {"--manifest", "FILE",
         "when the run ends, write a CSV of the files written:\n"
         "line,name,path,bytes,sha256",
         [](Options& o, const std::string& v) {
             if (v.empty())
                 throw UsageError{"--manifest: the file name is empty"};
             o.manifest = v;
         }},
        {"--shard", "K/N",
         "only the non-empty names whose index among them is K modulo N,\n"
         "0 <= K < N <= " +
             std::to_string(names::kMaxShardCount),
         [](Options& o, const std::string& v) {
             const names::ShardParse parsed = names::parseShard(v);
             if (!parsed.shard)
                 throw UsageError{parsed.error};
             o.shard = parsed.shard;
         }},
        {"--no-clone", "",
         "write every file in full instead of cloning its unchanged blocks from\n"
         "a per-run template on file systems that can share blocks (XFS,\n"
         "btrfs); for benchmarks",
         [](Options& o, const std::string&) { o.shareBlocks = false; }},
        {"--help", "", "print this help and exit (also -h)",
         [](Options& o, const std::string&) { o.help = true; }},
        {"--version", "", "print the version and exit",
         [](Options& o, const std::string&) { o.version = true; }},
    };
    return rows;
}

std::string usage() {
    constexpr std::size_t kHelpColumn = 32;
    std::string text = "usage: pelvaro-batch --image FILE --names FILE|- --out DIR [options]\n"
                       "       pelvaro-batch --check --names FILE|- [options]\n"
                       "\n"
                       "Writes <DIR>/<name>.<ext> for every non-empty line of the names list: the\n"
                       "picture with the name drawn at (10, 10). What --check would find is told\n"
                       "on standard error first, as warnings (at most " +
                       std::to_string(kMostWarnings) +
                       " lines).\n"
                       "\n"
                       "options:\n";
    for (const OptionRow& row : optionTable()) {
        std::string left = std::string("  ") + row.flag;
        if (!row.value.empty())
            left += " " + row.value;
        left.resize(std::max(left.size() + 2, kHelpColumn), ' ');
        std::string help = row.help;
        for (std::size_t at = help.find('\n'); at != std::string::npos;
             at = help.find('\n', at + 1 + kHelpColumn))
            help.insert(at + 1, kHelpColumn, ' ');
        text += left + help + "\n";
    }
    text += "\n"
            "exit status: 0 all files written, or --check found nothing;\n"
            "             1 a failure, told on standard error; 2 wrong usage;\n"
            "             3 --check found something\n";
    return text;
}

Options parseArguments(int argc, char** argv) {
    Options options;
    options.font.color = {0, 0, 0};
    // Every option once: a second value would silently win over the first, and
    // a flag given twice is the same slip.
    std::vector<const OptionRow*> seen;
    for (int i = 1; i < argc; ++i) {
        std::string flag = argv[i];
        if (flag == "-h")
            flag = "--help";
        const auto row = std::find_if(optionTable().begin(), optionTable().end(),
                                      [&](const OptionRow& r) { return flag == r.flag; });
        if (row == optionTable().end())
            throw UsageError{flag + ": unknown option"};
        if (std::find(seen.begin(), seen.end(), &*row) != seen.end())
            throw UsageError{flag + ": given more than once"};
        seen.push_back(&*row);
        std::string value;
        if (!row->value.empty()) {
            if (i + 1 >= argc)
                throw UsageError{flag + ": the value " + row->value + " is missing"};
            value = argv[++i];
        }
        row->apply(options, value);
    }
    if (options.help || options.version)
        return options;
    // A check reads only the names: the picture and the folder may be left out.
    for (const auto& [given, flag] :
         {std::pair{&options.image, "--image"}, std::pair{&options.names, "--names"},
          std::pair{&options.out, "--out"}})
        if (!*given && !(options.check && flag != std::string("--names")))
            throw UsageError{std::string(flag) + " is required"};
    if (options.check && options.manifest)
        throw UsageError{"--manifest: --check writes nothing"};
    return options;
}

// Qt's own chatter (font and runtime-folder notices) would mix with our messages.
void dropQtNotices(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtCriticalMsg || type == QtFatalMsg)
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

// The count on a terminal, on one line that is ended before anything else is printed.
class ProgressLine {
public:
    ProgressLine() : shown_(system::isTerminal(system::Stream::Error)) {}

    bool update(batch::BatchStage stage, qsizetype written, qsizetype total) {
        if (!shown_ || stage != batch::BatchStage::Writing)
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

// Every line we print goes through here, so no name or path reaches the
// terminal with its control characters.
void printLine(std::FILE* stream, const QString& text) {
    std::fprintf(stream, "%s\n", names::shownMessage(text).toUtf8().constData());
}

// The names list, or nullopt once told on standard error why it is refused.
// A file read as CP932 because it is not UTF-8 says so first.
std::optional<names::NamesList> readNames(const std::string& source,
                                          names::NamesEncodingChoice encoding) {
    names::NamesFile file =
        source == "-"
            ? names::readNamesStream(system::streamHandle(system::Stream::Input), source, encoding)
            : names::readNamesFile(source, encoding);
    const QString shown = QString::fromLocal8Bit(source.c_str());
    if (file.refused()) {
        printLine(stderr, names::namesRefusalText(shown, file));
        return std::nullopt;
    }
    if (file.fellBackToCp932)
        printLine(stderr, kWarning + names::namesCp932Note(shown));
    return std::move(file.names);
}

// The findings on this run's lines: with --shard, the whole list is
// checked (a duplicate may be in another shard) but only this shard's lines are
// told, those it leaves to a later line of their file included, so the shards
// together tell each finding once. With `fileFacts`, the run's folder says
// which names write one file.
names::NamesReport namesReport(const Options& options, const names::NamesList& names,
                               const names::FileFactsFn& fileFacts = {}) {
    const stamp::TextFont& font = options.font;
    names::NamesReport report = names::checkNames(
        names, encode::extensionFor(options.format),
        [&](const QString& name) { return stamp::missingCharacters(font, name); }, fileFacts);
    if (options.shard) {
        // Both in line order: one walk pairs each finding with its name.
        const names::NamesList kept = names::shardShare(names, *options.shard);
        auto next = kept.begin();
        std::erase_if(report.lines, [&](const names::LineFindings& line) {
            while (next != kept.end() && next->line < line.line)
                ++next;
            return next == kept.end() || next->line != line.line;
        });
    }
    return report;
}

// A report line that stays readable: a long name is shortened as long paths
// are in messages.
QString shownReportLine(names::LineFindings line) {
    line.name = names::shortenedText(line.name);
    return names::reportLineText(line);
}

// Whether descriptor 0 was closed when we started (it is /dev/null now).
bool standardInputWasClosed = false;

// "--names -" with no standard input is a file that cannot be opened, not an
// empty list.
void refuseClosedInput(const Options& options) {
    if (*options.names == "-" && standardInputWasClosed)
        throw names::namesOpenError("-", std::strerror(EBADF));
}

// --check: the report on standard output; 0 when it is empty, 3 when not.
int checkList(const Options& options) {
    refuseClosedInput(options);
    const std::optional<names::NamesList> names = readNames(*options.names, options.namesEncoding);
    if (!names)
        return 1;
    const names::NamesReport report = namesReport(options, *names);
    for (const names::LineFindings& line : report.lines)
        printLine(stdout, shownReportLine(line));
    return report.empty() ? 0 : 3;
}

// The same findings before a run, as warnings that change nothing else.
void warnAboutNames(const names::NamesReport& report) {
    const std::size_t shown = std::min(report.lines.size(), kMostWarnings);
    for (std::size_t i = 0; i < shown; ++i)
        printLine(stderr, kWarning + shownReportLine(report.lines[i]));
    if (report.lines.size() > shown)
        printLine(stderr, kWarning + kMoreWarnings.arg(report.lines.size() - shown));
}

// A --manifest that would destroy something or could not be written at the
// end: why, for a message that ends the run before any picture is written.
struct ManifestRefused {
    std::string text;
};

// The picture and the names list (standard input for "-"), which neither an
// output nor the manifest may be.
std::vector<batch::InputFile> runInputs(const Options& options) {
    std::vector<batch::InputFile> inputs;
    if (auto picture = batch::inputFile(batch::InputFile::Role::Picture, *options.image))
        inputs.push_back(std::move(*picture));
    if (auto names = *options.names == "-"
                         ? batch::inputFile(batch::InputFile::Role::NamesList, *options.names,
                                            system::Stream::Input)
                         : batch::inputFile(batch::InputFile::Role::NamesList, *options.names))
        inputs.push_back(std::move(*names));
    return inputs;
}

// What can be told from the manifest's path alone. A symbolic link is judged
// by what it points at: writing would replace the link, but a link to a
// device or to one of our own inputs or outputs says the path is a mistake.
// Its folder is opened into `opened` here, once, as a name's subfolders are:
// inside the output folder no link is followed.
void refuseManifestPath(const Options& options, system::Folder& opened) {
    const std::string& path = *options.manifest;
    const system::Folder& here = system::currentFolder();
    const std::string prefix = system::folderPrefixOf(path);
    const std::string folder = prefix.empty() ? "." : prefix;
    system::SystemError error;
    const system::EntryInfo held = system::entryInfo(here, folder, true, error);
    if (error || held.type != system::EntryType::Folder)
        throw ManifestRefused{"the folder " + folder + " of " + path + " does not exist"};
    system::EntryInfo out = system::entryInfo(here, *options.out, true, error);
    if (error)
        out.identity = {};
    system::SystemError notOpened;
    std::string through;
    opened = batch::openGuardedFolder(folder, out.identity, notOpened, through);
    if (!through.empty())
        throw ManifestRefused{"the folder " + folder + " of " + path +
                              " passes through the symbolic link " + through};
    if (notOpened)
        throw ManifestRefused{"the folder " + folder + " of " + path + ": " +
                              system::reasonText(notOpened)};
    const system::EntryInfo info = system::entryInfo(here, path, true, error);
    if (error) {
        // Missing, or a link to nothing: the manifest is a new file.
        if (error.kind == system::ErrorKind::NotFound) {
            system::SystemError linkError;
            const system::EntryInfo link = system::entryInfo(here, path, false, linkError);
            if (linkError || link.type == system::EntryType::Link)
                return;
        }
        throw ManifestRefused{path + ": " + system::reasonText(error)};
    }
    if (info.type != system::EntryType::Regular)
        throw ManifestRefused{path + " is not a regular file"};
    const std::vector<batch::InputFile> inputs = runInputs(options);
    if (const batch::InputFile* input = batch::sameFileAs(info.identity, inputs))
        throw ManifestRefused{path + (input->role == batch::InputFile::Role::Picture
                                          ? " is the picture (--image)"
                                          : " is the names list (--names)")};
    for (const auto& [stream, what] : {std::pair{system::Stream::Output, "standard output"},
                                       std::pair{system::Stream::Error, "standard error"}}) {
        const system::EntryInfo other = system::streamInfo(stream, error);
        if (!error && other.identity == info.identity)
            throw ManifestRefused{path + " is " + what};
    }
}

// The manifest's last part, in the folder refuseManifestPath() opened.
std::string manifestLeaf(const std::string& path) {
    return system::lastPartOf(path);
}

// The manifest must not be one of the files the run writes, nor one that
// another shard of the list writes. Files are compared by their folder (as the
// file system sees it from the run's folder, so ".." and "./" count) and their
// last part, as the run builds them.
void refuseManifestAmongOutputs(const Options& options, const system::Folder& manifestFolder,
                                const batch::PreparedBatch& prepared,
                                const names::NamesList& wholeList) {
    const std::string& path = *options.manifest;
    system::SystemError error;
    const system::EntryInfo folder = system::folderInfo(manifestFolder, error);
    if (error)
        return;
    if (const qsizetype line = prepared.lineWriting(folder.identity, manifestLeaf(path), wholeList))
        throw ManifestRefused{path + " is the file of line " + std::to_string(line)};
}

// The run up to its end: 0 when every file is written, otherwise 1 once the
// reason is told. Files written go into `manifest`.
int writeFiles(const Options& options, ProgressLine& progressLine, batch::Manifest& manifest,
               system::Folder& manifestFolder) {
    if (options.manifest)
        refuseManifestPath(options, manifestFolder);
    const picture::LoadResult loaded = picture::loadPictureWithNotes(*options.image);
    if (loaded.endedEarly)
        printLine(stderr,
                  kWarning + kPictureEndsEarly.arg(QString::fromLocal8Bit(options.image->c_str())));

    refuseClosedInput(options);
    const std::optional<names::NamesList> names = readNames(*options.names, options.namesEncoding);
    if (!names)
        return 1;

    batch::BatchRequest request;
    // The folder as the bytes given, whatever the locale makes of them.
    request.outFolder = *options.out;
    request.base = &loaded.picture;
    request.names = options.shard ? names::shardNames(*names, *options.shard) : *names;
    request.format = options.format;
    request.font = options.font;
    request.jobs = options.jobs > 0 ? options.jobs : batch::defaultJobs();
    request.shareBlocks = options.shareBlocks;
    request.inputs = runInputs(options);
    if (options.manifest)
        request.manifest = &manifest;

    const batch::BatchOutcome outcome =
        batch::prepareAndRun(request, [&](const batch::PreparedBatch& prepared) {
            if (options.manifest)
                refuseManifestAmongOutputs(options, manifestFolder, prepared, *names);
            warnAboutNames(namesReport(options, *names, prepared.fileFacts()));
            return prepared.run([&](batch::BatchStage stage, qsizetype written, qsizetype total) {
                return progressLine.update(stage, written, total);
            });
        });
    progressLine.end();
    if (outcome == batch::BatchOutcome::Done)
        return 0;
    const QString message = batch::outcomeMessage(outcome);
    if (!message.isEmpty())
        printLine(stderr, message);
    return 1;
}

// A run, then its manifest, which is written however the run ended (a signal
// ends the process at once and leaves none). "画像を作成しました。" only when both
// went well.
int run(const Options& options, ProgressLine& progressLine) {
    batch::Manifest manifest;
    system::Folder manifestFolder;
    int status;
    try {
        status = writeFiles(options, progressLine, manifest, manifestFolder);
    } catch (const ManifestRefused& refused) {
        printLine(stderr, QStringLiteral("pelvaro-batch: --manifest: ") +
                              QString::fromLocal8Bit(refused.text.c_str()));
        return 2;
    } catch (const std::exception& error) {
        progressLine.end();
        printLine(stderr, batch::errorMessage(error));
        status = 1;
    }
    if (options.manifest) {
        try {
            manifest.write(manifestFolder, manifestLeaf(*options.manifest), *options.manifest);
        } catch (const std::exception& error) {
            printLine(stderr, batch::errorMessage(error));
            status = 1;
        }
    }
    if (status == 0)
        printLine(stdout, batch::outcomeMessage(batch::BatchOutcome::Done));
    return status;
}

// `status`, or 1 when what was printed on standard output did not all get
// there (a full disk): the files written stay, but the caller was not told.
int withOutputDelivered(int status) {
    if (std::fflush(stdout) == 0 && !std::ferror(stdout))
        return status;
    const int error = errno;
    printLine(stderr, kCannotWriteOutput.arg(QString::fromLocal8Bit(std::strerror(error))));
    return 1;
}

int start(int argc, char** argv) {
    Options options;
    try {
        options = parseArguments(argc, argv);
    } catch (const UsageError& error) {
        printLine(stderr,
                  QStringLiteral("pelvaro-batch: ") + QString::fromLocal8Bit(error.text.c_str()));
        std::fprintf(stderr, "\n%s", usage().c_str());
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

    batch::applyProcessSettings();
    qInstallMessageHandler(dropQtNotices);
    // Fonts need a GUI application object, not a display: this tool shows no
    // window, so a desktop platform without its display must not stop it.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    stamp::chooseOffscreenFontFolder();
    ProgressLine progressLine;
    try {
        // Our arguments are not Qt's: give Qt only the program name.
        int qtArgc = 1;
        QGuiApplication application(qtArgc, argv);
        return options.check ? checkList(options) : run(options, progressLine);
    } catch (const std::exception& error) {
        progressLine.end();
        printLine(stderr, batch::errorMessage(error));
        return 1;
    }
}

} // namespace

int main(int argc, char** argv) {
    // Before anything that can wait (a names list on a silent pipe): a signal
    // must end us even as PID 1, where its default action is void.
    save::installInterruptCleanup();
    // Closed standard streams get a null device, so that no file we open lands
    // on them and receives our messages.
    standardInputWasClosed = system::openClosedStreams();
    return withOutputDelivered(start(argc, argv));
}
