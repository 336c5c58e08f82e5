// pelvaro-bench: how fast a batch runs, set against the cost of only writing
// the same bytes to the same disk. It prints figures and asserts nothing.
//
// Each size x format case runs in a child process of its own, so its peak
// memory is that of one batch, as pelvaro-batch would have it. The parent has
// no Qt application and no threads, which keeps fork() safe.
#include "batch/Batch.h"
#include "picture/Bitmap.h"
#include "picture/Png.h"

#include <QFile>
#include <QGuiApplication>
#include <QString>
#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <numbers>
#include <optional>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace pelvaro;
using Clock = std::chrono::steady_clock;

namespace {

// Shown on stderr, with exit status 2, when parseArguments refuses the command line. The defaults
// quoted here are set in Options and at the end of parseArguments, so a change to one has to be
// made in both places.
const char* const kUsage =
    "usage: pelvaro-bench [--sizes LIST] [--formats LIST] [--names N] [--jobs LIST]\n"
    "                     [--height PIXELS] [--repeat N] [--dir DIR]\n"
    "       pelvaro-bench [--sizes SIZE] [--names N] [--save-picture FILE.png]\n"
    "                     [--save-names FILE]\n"
    "  --sizes    comma-separated; 0.3, 4, 15 (megapixels) or WIDTHxHEIGHT (default 0.3,4,15)\n"
    "  --formats  comma-separated; bmp, jpeg, png (default all three)\n"
    "  --names    names per case (default 300)\n"
    "  --jobs     comma-separated worker counts, a row each, to set the peak memory\n"
    "             against the workers (default: the core count)\n"
    "  --height   the text's character height in pixels (default 13)\n"
    "  --repeat   runs per case; the fastest is shown (default 1)\n"
    "  --dir      folder for the output files (default: a new folder in $TMPDIR or /tmp)\n"
    "  --save-picture, --save-names  write the first size's picture or the names list\n"
    "                 and run nothing (for bench/compare.sh)\n";

// In pixels. parseSize keeps both sides within 1 to 16384, so even the largest picture, 16384 x
// 16384 x 3 = 805306368 bytes, can be counted in 32 bits.
struct PictureSize {
    std::uint32_t width = 0, height = 0;
};

// An empty list means "not given" until parseArguments puts the defaults in. Once that has
// returned true, sizes, formats and jobsList each hold at least one item, and saveInputs relies on
// this when it takes sizes.front().
struct Options {
    std::vector<PictureSize> sizes;
    std::vector<encode::OutputFormat> formats;
    int names = 300;
    // main overwrites this before each row, and the forked child reads it from its copy of the
    // options.
    int jobs = 0; // of the case being run
    std::vector<int> jobsList;
    int height = 13;
    int repeat = 1;
    std::string dir;
    // If either is set, main writes the inputs and returns before any case is run.
    std::string savePicture, saveNames;
};

// Empty items are kept: "4,,15" gives "4", "" and "15", and an empty text gives one empty item.
// The item parsers refuse an empty text, so a stray comma ends in the usage message and is not
// skipped silently.
std::vector<std::string> splitList(const std::string& text) {
    std::vector<std::string> items;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        // For the last item comma is npos, so the length is a huge number, which substr cuts down
        // to what is left of the text.
        items.push_back(text.substr(start, comma - start));
        if (comma == std::string::npos)
            return items;
        start = comma + 1;
    }
}

// Takes plain decimal digits, so signs, spaces and fractions are refused. Both bounds are
// inclusive, and leading zeros are harmless: "007" is 7.
std::optional<int> parseCount(const std::string& text, int low, int high) {
    // Nine digits reach 999999999 at most, which fits an int, so the std::stoi below cannot throw
    // for either bad text or overflow.
    if (text.empty() || text.size() > 9 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const int value = std::stoi(text);
    if (value < low || value > high)
        return std::nullopt;
    return value;
}

// The short names must match exactly: "4" is known, while "4.0" has no x and is refused. Other
// sizes are split at the first x, so "1920x1080" passes, and "2x3x4" fails because "3x4" is not a
// number.
std::optional<PictureSize> parseSize(const std::string& text) {
    // The three sizes of a phone snapshot, a 4 MP camera and a 15 MP camera.
    if (text == "0.3")
        return PictureSize{640, 480};
    if (text == "4")
        return PictureSize{2448, 1632};
    if (text == "15")
        return PictureSize{4752, 3168};
    const std::size_t x = text.find('x');
    if (x == std::string::npos)
        return std::nullopt;
    const auto width = parseCount(text.substr(0, x), 1, 16384);
    const auto height = parseCount(text.substr(x + 1), 1, 16384);
    if (!width || !height)
        return std::nullopt;
    return PictureSize{std::uint32_t(*width), std::uint32_t(*height)};
}

std::optional<encode::OutputFormat> parseFormat(const std::string& text) {
    if (text == "bmp")
        return encode::OutputFormat::Bmp;
    if (text == "jpeg" || text == "jpg")
        return encode::OutputFormat::Jpeg;
    if (text == "png")
        return encode::OutputFormat::Png;
    return std::nullopt;
}

// Bmp leaves the switch and shares the final return, so every path gives a string. With no default
// label, a compiler can warn about an enumerator added later, which would print as "bmp" until it
// gets a case.
const char* formatName(encode::OutputFormat format) {
    switch (format) {
    case encode::OutputFormat::Jpeg:
        return "jpeg";
    case encode::OutputFormat::Png:
        return "png";
    case encode::OutputFormat::Bmp:
        break;
    }
    return "bmp";
}

// Reads the arguments as pairs of flag and value, then fills in what was not given. On false the
// options may be half changed, so the caller must not go on with them.
bool parseArguments(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        // Checked before the flag is recognised, so a lone --help also gets the usage text.
        if (i + 1 >= argc)
            return false;
        const std::string value = argv[++i];
        if (flag == "--sizes") {
            // A flag given twice replaces its list and does not add to it: "--sizes 4 --sizes 15"
            // leaves one size.
            options.sizes.clear();
            for (const std::string& item : splitList(value)) {
                const auto size = parseSize(item);
                if (!size)
                    return false;
                options.sizes.push_back(*size);
            }
        } else if (flag == "--formats") {
            options.formats.clear();
            for (const std::string& item : splitList(value)) {
                const auto format = parseFormat(item);
                if (!format)
                    return false;
                options.formats.push_back(*format);
            }
        } else if (flag == "--names") {
            const auto count = parseCount(value, 1, 1000000);
            if (!count)
                return false;
            options.names = *count;
        } else if (flag == "--jobs") {
            options.jobsList.clear();
            for (const std::string& item : splitList(value)) {
                const auto count = parseCount(item, 1, 256);
                if (!count)
                    return false;
                options.jobsList.push_back(*count);
            }
        } else if (flag == "--height") {
            const auto height = parseCount(value, 1, 10000);
            if (!height)
                return false;
            options.height = *height;
        } else if (flag == "--repeat") {
            const auto count = parseCount(value, 1, 100);
            if (!count)
                return false;
            options.repeat = *count;
        } else if (flag == "--dir") {
            options.dir = value;
        } else if (flag == "--save-picture") {
            options.savePicture = value;
        } else if (flag == "--save-names") {
            options.saveNames = value;
        } else {
            return false;
        }
    }
    // The defaults come after the loop because an empty list is the sign that the flag was absent.
    if (options.sizes.empty())
        options.sizes = {{640, 480}, {2448, 1632}, {4752, 3168}};
    if (options.formats.empty())
        options.formats = {encode::OutputFormat::Bmp, encode::OutputFormat::Jpeg,
                           encode::OutputFormat::Png};
    // sysconf gives -1 when it cannot tell the core count; the max turns that into one worker.
    if (options.jobsList.empty())
        options.jobsList = {std::max(1, int(::sysconf(_SC_NPROCESSORS_ONLN)))};
    options.jobs = options.jobsList.front();
    return true;
}

// Small and fast; the same seed gives the same picture everywhere.
struct XorShift {
    // Must not start at zero: shifts and exclusive-ors of zero give zero again, and the sequence
    // would stand still. Both seeds used below are non-zero.
    std::uint32_t state;
    // A 32-bit xorshift step, which runs through all the non-zero states before it repeats. From
    // state 1 the first shift gives 8193, the second changes nothing, and the third gives 270369.
    std::uint32_t next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
};

// Smooth gradients and broad waves, fine texture (value noise on a 2-pixel
// grid) and mild per-pixel noise. Tuned so that a 4 MP picture gives about a
// 6.5 MB PNG and a 1.2 MB JPEG at quality 90, as a camera photo does.
picture::Bitmap makePhotoLikePicture(PictureSize size) {
    // 24 bits a pixel, which is why the loop below steps three bytes at a time.
    picture::Bitmap bitmap(size.width, size.height, 24);
    const double tau = 2 * std::numbers::pi;
    // Each channel's gradient is a sum of one value per column and one per row, worked out
    // beforehand. That leaves additions in the pixel loop in place of a sine and a cosine for each
    // pixel.
    std::array<std::vector<float>, 3> across, down;
    std::vector<float> waveX(size.width), waveY(size.height);
    // The channel number changes both the frequency and the phase, so the channels drift apart and
    // the picture has colour.
    for (int c = 0; c < 3; ++c) {
        across[std::size_t(c)].resize(size.width);
        down[std::size_t(c)].resize(size.height);
        for (std::uint32_t x = 0; x < size.width; ++x)
            across[std::size_t(c)][x] = float(
                55 * std::sin(tau * x / size.width * (0.7 + 0.4 * c) + c) + 25.0 * x / size.width);
        for (std::uint32_t y = 0; y < size.height; ++y)
            down[std::size_t(c)][y] =
                float(40 * std::cos(tau * y / size.height * (1.1 - 0.3 * c) + 2 * c));
    }
    // waveX runs from -1 to 1 and waveY from -30 to 30. Their product is added alike to all three
    // channels, so it shifts the brightness by up to 30 steps.
    for (std::uint32_t x = 0; x < size.width; ++x)
        waveX[x] = float(std::sin(tau * x / size.width * 3.3));
    for (std::uint32_t y = 0; y < size.height; ++y)
        waveY[y] = float(30 * std::sin(tau * y / size.height * 2.7 + 1));

    // Grid values and pixel noise draw from this one sequence, so moving, adding or dropping a
    // draw changes the rest of the picture, and with it the file sizes.
    XorShift random{0x9E3779B9u};
    constexpr std::uint32_t kCell = 2;
    constexpr float kTexture = 32;
    // The pixel loop reads gridAbove[gx + 1]. At width 5 the last gx is 2, so index 3 is needed
    // and 5 / 2 + 2 = 4 entries are just enough; an even width has one to spare.
    const std::uint32_t gridWidth = size.width / kCell + 2;
    std::vector<float> gridAbove(gridWidth), gridBelow(gridWidth);
    auto fillGrid = [&](std::vector<float>& grid) {
        // The remainder is 0 to 2000, so the value goes from 0 * 32 - 32 = -32 to 2 * 32 - 32 =
        // 32.
        for (float& value : grid)
            value = float(random.next() % 2001) / 1000.0f * kTexture - kTexture;
    };
    fillGrid(gridAbove);
    fillGrid(gridBelow);
    for (std::uint32_t y = 0; y < size.height; ++y) {
        // Every second row the lower grid line becomes the upper one and a new lower line is
        // drawn, so two lines serve the whole picture. Row 0 is left out because both lines were
        // filled just above.
        if (y % kCell == 0 && y > 0) {
            std::swap(gridAbove, gridBelow);
            fillGrid(gridBelow);
        }
        // Either 0 or 0.5, as is fx. A pixel with both at 0 takes the grid value itself, and one
        // with both at 0.5 takes the mean of its four neighbours.
        const float fy = float(y % kCell) / kCell;
        std::uint8_t* row = bitmap.row(y);
        for (std::uint32_t x = 0; x < size.width; ++x) {
            const std::uint32_t gx = x / kCell;
            const float fx = float(x % kCell) / kCell;
            const float texture = (gridAbove[gx] * (1 - fx) + gridAbove[gx + 1] * fx) * (1 - fy) +
                                  (gridBelow[gx] * (1 - fx) + gridBelow[gx + 1] * fx) * fy;
            // One draw serves all three channels: each takes it shifted by 8 more bits, and the
            // remainder of 3 less 1 gives -1, 0 or 1.
            const std::uint32_t noise = random.next();
            const float shade = waveX[x] * waveY[y] + texture;
            for (int c = 0; c < 3; ++c) {
                // Bitmap rows hold B, G, R.
                const float value = 128 + across[std::size_t(c)][x] + down[std::size_t(c)][y] +
                                    shade + float(int((noise >> (8 * c)) % 3) - 1);
                // The parts can add up to about 311 or fall to -30, and converting a float outside
                // 0 to 255 to a byte is undefined, so the clamp has to come first. Channel 0 goes
                // to offset 2, which is red.
                row[3 * x + std::size_t(2 - c)] = std::uint8_t(std::clamp(value, 0.0f, 255.0f));
            }
        }
    }
    return bitmap;
}

// Names as people send them: Latin and Japanese, some mixed, 3 to 30
// characters, and now and then a name given twice.
std::vector<QString> makeNames(int count) {
    static const char* const latinGiven[] = {
        "Anna",   "Lukas", "María", "Jean-Luc", "Zoë",   "Øystein", "Chloé",   "Mohammed",
        "Olivia", "Noah",  "Sofia", "Matteo",   "Émile", "Björn",   "Siobhan", "Wojciech",
        "Li",     "Kai",   "Ines",  "Tomás",    "Freya", "Dmitri",  "Amélie",  "Yusuf"};
    static const char* const latinFamily[] = {
        "Schmidt",   "O'Neill",  "García López", "van der Berg", "Nowak",        "Dubois",
        "Rossi",     "Müller",   "Kowalczyk",    "Fernández",    "Smith-Jones",  "Okafor",
        "Andersson", "Nakamura", "Le Roux",      "Østergaard",   "Papadopoulos", "Lee"};
    static const char* const japaneseFamily[] = {"山田",   "佐藤",   "鈴木", "高橋", "田中", "伊藤",
                                                 "渡辺",   "中村",   "小林", "加藤", "吉田", "山本",
                                                 "長谷川", "五十嵐", "松本", "井上"};
    static const char* const japaneseGiven[] = {
        "太郎",   "花子", "さくら", "翔太",   "陽菜", "ゆい",   "健一", "美咲",
        "はると", "蓮",   "結衣",   "あおい", "大輔", "ひなた", "悠真", "七海"};
    static const char* const suffixes[] = {" 様",
                                           " さん",
                                           " (営業部)",
                                           " 第二営業部 課長",
                                           " Jr.",
                                           " - Tokyo office",
                                           " 株式会社ペルヴァロ",
                                           " & family",
                                           " PhD",
                                           " 御中",
                                           " (Osaka)",
                                           " 東京都渋谷区",
                                           " Marketing team"};
    // Uses up one draw per call, whatever the length of the pool.
    auto pick = [](XorShift& random, const auto& pool) {
        return QString::fromUtf8(pool[random.next() % std::size(pool)]);
    };

    // The fixed seed is what lets the child and the parent each build the list for themselves and
    // get the same one. bareWrite depends on it to find the files that the child kept.
    XorShift random{20240611u};
    std::vector<QString> names;
    names.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i) {
        // Item 39 repeats item 22, item 79 repeats item 62, and so on. The first repeat is at 39,
        // so the index is never negative, and a repeat uses no draw.
        if (i % 40 == 39) {
            names.push_back(names[std::size_t(i - 17)]);
            continue;
        }
        QString name;
        // Five in ten are Latin, one is a Japanese family name with a Latin given name, and four
        // are Japanese.
        switch (random.next() % 10) {
        case 0:
        case 1:
        case 2:
        case 3:
        case 4:
            name = pick(random, latinGiven) + u' ' + pick(random, latinFamily);
            break;
        case 5:
            name = pick(random, japaneseFamily) + u' ' + pick(random, latinGiven);
            break;
        default:
            name = pick(random, japaneseFamily) + u' ' + pick(random, japaneseGiven);
            break;
        }
        // Gives 3 to 30, counted in UTF-16 units as QString does.
        const int length = 3 + int(random.next() % 28);
        // No suffix is empty, so the name grows with each turn and the loop ends.
        while (name.size() < length)
            name += pick(random, suffixes);
        // The cut can fall just after a space, which trimming then removes: "Li Nakamura" cut to 3
        // is "Li ", then "Li". That is below the minimum, so the next check puts "Ann" in its
        // place.
        name = name.left(length).trimmed();
        if (name.size() < 3)
            name = QStringLiteral("Ann");
        names.push_back(name);
    }
    return names;
}

// Asks the batch code for the path and does not build one here, so the bench looks for a file
// where the batch's own naming puts it. The child's removals, the reading of samples and the bare
// write all go through this.
std::string pathFor(const std::string& dir, const QString& name, encode::OutputFormat format) {
    const QByteArray path =
        QFile::encodeName(batch::outputPath(QString::fromLocal8Bit(dir.c_str()), name, format));
    return std::string(path.constData(), std::size_t(path.size()));
}

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// What a case's child sends back through its pipe.
struct CaseReport {
    // Stays false unless runBatch returned Done; the parent then shows the error text in place of
    // a row.
    bool done = false;
    double batchSeconds = 0;   // runBatch, set-up included
    double removalSeconds = 0; // the bench's own stat and unlink between files
    // Runs from the start of the batch to the first written report, before the bench's own work on
    // that file.
    double firstFileSeconds = 0;
    std::uint64_t outputBytes = 0;
    std::int64_t files = 0;
    // A fixed array and not a std::string, because the struct crosses the pipe byte by byte and a
    // pointer into the child's memory would mean nothing to the parent. Longer texts are cut to
    // fit.
    char error[512] = {};
};

// The files the parent keeps to learn the bytes for the bare write: a few, so
// that neither the disk nor the memory holds a whole case.
std::size_t keptFileCount(PictureSize size, std::size_t names) {
    // The size of the uncompressed picture, widened to 64 bits before multiplying.
    const std::uint64_t raw = std::uint64_t(size.width) * size.height * 3;
    // As many raw pictures as fit in 256 MB, from 1 to 16. 640x480 would allow 291 and gets 16,
    // 4752x3168 gets 5, and 16384x16384 gives 0 and is raised to 1. There must be at least one
    // name, or the clamp's upper bound would fall below its lower one.
    return std::clamp<std::size_t>(std::size_t((256u << 20) / std::max<std::uint64_t>(raw, 1)), 1,
                                   std::min<std::size_t>(names, 16));
}

// The child: one batch, with each file removed once written (except the kept
// ones), so disk use stays at a few files and the page cache never has to
// push a whole case to disk.
CaseReport runCase(const char* program, PictureSize size, encode::OutputFormat format,
                   const Options& options, const std::string& dir) {
    CaseReport report;
    // QGuiApplication keeps a reference to the argument count and uses the array for as long as it
    // lives, so both are declared before it and outlive it.
    int qtArgc = 1;
    char* qtArgv[] = {const_cast<char*>(program), nullptr};
    QGuiApplication application(qtArgc, qtArgv);

    // The picture and the names are made before the clock starts, so their cost is in no figure.
    const picture::Bitmap base = makePhotoLikePicture(size);
    const std::vector<QString> names = makeNames(options.names);
    const std::size_t kept = keptFileCount(size, names.size());
    // Held by name and not by position: a later name equal to a kept one has the same path, and
    // removing it would take away a sample the parent still has to read.
    std::set<QString> keptNames(names.begin(), names.begin() + std::ptrdiff_t(kept));

    batch::BatchRequest request;
    request.outFolder = dir;
    // The request holds just a pointer, so base has to stay alive until runBatch returns.
    request.base = &base;
    request.names = QStringList(names.begin(), names.end());
    request.format = format;
    request.font.color = {0, 0, 0};
    request.font.pixelHeight = options.height;
    request.jobs = options.jobs;

    const Clock::time_point start = Clock::now();
    const auto progress = [&](batch::BatchStage stage, qsizetype written, qsizetype) {
        // At this stage there is no file to look at. The code below takes written to be at least
        // 1, since it uses written - 1 as an index.
        if (stage == batch::BatchStage::Preparing)
            return true;
        // Read before anything else, so that the stat and unlink below count as removal time and
        // stay out of the first file's time.
        const Clock::time_point before = Clock::now();
        if (written == 1)
            report.firstFileSeconds = std::chrono::duration<double>(before - start).count();
        const QString& name = names[std::size_t(written - 1)];
        const std::string path = pathFor(dir, name, format);
        struct stat info {};
        // The size has to be taken before the unlink. A file that cannot be found adds nothing to
        // the total.
        if (::stat(path.c_str(), &info) == 0)
            report.outputBytes += std::uint64_t(info.st_size);
        if (std::size_t(written) > kept && !keptNames.contains(name))
            ::unlink(path.c_str());
        report.files = written;
        // Covers the whole callback from `before` on; benchCase subtracts the sum from the batch
        // time.
        report.removalSeconds += secondsSince(before);
        return true;
    };
    try {
        const batch::BatchOutcome outcome = batch::runBatch(request, progress);
        // Still contains the time spent in the callback.
        report.batchSeconds = secondsSince(start);
        if (outcome == batch::BatchOutcome::Done)
            report.done = true;
        else
            std::snprintf(report.error, sizeof report.error, "batch ended with outcome %d",
                          int(outcome));
    } catch (const std::exception& error) {
        // The exception cannot leave this process, so its text travels in the report, with done
        // left false.
        std::snprintf(report.error, sizeof report.error, "%s", error.what());
    }
    return report;
}

// A file that cannot be opened gives an empty vector, the same as an empty file; bareWrite skips
// both.
std::vector<std::uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Goes one level deep: on Linux unlink refuses a directory, so a subfolder stays. A folder that
// cannot be opened is passed over without a message.
void removeFolderContents(const std::string& dir) {
    DIR* folder = ::opendir(dir.c_str());
    if (!folder)
        return;
    while (const dirent* entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            ::unlink((dir + "/" + name).c_str());
    }
    ::closedir(folder);
}

// ok becomes true once every name has been written. After an early return the sums cover part of
// the list, and benchCase ignores them.
struct BareWrite {
    double seconds = 0;
    std::uint64_t bytes = 0;
    bool ok = false;
};

// The limit: open, write, close the produced bytes under the same names in the
// same folder, one file after another. Removing each file is not timed, as
// the child's removals are not counted against the batch either.
BareWrite bareWrite(const std::string& dir, const std::vector<QString>& names,
                    encode::OutputFormat format, std::size_t kept) {
    BareWrite result;
    std::vector<std::vector<std::uint8_t>> samples;
    // kept must not exceed the number of names, which keptFileCount sees to. Files that are
    // missing or empty are left out, so there may be fewer samples than kept files.
    for (std::size_t i = 0; i < kept; ++i) {
        std::vector<std::uint8_t> bytes = readFile(pathFor(dir, names[i], format));
        if (!bytes.empty())
            samples.push_back(std::move(bytes));
    }
    // Comes after the samples are in memory, as it deletes the files they were read from. The
    // timed writes then create new files, as the batch did, and do not overwrite old ones.
    removeFolderContents(dir);
    if (samples.empty())
        return result;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string path = pathFor(dir, names[i], format);
        // The samples are used in turn: with 16 of them, name 20 writes sample 4. So the bytes
        // stand for the case's real output but need not add up to the same total.
        const std::vector<std::uint8_t>& bytes = samples[i % samples.size()];
        const Clock::time_point start = Clock::now();
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0)
            return result;
        std::size_t done = 0;
        // write may take less than it was given, so the loop goes on from where it stopped. A
        // signal that interrupts it before any byte is written leaves done as it was, and the call
        // is made again.
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                ::close(fd);
                return result;
            }
            done += std::size_t(n);
        }
        // Some file systems report a failed write only on close, so its result counts too.
        if (::close(fd) != 0)
            return result;
        // Added up per file, with the clock stopped before the unlink.
        result.seconds += secondsSince(start);
        result.bytes += bytes.size();
        ::unlink(path.c_str());
    }
    result.ok = true;
    return result;
}

std::string machineText() {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line, model = "unknown CPU";
    while (std::getline(cpuinfo, line))
        if (line.rfind("model name", 0) == 0) {
            // Skips the colon and the space after it. If no line starts with "model name",
            // "unknown CPU" stands.
            model = line.substr(line.find(':') + 2);
            break;
        }
    std::ifstream meminfo("/proc/meminfo");
    std::string memory;
    // The first line of this file gives the total memory in kB.
    if (std::getline(meminfo, line)) {
        const long kb = std::atol(line.c_str() + line.find_first_of("0123456789"));
        // Both divisions round down, so 16303428 kB shows as 15 GB, a little under what is fitted.
        memory = std::to_string(kb / 1024 / 1024) + " GB RAM";
    }
    char date[32];
    const std::time_t now = std::time(nullptr);
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M", std::localtime(&now));
    return model + ", " + std::to_string(::sysconf(_SC_NPROCESSORS_ONLN)) + " cores, " + memory +
           ", " + date;
}

// Binary megabytes, 1048576 bytes each.
double megabytes(double bytes) {
    return bytes / (1024.0 * 1024.0);
}

// Runs the batch of one case in a child; its report and peak memory in bytes.
std::optional<CaseReport> runCaseInChild(const char* program, PictureSize size,
                                         encode::OutputFormat format, const Options& options,
                                         const std::string& dir, double& peakBytes,
                                         std::string& failure) {
    // Entry 0 is the read end, kept by the parent, and entry 1 the write end, kept by the child.
    int channel[2];
    if (::pipe(channel) != 0) {
        failure = std::strerror(errno);
        return std::nullopt;
    }
    // fork also copies text still waiting in the stdio buffers. Emptying them first keeps the
    // child from printing the parent's lines a second time.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = ::fork();
    if (child < 0) {
        failure = std::strerror(errno);
        ::close(channel[0]);
        ::close(channel[1]);
        return std::nullopt;
    }
    if (child == 0) {
        ::close(channel[0]);
        // The Qt application lives and dies inside this call. After sending the report the child
        // leaves through _exit, which skips the exit handlers and static destructors it inherited
        // from the parent.
        const CaseReport report = runCase(program, size, format, options, dir);
        const char* bytes = reinterpret_cast<const char*>(&report);
        // If the write fails, the child just stops; the parent sees a short report and treats the
        // case as failed.
        for (std::size_t done = 0; done < sizeof report;) {
            const ssize_t n = ::write(channel[1], bytes + done, sizeof report - done);
            if (n <= 0)
                break;
            done += std::size_t(n);
        }
        ::_exit(0);
    }
    ::close(channel[1]);
    // The parent's copy of the write end has to be closed by now. While it is open, a child that
    // died early would cause no end of file and the read below would wait for ever.
    CaseReport report;
    std::size_t got = 0;
    char* bytes = reinterpret_cast<char*>(&report);
    while (got < sizeof report) {
        const ssize_t n = ::read(channel[0], bytes + got, sizeof report - got);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means the child closed its end or died; got then tells whether the report is whole.
        if (n <= 0)
            break;
        got += std::size_t(n);
    }
    ::close(channel[0]);
    int status = 0;
    rusage usage{};
    // wait4 gives the usage of this one child, so an earlier, larger case cannot hide the peak of
    // a smaller one. The empty body repeats the call when a signal interrupts it.
    while (::wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    // Linux gives the peak resident size in kilobytes.
    peakBytes = double(usage.ru_maxrss) * 1024;
    // A short report may be half overwritten and must not be used. The status shown is the raw
    // wait status: 9 means killed by signal 9, while exit code 1 shows as 256.
    if (got != sizeof report) {
        failure = "the case's process ended with status " + std::to_string(status);
        return std::nullopt;
    }
    // The report is whole but the batch did not finish, so the child's own message is passed on.
    if (!report.done) {
        failure = report.error;
        return std::nullopt;
    }
    return report;
}

// Runs one case `repeat` times and prints its row: the fastest batch and the
// fastest bare write, and the highest peak. False when it failed.
bool benchCase(const char* program, PictureSize size, encode::OutputFormat format,
               const Options& options, const std::string& dir) {
    char label[32];
    std::snprintf(label, sizeof label, "%ux%u", size.width, size.height);
    const std::vector<QString> names = makeNames(options.names);
    std::optional<CaseReport> best;
    double bestBare = 0, peak = 0;
    bool bareOk = true;
    // parseArguments makes repeat at least 1, so best is set when the loop ends without a failure.
    for (int round = 0; round < options.repeat; ++round) {
        double roundPeak = 0;
        std::string failure;
        const std::optional<CaseReport> report =
            runCaseInChild(program, size, format, options, dir, roundPeak, failure);
        // One failed round ends the case, even if earlier rounds went well. The folder is emptied
        // so that the next case does not start among leftovers.
        if (!report) {
            removeFolderContents(dir);
            std::printf("%-10s %-5s  failed: %s\n", label, formatName(format), failure.c_str());
            std::fflush(stdout);
            return false;
        }
        // keptFileCount gets the same size and count as in the child, so the parent reads just the
        // files the child was told to leave.
        const BareWrite bare =
            bareWrite(dir, names, format, keptFileCount(size, std::size_t(options.names)));
        // Needed even after bareWrite, which can return early with a file still in place.
        removeFolderContents(dir);
        peak = std::max(peak, roundPeak);
        const auto batchTime = [](const CaseReport& r) {
            return r.batchSeconds - r.removalSeconds;
        };
        // The whole report is taken over, so the time, first file and bytes in a row come from one
        // and the same run; the peak and the bare time may come from others.
        if (!best || batchTime(*report) < batchTime(*best))
            best = report;
        // One failed bare write in any round marks the column as failed. That also covers a
        // failure in round 0, where bestBare would stay at zero.
        bareOk = bareOk && bare.ok;
        if (bare.ok && (round == 0 || bare.seconds < bestBare))
            bestBare = bare.seconds;
    }

    const CaseReport& report = *best;
    const double seconds = report.batchSeconds - report.removalSeconds;
    const double count = double(report.files);
    // 300 names in 3 s give 10 ms a name. If the first file took 0.3 s of that, the other 299
    // share 2.7 s, and the next column shows 9.03 ms.
    const double msPerName = 1000 * seconds / count;
    // After the first file the one-off set-up is paid; what is left is the per-name cost.
    const double nextMs =
        report.files > 1 ? 1000 * (seconds - report.firstFileSeconds) / (count - 1) : msPerName;
    const double bareMsPerName = 1000 * bestBare / count;
    const double rawMb = megabytes(double(size.width) * size.height * 3);
    // The widths and the order must match the heading that main prints. The last two columns
    // follow separately, as they depend on the bare write.
    std::printf("%-10s %-5s %4d %6lld %9.1f %8.2f %8.0f %8.2f %8.1f %8.2f %8.0f %7.1f", label,
                formatName(format), options.jobs, static_cast<long long>(report.files),
                count / seconds, msPerName, 1000 * report.firstFileSeconds, nextMs,
                megabytes(double(report.outputBytes)) / seconds,
                megabytes(double(report.outputBytes)) / count, megabytes(peak), rawMb);
    // The ratio says how many times the bare cost a name takes: 10 ms against 0.5 ms prints as
    // 20.00x.
    if (bareOk)
        std::printf(" %9.2f %7.2fx\n", bareMsPerName, msPerName / bareMsPerName);
    else
        std::printf(" %9s %8s\n", "failed", "-");
    std::fflush(stdout);
    return true;
}

// Uses the same generators as the cases, so another tool can be given the same inputs. Both files
// may be asked for in one call; if the names fail, the picture is not tried.
int saveInputs(const Options& options) {
    if (!options.saveNames.empty()) {
        std::ofstream out(options.saveNames, std::ios::binary);
        // One name per line in UTF-8; no pool contains a line break, so lines and names match one
        // to one.
        for (const QString& name : makeNames(options.names))
            out << name.toUtf8().constData() << '\n';
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", options.saveNames.c_str());
            return 1;
        }
    }
    if (!options.savePicture.empty()) {
        std::vector<std::uint8_t> bytes;
        picture::PngWriter().write(makePhotoLikePicture(options.sizes.front()), bytes);
        std::ofstream out(options.savePicture, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", options.savePicture.c_str());
            return 1;
        }
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    // Status 2 is kept for a bad command line; 1 means that a case or a file failed.
    if (!parseArguments(argc, argv, options)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (!options.savePicture.empty() || !options.saveNames.empty())
        return saveInputs(options);

    // Fonts need a GUI application object, not a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt's font notices would break up the table.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
        // The handler and the environment variable are set before the first fork, so each child
        // inherits both.
        if (type == QtCriticalMsg || type == QtFatalMsg)
            std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    });

    // Tells a folder made here from one the user named; the end of main removes the first kind and
    // leaves the other.
    bool ownDir = false;
    std::string dir = options.dir;
    if (dir.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        // mkdtemp writes the real name over the six X's inside the string itself, so dir holds the
        // usable path afterwards. A TMPDIR that is set but empty counts as not set.
        dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/pelvaro-bench-XXXXXX";
        if (!::mkdtemp(dir.data())) {
            std::fprintf(stderr, "cannot create a folder %s: %s\n", dir.c_str(),
                         std::strerror(errno));
            return 1;
        }
        ownDir = true;
    }

    std::printf("pelvaro-bench: %s\n", machineText().c_str());
    std::printf("%d names per case, default font at %d pixels, fastest of %d run(s), files in %s\n",
                options.names, options.height, options.repeat, dir.c_str());
    std::printf(
        "ms/name: whole batch with set-up; 1st ms: until the first file; next ms: each "
        "name after it;\nbare ms: open, write, close of the same bytes per name; "
        "ratio: ms/name over bare ms;\njobs: workers asked for (the run may take fewer to fit the "
        "memory); "
        "peak MB: the case's peak memory in use.\nThe bench removes each file once written and "
        "leaves that out of both times.\n\n");
    // Printed with the widths that benchCase uses for its rows.
    std::printf("%-10s %-5s %4s %6s %9s %8s %8s %8s %8s %8s %8s %7s %9s %8s\n", "size", "fmt",
                "jobs", "names", "names/s", "ms/name", "1st ms", "next ms", "MB/s", "MB/file",
                "peak MB", "raw MB", "bare ms", "ratio");

    const Clock::time_point start = Clock::now();
    bool allDone = true;
    for (const PictureSize& size : options.sizes)
        for (const encode::OutputFormat format : options.formats)
            for (const int jobs : options.jobsList) {
                // Set before the fork inside benchCase, since the child works from its copy of the
                // options.
                options.jobs = jobs;
                // benchCase stands to the left of && so that the remaining cases still run after
                // one has failed.
                allDone = benchCase(argv[0], size, format, options, dir) && allDone;
            }
    // rmdir removes just an empty folder; benchCase clears it at the end of each case, failed or
    // not.
    if (ownDir)
        ::rmdir(dir.c_str());
    std::printf("\nwhole run: %.0f s\n", secondsSince(start));
    return allDone ? 0 : 1;
}
