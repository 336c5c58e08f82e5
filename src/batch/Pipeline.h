// Encoding names on worker threads while the calling thread writes the files
// in list order.
#pragma once

#include "encode/Encoder.h"
#include "save/OutputFile.h"
#include "system/Memory.h"

#include <cstddef>
#include <functional>

namespace pelvaro::batch {

// Called on a worker thread: the file for name `index`, from that worker's encoder.
using EncodeFn = std::function<save::FilePieces(encode::EncoderWorker& encoder, std::size_t index)>;
// Called on the calling thread, in index order; false stops the run.
using WriteFn = std::function<bool(std::size_t index, save::FilePieces pieces)>;

// What one more worker takes: memory it uses (`resident`: its encoder and the
// font engines its thread loads) and address space it only reserves beyond
// that (`reserved`: its stack and its thread's malloc arena).
struct WorkerNeed {
    std::size_t resident = 0;
    std::size_t reserved = 0;
};

// The need of a worker whose encoder holds `encoderBytes`.
WorkerNeed workerNeed(std::size_t encoderBytes);

// How many of `wanted` workers fit in `room`: their address space under the
// address-space room, their memory in use under the resident room. At least
// one, whose running out of memory the run then tells.
int workersThatFit(int wanted, const system::MemoryRoom& room, const WorkerNeed& need);

// Encodes names 0..count-1 with up to `workers` threads, as many as the memory
// there is holds (workersThatFit with the encoders' workerBytes()), and hands
// each file to `write`. Threads that cannot be made mean fewer workers, down to
// the calling thread alone. A worker that runs out of memory hands its name
// back and stops, while another goes on; the last one's std::bad_alloc is the
// run's. Any other exception from an encoder reaches the caller when its name
// is due, after every earlier file has been written; one from `write` ends the
// run at once. No thread outlives the call.
void encodeInOrder(encode::EncoderSetup& encoders, std::size_t count, int workers,
                   const EncodeFn& encode, const WriteFn& write);

} // namespace pelvaro::batch
