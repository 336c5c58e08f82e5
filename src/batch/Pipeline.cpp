#include "batch/Pipeline.h"

#include "system/Memory.h"

#include <QThread>

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace pelvaro::batch {

namespace {

// Address space a worker takes beyond its stack: its thread's malloc arena (64 MiB
// reserved), its encoder with its copy of the picture, and the font engines its
// thread loads.
constexpr std::size_t kWorkerRoom = std::size_t(192) << 20;

// Whether the address space has room for `workers` workers, counting those that
// have started but may not have taken their room yet. Some libraries below us
// (fontconfig) crash instead of failing when memory runs out, so a worker is
// only started with room to spare.
bool roomForWorkers(std::size_t workers) {
    return system::addressSpaceFree((system::threadStackBytes() + kWorkerRoom) * workers);
}

// Workers take the next name in list order, one at a time; a worker's pieces
// point into its own encoder's buffers, so it waits until the writer has used
// them before it takes another name. Names are taken in order and a worker
// holds one at most, so the name the writer waits for is always being encoded.
// Threads: each worker touches only its own encoder and, under the mutex, its
// own slot and the next index; the calling thread writes, and reads slots under
// the mutex. The encoders, the callbacks and the count are read-only while it runs.
class EncodeRun {
public:
    EncodeRun(encode::EncoderRun& encoders, std::size_t count, const EncodeFn& encode)
        : encoders_(encoders), count_(count), encode_(encode) {}

    ~EncodeRun() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        for (const std::unique_ptr<QThread>& thread : threads_)
            thread->wait();
    }

    // Starts up to `workers` threads; returns how many started.
    std::size_t start(int workers) {
        slots_.reserve(std::size_t(workers));
        threads_.reserve(std::size_t(workers));
        for (int w = 0; w < workers && roomForWorkers(std::size_t(w) + 1); ++w) {
            // The workers are Qt's threads: the per-thread clean-up Qt does for
            // the font engines a worker loaded runs only on threads Qt knows.
            if (!startWorker())
                break;
        }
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

    void work(Slot& slot) {
        std::unique_ptr<encode::EncoderWorker> encoder;
        for (;;) {
            std::size_t index;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return !slot.ready || stopping_; });
                if (stopping_ || next_ >= count_)
                    return;
                index = next_++;
            }
            save::FilePieces pieces;
            std::exception_ptr error;
            try {
                if (!encoder)
                    encoder = encoders_.makeWorker();
                pieces = encode_(*encoder, index);
            } catch (...) {
                error = std::current_exception();
            }
            {
                std::lock_guard lock(mutex_);
                slot.index = index;
                slot.pieces = pieces;
                slot.error = error;
                slot.ready = true;
                // After an error no later name is needed.
                if (error)
                    next_ = count_;
            }
            changed_.notify_all();
        }
    }

    encode::EncoderRun& encoders_;
    const std::size_t count_;
    const EncodeFn& encode_;
    std::vector<Slot> slots_; // reserved up front: workers hold pointers into it
    std::vector<std::unique_ptr<QThread>> threads_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t next_ = 0;
    bool stopping_ = false;
};

void encodeOnThisThread(encode::EncoderRun& encoders, std::size_t count, const EncodeFn& encode,
                        const WriteFn& write) {
    const std::unique_ptr<encode::EncoderWorker> encoder = encoders.makeWorker();
    for (std::size_t index = 0; index < count; ++index)
        if (!write(index, encode(*encoder, index)))
            return;
}

} // namespace

void encodeInOrder(encode::EncoderRun& encoders, std::size_t count, int workers,
                   const EncodeFn& encode, const WriteFn& write) {
    if (count == 0)
        return;
    if (workers > 1) {
        EncodeRun run(encoders, count, encode);
        if (run.start(workers) > 0) {
            for (std::size_t index = 0; index < count; ++index) {
                const bool goOn = write(index, run.take(index));
                run.release(index);
                if (!goOn)
                    return;
            }
            return;
        }
    }
    encodeOnThisThread(encoders, count, encode, write);
}

} // namespace pelvaro::batch
