#include "batch/ProcessSettings.h"

#include <QThread>
#include <algorithm>
#include <csignal>
#include <mutex>

namespace pelvaro::batch {

void applyProcessSettings() {
    static std::once_flag once;
    std::call_once(once, [] { std::signal(SIGXFSZ, SIG_IGN); });
}

int defaultJobs() {
    return std::max(1, QThread::idealThreadCount());
}

} // namespace pelvaro::batch
