// Being told to quit: SIGINT, SIGTERM, SIGHUP and SIGQUIT on POSIX, the
// console's control events on Windows.
#pragma once

namespace pelvaro::system {

// Makes the interrupts call `cleanup` (on the thread that takes one; it must be
// safe there: no allocation, no lock) and then end the process as that
// interrupt ends it; where the process survives it (PID 1 of a PID namespace)
// it exits with 128 + the signal. An interrupt already ignored or handled is
// left as it is (nohup keeps working). The first call decides; later calls do
// nothing.
void onInterrupt(void (*cleanup)() noexcept);

// Makes writing past the file size limit an error of the write (EFBIG) rather
// than a signal that ends the process. Nothing to do on Windows.
void ignoreFileSizeSignal();

// Stops the calling thread for good, for a handler that must let another
// thread's cleanup end the process.
[[noreturn]] void waitForever() noexcept;
// Waits a millisecond, safely inside a handler.
void pauseBriefly() noexcept;

} // namespace pelvaro::system
