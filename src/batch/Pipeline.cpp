#include "batch/Pipeline.h"

#include "system/Memory.h"

#include <QThread>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace pelvaro::batch {

namespace {

// Beyond its encoder, a worker's thread loads its own font engines and glyph
// caches (the stamp draws on every thread), and glibc gives it a malloc arena
// of 64 MiB of address space, reserved and mostly never used.
constexpr std::size_t kThreadFontRoom = std::size_t(16) << 20;
constexpr std::size_t kThreadArena = std::size_t(64) << 20;

} // namespace

WorkerNeed workerNeed(std::size_t encoderBytes) {
    return {encoderBytes + kThreadFontRoom, system::threadStackBytes() + kThreadArena};
}

int workersThatFit(int wanted, const system::MemoryRoom& room, const WorkerNeed& need) {
    const auto fit = [](std::size_t roomBytes, std::size_t each) {
        return each == 0 ? SIZE_MAX : roomBytes / each;
    };
    const std::size_t fits = std::min(fit(room.addressSpace, need.resident + need.reserved),
                                      fit(room.resident, need.resident));
    return int(std::clamp<std::size_t>(fits, 1, std::size_t(std::max(wanted, 1))));
}

namespace {

// Whether the address space has room for `workers` workers of `need`, counting
// those that have started but may not have taken their room yet. Some libraries
// below us (fontconfig) crash instead of failing when memory runs out, so a
// worker is only started with room to spare.
bool roomForWorkers(std::size_t workers, const WorkerNeed& need) {
    return system::addressSpaceFree((need.resident + need.reserved) * workers);
}

// Workers take the next name in list order, one at a time, a name handed back
// first; a worker's pieces point into its own encoder's buffers, so it waits
// until the writer has used them before it takes another name. A worker that
// runs out of memory drops its encoder, hands its name back and stops, unless
// it is the last one. A waiting worker whose file is for a later name than one
// handed back gives its file up (the writer is still before both) and takes
// the earlier name, so the name the writer waits for is always being encoded.
// Threads: each worker touches only its own encoder and, under the mutex, its
// own slot, the names handed back, the next index and the count of workers;
// the calling thread writes, and reads slots under the mutex. The encoders,
// the callbacks and the count are read-only while it runs.
class WorkerPool {
public:
    WorkerPool(encode::EncoderSetup& encoders, std::size_t count, const EncodeFn& encode)
        : encoders_(encoders), count_(count), encode_(encode) {}

    ~WorkerPool() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        for (const std::unique_ptr<QThread>& thread : threads_)
            thread->wait();
    }

    // Starts up to `workers` threads of `need`; returns how many started.
    std::size_t start(int workers, const WorkerNeed& need) {
        slots_.reserve(std::size_t(workers));
        threads_.reserve(std::size_t(workers));
        for (int w = 0; w < workers && roomForWorkers(std::size_t(w) + 1, need); ++w) {
            // The workers are Qt's threads: the per-thread clean-up Qt does for
            // the font engines a worker loaded runs only on threads Qt knows.
            if (!startWorker())
                break;
        }
        {
            std::lock_guard lock(mutex_);
            started_ = true;
        }
        changed_.notify_all();
        return threads_.size();
    }

    // Waits for name `index`; rethrows the worker's error for it.
    save::FilePieces take(std::size_t index) {
        std::unique_lock lock(mutex_);
        Slot* found = nullptr;
        changed_.wait(lock, [&] {
            for (Slot& slot : slots_)
                if (slot.ready && slot.index == index)
                    found = &slot;
            return found != nullptr;
        });
        if (found->error)
            std::rethrow_exception(found->error);
        return found->pieces;
    }

    // The file for name `index` is written: its worker may go on.
    void release(std::size_t index) {
        {
            std::lock_guard lock(mutex_);
            for (Slot& slot : slots_)
                if (slot.ready && slot.index == index)
                    slot.ready = false;
        }
        changed_.notify_all();
    }

private:
    // One more worker with its own slot; false, with no slot left behind, when
    // no thread can be made.
    bool startWorker() {
        try {
            std::lock_guard lock(mutex_);
            slots_.emplace_back();
            Slot* slot = &slots_.back();
            std::unique_ptr<QThread> thread(QThread::create([this, slot] { work(*slot); }));
            thread->start();
            // A thread that could not be made neither runs nor has finished.
            if (!thread->isRunning() && !thread->isFinished()) {
                slots_.pop_back();
                return false;
            }
            threads_.push_back(std::move(thread));
            ++working_;
            return true;
        } catch (...) {
            std::lock_guard lock(mutex_);
            if (slots_.size() > threads_.size())
                slots_.pop_back();
            return false;
        }
    }

    struct Slot {
        bool ready = false;
        std::size_t index = 0;
        save::FilePieces pieces;
        std::exception_ptr error;
    };

    // Under the mutex: the first name whose error waits for the writer; no
    // later name is needed while it stands.
    std::size_t firstError() const {
        std::size_t first = count_;
        for (const Slot& slot : slots_)
            if (slot.ready && slot.error)
                first = std::min(first, slot.index);
        return first;
    }

    // Under the mutex: the next name to encode, a handed-back one first.
    bool nextName(std::size_t& index) {
        if (!handedBack_.empty()) {
            index = *handedBack_.begin();
            handedBack_.erase(handedBack_.begin());
            return true;
        }
        if (next_ >= firstError())
            return false;
        index = next_++;
        return true;
    }

    // Under the mutex: a worker stops.
    void stopWorking() {
        --working_;
        changed_.notify_all();
    }

    void work(Slot& slot) {
        {
            // Until every worker has started, one that ran out of memory could
            // not tell whether it is the last, and would end the run.
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return started_ || stopping_; });
        }
        std::unique_ptr<encode::EncoderWorker> encoder;
        for (;;) {
            std::size_t index;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] {
                    return stopping_ || !slot.ready ||
                           (!handedBack_.empty() && *handedBack_.begin() < slot.index);
                });
                if (stopping_)
                    return stopWorking();
                if (slot.ready) {
                    // An earlier name came back: this file waits to be made again.
                    slot.ready = false;
                    handedBack_.insert(slot.index);
                }
                if (!nextName(index))
                    return stopWorking();
            }
            save::FilePieces pieces;
            std::exception_ptr error;
            bool outOfMemory = false;
            try {
                if (!encoder)
                    encoder = encoders_.makeWorker();
                pieces = encode_(*encoder, index);
            } catch (const std::bad_alloc&) {
                error = std::current_exception();
                outOfMemory = true;
            } catch (...) {
                error = std::current_exception();
            }
            if (outOfMemory)
                encoder.reset(); // its memory goes to the others, or to a try on its own
            {
                std::lock_guard lock(mutex_);
                if (outOfMemory && working_ > 1) {
                    handedBack_.insert(index);
                    return stopWorking();
                }
                slot.index = index;
                slot.pieces = pieces;
                slot.error = error;
                slot.ready = true;
            }
            changed_.notify_all();
        }
    }

    encode::EncoderSetup& encoders_;
    const std::size_t count_;
    const EncodeFn& encode_;
    std::vector<Slot> slots_; // reserved up front: workers hold pointers into it
    std::vector<std::unique_ptr<QThread>> threads_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t next_ = 0;
    std::set<std::size_t> handedBack_;
    int working_ = 0;      // workers that have not stopped
    bool started_ = false; // every worker there will be has started
    bool stopping_ = false;
};

void encodeOnThisThread(encode::EncoderSetup& encoders, std::size_t count, const EncodeFn& encode,
                        const WriteFn& write) {
    const std::unique_ptr<encode::EncoderWorker> encoder = encoders.makeWorker();
    for (std::size_t index = 0; index < count; ++index)
        if (!write(index, encode(*encoder, index)))
            return;
}

} // namespace

void encodeInOrder(encode::EncoderSetup& encoders, std::size_t count, int workers,
                   const EncodeFn& encode, const WriteFn& write) {
    if (count == 0)
        return;
    const WorkerNeed need = workerNeed(encoders.workerBytes());
    workers = std::min(workers, workersThatFit(workers, system::memoryRoom(), need));
    if (workers > 1) {
        WorkerPool pool(encoders, count, encode);
        if (pool.start(workers, need) > 0) {
            for (std::size_t index = 0; index < count; ++index) {
                const bool goOn = write(index, pool.take(index));
                pool.release(index);
                if (!goOn)
                    return;
            }
            return;
        }
    }
    encodeOnThisThread(encoders, count, encode, write);
}

} // namespace pelvaro::batch
