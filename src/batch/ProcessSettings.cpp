/*
 * Makes the process ignore the file-size signal and derives the default worker count from the
 * processors.
 */
#include "batch/ProcessSettings.h"

#include "system/Signals.h"

#include <QThread>
#include <algorithm>

namespace pelvaro::batch {

void applyProcessSettings() {
    system::ignoreFileSizeSignal();
}

int defaultJobs() {
    return std::max(1, QThread::idealThreadCount());
}

} // namespace pelvaro::batch
