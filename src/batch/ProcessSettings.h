// Settings the whole process needs, the same for the window and pelvaro-batch.
#pragma once

namespace pelvaro::batch {

// A file-size limit (SIGXFSZ) fails the write with EFBIG instead of ending the
// process. Safe to call more than once and from any thread.
void applyProcessSettings();

// The workers a run uses unless told otherwise: one per processor, at least one.
int defaultJobs();

} // namespace pelvaro::batch
