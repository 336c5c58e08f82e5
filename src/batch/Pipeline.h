// Encoding names on worker threads while the calling thread writes the files
// in list order.
#pragma once

#include "encode/Encoder.h"
#include "save/OutputFile.h"

#include <cstddef>
#include <functional>

namespace pelvaro::batch {

// Called on a worker thread: the file for name `index`, from that worker's encoder.
using EncodeFn = std::function<save::FilePieces(encode::EncoderWorker& encoder, std::size_t index)>;
// Called on the calling thread, in index order; false stops the run.
using WriteFn = std::function<bool(std::size_t index, save::FilePieces pieces)>;

// Encodes names 0..count-1 with up to `workers` threads and hands each file to
// `write`. Threads that cannot be made mean fewer workers, down to the calling
// thread alone. An exception from an encoder reaches the caller when its name
// is due, after every earlier file has been written; one from `write` ends the
// run at once. No thread outlives the call.
void encodeInOrder(encode::EncoderRun& encoders, std::size_t count, int workers,
                   const EncodeFn& encode, const WriteFn& write);

} // namespace pelvaro::batch
