// The cost of the names check on long lists: the whole-list call, a checker's
// first call, and a checker's call after a one-line edit (what the window does
// on each keystroke), without a folder and with the folder's facts (the
// window's marks and the run's warnings ask the file system which names write
// one file). Prints milliseconds of this thread's CPU time, so other
// load on the machine does not count; asserts nothing.
#include "batch/Subfolders.h"
#include "names/NamesCheck.h"

#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

using namespace pelvaro::names;

namespace {

// Mixed Latin and Japanese names, one in fifty a repeat, one in a hundred in other case.
QStringList makeNames(int count) {
    QStringList names;
    names.reserve(count);
    const QString kana = QString::fromUtf8("山田太郎さくら");
    for (int i = 0; i < count; ++i) {
        if (i % 50 == 49)
            names.append(names[i / 2]);
        else if (i % 100 == 33)
            names.append(names[i - 1].toUpper());
        else if (i % 3 == 0)
            names.append(kana.left(2 + i % 5) + QString::number(i));
        else
            names.append(QStringLiteral("Person %1 of the list").arg(i));
        if (i % 40 == 0)
            names.append(QString());
    }
    return names;
}

template <typename F> double medianMs(int repeat, F&& run) {
    std::vector<double> times;
    for (int r = 0; r < repeat; ++r) {
        timespec start{}, end{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
        run();
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
        times.push_back(double(end.tv_sec - start.tv_sec) * 1e3 +
                        double(end.tv_nsec - start.tv_nsec) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    const int repeat = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const QString extension = QStringLiteral(".png");
    QTemporaryDir folder;
    std::printf("%8s %10s %12s %14s %14s %9s %16s\n", "lines", "findings", "whole (ms)",
                "checker 1st", "after edit", "per line", "edit, folder's");
    for (const int count : {10000, 100000}) {
        const QStringList names = makeNames(count);
        // The tool's list, as read from a file; the window's calls below convert theirs.
        const NamesList listed = names;
        std::size_t findings = 0;
        const double whole =
            medianMs(repeat, [&] { findings = checkNames(listed, extension).lines.size(); });
        const double first = medianMs(repeat, [&] {
            NamesChecker checker(extension);
            checker.check(names);
        });
        NamesChecker checker(extension);
        checker.check(names);
        QStringList edited = names;
        int edit = 0;
        const double afterEdit = medianMs(repeat, [&] {
            edited[names.size() / 2] += QChar(u'a' + edit++ % 26);
            checker.check(edited);
        });
        const double withFolder = medianMs(repeat, [&] {
            edited[names.size() / 2] += QChar(u'a' + edit++ % 26);
            checker.check(edited, pelvaro::batch::fileFactsIn(folder.path(),
                                                              pelvaro::encode::OutputFormat::Png));
        });
        std::printf("%8lld %10zu %12.2f %14.2f %14.2f %7.0fns %16.2f\n", (long long)names.size(),
                    findings, whole, first, afterEdit, afterEdit * 1e6 / double(names.size()),
                    withFolder);
    }
    return 0;
}
