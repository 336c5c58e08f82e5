// Per-file time and disk use of files cloned from a template (shared blocks)
// against the same files written in full, in each folder given.
//
// Without --run: a BMP-like layout, a 44 MB file (15 MP at 24 bits) whose last
// 600 KB (the band) differs per file, written through writePiecesSharing alone.
// Time is the create-write-close of the files (page cache) and, apart, the
// syncfs that puts them on disk; disk use is statfs before and after.
//
// With --run PICTURE: whole batches (runBatch, 2 workers) of N names on the
// picture as BMP and PNG, sharing blocks and not, and beside them a bare write
// of the first file's bytes N times (open, write, close). Time per name is
// taken after the first file (the set-up left out), then the syncfs apart;
// disk per name is the growth over N, the run's one template included.
//
//   pelvaro-clone-bench [--files N] [--size BYTES] [--band BYTES] FOLDER...
//   pelvaro-clone-bench --run PICTURE [--files N] FOLDER...
#include "batch/Batch.h"
#include "batch/OutputPath.h"
#include "picture/Load.h"
#include "save/SharedBlocks.h"

#include <QGuiApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>
#include <vector>

using namespace pelvaro;
using namespace pelvaro::batch;
using namespace pelvaro::encode;
using namespace pelvaro::save;
using Clock = std::chrono::steady_clock;

namespace {

std::uint64_t usedBytes(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    ::syncfs(fd);
    struct statfs info {};
    ::fstatfs(fd, &info);
    ::close(fd);
    return std::uint64_t(info.f_blocks - info.f_bfree) * std::uint64_t(info.f_bsize);
}

std::string fileSystemType(const std::string& folder) {
    struct statfs info {};
    if (::statfs(folder.c_str(), &info) != 0)
        return "?";
    switch (info.f_type) {
    case 0x58465342:
        return "xfs";
    case 0x9123683E:
        return "btrfs";
    case 0xEF53:
        return "ext4";
    case 0x01021994:
        return "tmpfs";
    default:
        return "other";
    }
}

struct Figures {
    double firstMs = 0; // the first file, which writes the template too
    double writeMs = 0; // per further file, into the page cache
    double syncMs = 0;  // per file, the syncfs after the files
    double diskKb = 0;  // per file
    bool cloned = false;
};

Figures measure(const std::string& folder, const std::vector<std::uint8_t>& base, std::size_t band,
                int files, bool share) {
    std::vector<std::vector<std::uint8_t>> bands;
    for (int file = 0; file < files; ++file)
        bands.emplace_back(band, std::uint8_t(file + 1));
    std::vector<std::string> paths;
    const std::uint64_t before = usedBytes(folder);
    Figures figures;
    {
        SharedTemplate shared(folder, base);
        auto start = Clock::now();
        for (int file = 0; file < files; ++file) {
            if (file == 1) {
                const auto now = Clock::now();
                figures.firstMs = std::chrono::duration<double, std::milli>(now - start).count();
                start = now;
            }
            paths.push_back(folder + "bench-" + std::to_string(file) + ".bmp");
            const std::span<const std::uint8_t> pieces[] = {
                std::span(base).first(base.size() - band), std::span(bands[file])};
            const int fd =
                ::open(paths.back().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            const pelvaro::system::File file(fd);
            const int error =
                fd < 0 ? errno : writePiecesSharing(file, pieces, share ? &shared : nullptr).code;
            if (error != 0) {
                std::fprintf(stderr, "%s: %s\n", paths.back().c_str(), std::strerror(error));
                std::exit(1);
            }
        }
        const auto written = Clock::now();
        const std::uint64_t after = usedBytes(folder); // syncs
        const auto synced = Clock::now();
        figures.writeMs = std::chrono::duration<double, std::milli>(written - start).count() /
                          std::max(files - 1, 1);
        figures.syncMs =
            std::chrono::duration<double, std::milli>(synced - written).count() / files;
        // The template is counted in `after`; take it out, it is paid once per run.
        const std::uint64_t templateBytes = shared.counts().clones > 0 ? base.size() : 0;
        figures.diskKb = (double(after) - double(before) - double(templateBytes)) / 1024 / files;
        figures.cloned = shared.counts().clones > 0;
    }
    for (const auto& path : paths)
        ::unlink(path.c_str());
    usedBytes(folder);
    return figures;
}

struct RunFigures {
    double nextMs = 0; // per name after the first, into the page cache
    double syncMs = 0; // per name, the syncfs after the run
    double diskKb = 0; // per name, the template shared over the run
    std::vector<std::uint8_t> firstFile;
};

// One batch of `names` into a fresh subfolder of `folder`, removed afterwards.
RunFigures runOnce(const std::string& folder, const picture::Bitmap& base, const QStringList& names,
                   OutputFormat format, bool share) {
    const std::string out = folder + "run";
    ::mkdir(out.c_str(), 0755);
    BatchRequest request;
    request.outFolder = out;
    request.base = &base;
    request.names = names;
    request.format = format;
    request.jobs = 2;
    request.shareBlocks = share;
    const std::uint64_t before = usedBytes(folder);
    Clock::time_point first, last;
    runBatch(request, [&](BatchStage stage, qsizetype written, qsizetype) {
        if (stage == BatchStage::Writing && written == 1)
            first = Clock::now();
        last = Clock::now();
        return true;
    });
    const auto written = Clock::now();
    const std::uint64_t after = usedBytes(folder);
    const auto synced = Clock::now();
    RunFigures figures;
    const auto n = double(names.size());
    figures.nextMs = std::chrono::duration<double, std::milli>(last - first).count() / (n - 1);
    figures.syncMs = std::chrono::duration<double, std::milli>(synced - written).count() / n;
    figures.diskKb = (double(after) - double(before)) / 1024 / n;
    for (const QString& name : names) {
        const std::string path = outputFile(request.outFolder, name, format);
        if (figures.firstFile.empty()) {
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            struct stat info {};
            if (fd >= 0 && ::fstat(fd, &info) == 0) {
                figures.firstFile.resize(std::size_t(info.st_size));
                if (::read(fd, figures.firstFile.data(), figures.firstFile.size()) !=
                    ssize_t(figures.firstFile.size()))
                    figures.firstFile.clear();
            }
            if (fd >= 0)
                ::close(fd);
        }
        ::unlink(path.c_str());
    }
    ::rmdir(out.c_str());
    usedBytes(folder);
    return figures;
}

// `bytes` written `count` times as new files: open, write, close.
RunFigures bareWrite(const std::string& folder, const std::vector<std::uint8_t>& bytes, int count) {
    const std::uint64_t before = usedBytes(folder);
    const auto start = Clock::now();
    for (int file = 0; file < count; ++file) {
        const std::string path = folder + "bare-" + std::to_string(file);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size())) {
            std::fprintf(stderr, "%s: %s\n", path.c_str(), std::strerror(errno));
            std::exit(1);
        }
        ::close(fd);
    }
    const auto written = Clock::now();
    const std::uint64_t after = usedBytes(folder);
    const auto synced = Clock::now();
    RunFigures figures;
    figures.nextMs = std::chrono::duration<double, std::milli>(written - start).count() / count;
    figures.syncMs = std::chrono::duration<double, std::milli>(synced - written).count() / count;
    figures.diskKb = (double(after) - double(before)) / 1024 / count;
    for (int file = 0; file < count; ++file)
        ::unlink((folder + "bare-" + std::to_string(file)).c_str());
    usedBytes(folder);
    return figures;
}

int runBatches(int argc, char** argv, const std::string& picturePath, int files,
               const std::vector<std::string>& folders) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    const picture::Bitmap base = picture::loadPicture(picturePath);
    QStringList names;
    for (int k = 0; k < files; ++k)
        names << (k % 2 ? QStringLiteral("山田 %1").arg(k) : QStringLiteral("Name %1").arg(k));
    std::printf("%d names on %u x %u; per name after the first\n", files, base.width(),
                base.height());
    std::printf("%-8s %-6s %-14s %10s %10s %12s\n", "fs", "format", "run", "next ms", "sync ms",
                "disk KB");
    for (const auto& folder : folders) {
        const std::string type = fileSystemType(folder);
        for (const OutputFormat format : {OutputFormat::Bmp, OutputFormat::Png}) {
            const char* formatName = format == OutputFormat::Bmp ? "bmp" : "png";
            std::vector<std::uint8_t> sample;
            for (const bool share : {true, false}) {
                const RunFigures figures = runOnce(folder, base, names, format, share);
                sample = figures.firstFile;
                std::printf("%-8s %-6s %-14s %10.2f %10.2f %12.0f\n", type.c_str(), formatName,
                            share ? "shared" : "not shared", figures.nextMs, figures.syncMs,
                            figures.diskKb);
                std::fflush(stdout);
            }
            const RunFigures bare = bareWrite(folder, sample, files);
            std::printf("%-8s %-6s %-14s %10.2f %10.2f %12.0f\n", type.c_str(), formatName,
                        "bare write", bare.nextMs, bare.syncMs, bare.diskKb);
            std::fflush(stdout);
        }
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    int files = 20;                          // at least 2
    std::size_t size = 3 * 4896 * 3264 + 54; // a 15 MP BMP, 24 bits
    std::size_t band = 600 * 1024;
    std::vector<std::string> folders;
    std::string picturePath;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        if (flag == "--files" && i + 1 < argc)
            files = std::atoi(argv[++i]);
        else if (flag == "--size" && i + 1 < argc)
            size = std::strtoull(argv[++i], nullptr, 10);
        else if (flag == "--band" && i + 1 < argc)
            band = std::strtoull(argv[++i], nullptr, 10);
        else if (flag == "--run" && i + 1 < argc)
            picturePath = argv[++i];
        else
            folders.push_back(flag.ends_with('/') ? flag : flag + "/");
    }
    if (folders.empty() || files < 2 || band >= size) {
        std::fprintf(stderr, "usage: pelvaro-clone-bench [--files N] [--size BYTES] "
                             "[--band BYTES] FOLDER...\n"
                             "       pelvaro-clone-bench --run PICTURE [--files N] FOLDER...\n");
        return 2;
    }
    if (!picturePath.empty())
        return runBatches(argc, argv, picturePath, files, folders);
    std::vector<std::uint8_t> base(size);
    std::uint32_t state = 1;
    for (auto& byte : base) {
        state = state * 1664525u + 1013904223u;
        byte = std::uint8_t(state >> 24);
    }
    std::printf("%d files of %.1f MB, band %.0f KB at the end; per file\n", files,
                double(size) / 1e6, double(band) / 1024);
    std::printf("%-8s %-7s %10s %10s %10s %12s\n", "fs", "mode", "first ms", "next ms", "sync ms",
                "disk KB");
    for (const auto& folder : folders) {
        const std::string type = fileSystemType(folder);
        for (const bool share : {false, true}) {
            const Figures figures = measure(folder, base, band, files, share);
            std::printf("%-8s %-7s %10.2f %10.2f %10.2f %12.0f\n", type.c_str(),
                        !share           ? "write"
                        : figures.cloned ? "clone"
                                         : "refused",
                        figures.firstMs, figures.writeMs, figures.syncMs, figures.diskKb);
        }
    }
    return 0;
}
