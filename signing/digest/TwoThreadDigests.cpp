#include "TwoThreadDigests.h"

#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <thread>

#include "ThreadPlacement.h"

namespace QLSign {

// The calling thread reads each chunk into a slot and computes MD5 over it (both digests, when
// SHA-256 has no thread); SHA-256 and, when the pass has one, the copy each follow on a thread
// of their own. A slot is reused once every
// stage is done with the chunk it held.
//
// A stage that has caught up sleeps until kWakeBatch chunks wait for it (or the pass ends), and
// then works through all it finds: one wake-up per megabyte rather than per chunk.
//
// The SHA-256 thread may not run on the CPU the reader ran on when the engine was made. Left
// free, the scheduler woke it onto the reader's CPU whenever the other CPU was busy (measured:
// with a nice-19 loop on the second of two CPUs, verify took 1.30 times MD5 alone, batched
// wake-ups or not, and spinning before sleeping made it worse), and the two digests then took
// turns. Kept off it, SHA-256 shares the busy CPU, where it needs only a quarter of the time.
class TwoThreadDigests::Stages {
  public:
    explicit Stages(bool sha256Thread) : sha256Thread_(sha256Thread) {
        for (Slot& slot : slots_) {
            slot.buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kDigestChunkSize);
        }
        if (sha256Thread_) Start(kSha256);
    }

    ~Stages() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        for (Stage& stage : stages_) {
            stage.wake.notify_one();
            if (stage.thread.joinable()) stage.thread.join();
        }
    }

    Stages(const Stages&) = delete;
    Stages& operator=(const Stages&) = delete;

    // False when the copy needs its thread and none can be started; the pass then runs on the
    // calling thread.
    bool Begin(ByteSink* copy) {
        if (copy != nullptr && !stages_[kCopy].thread.joinable()) {
            try {
                Start(kCopy);
            } catch (const std::system_error&) {
                return false;
            }
        }
        // Every stage finished the last pass in Finish, so none is reading these now.
        std::lock_guard lock(mutex_);
        copy_ = copy;
        copyOk_ = true;
        submitted_ = 0;
        finishing_ = false;
        for (Stage& stage : stages_) stage.finished = 0;
        return true;
    }

    std::uint8_t* NextBuffer() {
        std::unique_lock lock(mutex_);
        while (submitted_ - SlowestStage() >= kSlots) {
            callerWaiting_ = true;
            callerWake_.wait(lock);
            callerWaiting_ = false;
        }
        return slots_[submitted_ % kSlots].buffer.get();
    }

    void Submit(std::size_t size, bool digest, std::size_t copyBytes) {
        Slot& slot = slots_[submitted_ % kSlots];
        slot.size = size;
        slot.digest = digest;
        slot.copyBytes = copyBytes;
        std::array<bool, kStages> wake{};
        {
            std::lock_guard lock(mutex_);
            ++submitted_;
            for (int i = 0; i < kStages; ++i) {
                wake[i] = stages_[i].sleeping && Active(i) &&
                          submitted_ - stages_[i].finished >= kWakeBatch;
            }
        }
        for (int i = 0; i < kStages; ++i) {
            if (wake[i]) stages_[i].wake.notify_one();
        }
        // Every stage only reads the chunk; the others may be on it already.
        if (!digest) return;
        if (sha256Thread_) {
            digests_.UpdateMd5(slot.buffer.get(), size);
        } else {
            digests_.Update(slot.buffer.get(), size);
        }
    }

    bool Finish(DigestRecord& record) {
        std::unique_lock lock(mutex_);
        finishing_ = true;
        for (int i = 0; i < kStages; ++i) {
            if (Active(i)) stages_[i].wake.notify_one();
        }
        while (SlowestStage() != submitted_) {
            callerWaiting_ = true;
            callerWake_.wait(lock);
            callerWaiting_ = false;
        }
        digests_.Finish(record);
        return copyOk_;
    }

  private:
    // Enough chunks in flight to ride out a write that stalls for a moment.
    static constexpr std::size_t kSlots = 8;
    static constexpr std::size_t kWakeBatch = 4;
    enum StageIndex { kSha256, kCopy, kStages };

    struct Slot {
        std::unique_ptr<std::uint8_t[]> buffer;
        std::size_t size = 0;
        bool digest = false;
        std::size_t copyBytes = 0;
    };

    struct Stage {
        std::thread thread;
        std::condition_variable wake;
        std::size_t finished = 0;  // chunks of this pass done with, under mutex_
        bool sleeping = false;     // under mutex_
    };

    void Start(StageIndex index) {
        stages_[index].thread = std::thread([this, index] { Work(index); });
        if (index == kSha256) KeepOffTheCallersCpu(stages_[index].thread);
    }

    // Under mutex_.
    bool Active(int index) const { return index == kSha256 ? sha256Thread_ : copy_ != nullptr; }
    std::size_t SlowestStage() const {
        std::size_t slowest = submitted_;
        for (int i = 0; i < kStages; ++i) {
            if (Active(i)) slowest = std::min(slowest, stages_[i].finished);
        }
        return slowest;
    }
    bool HasWork(int index) const {
        if (!Active(index)) return false;
        const std::size_t waiting = submitted_ - stages_[index].finished;
        return waiting >= kWakeBatch || (finishing_ && waiting > 0);
    }

    void Work(StageIndex index) {
        Stage& stage = stages_[index];
        std::unique_lock lock(mutex_);
        for (;;) {
            stage.sleeping = true;
            stage.wake.wait(lock, [&] { return stopping_ || HasWork(index); });
            stage.sleeping = false;
            if (stopping_) return;
            // Works through every chunk there is, taking the lock only to count them.
            while (stage.finished < submitted_) {
                const Slot& slot = slots_[stage.finished % kSlots];
                lock.unlock();
                if (index == kSha256) {
                    if (slot.digest) digests_.UpdateSha256(slot.buffer.get(), slot.size);
                } else if (slot.copyBytes != 0 && copyOk_) {
                    copyOk_ = copy_->Write(slot.buffer.get(), slot.copyBytes);
                }
                lock.lock();
                ++stage.finished;
                if (callerWaiting_) callerWake_.notify_one();
            }
        }
    }

    const bool sha256Thread_;
    std::array<Slot, kSlots> slots_;
    ContentDigests digests_;  // MD5 from the caller's thread, SHA-256 from its stage's or both

    std::mutex mutex_;
    std::condition_variable callerWake_;
    bool callerWaiting_ = false;
    ByteSink* copy_ = nullptr;  // of the pass under way
    bool copyOk_ = true;        // written by the copy stage, read once it has finished
    std::size_t submitted_ = 0;
    bool finishing_ = false;
    bool stopping_ = false;
    std::array<Stage, kStages> stages_;
};

TwoThreadDigests::TwoThreadDigests(bool sha256Thread) : sha256Thread_(sha256Thread) {}
TwoThreadDigests::~TwoThreadDigests() = default;

void TwoThreadDigests::Begin(ByteSink* copy, std::uint64_t bytes) {
    single_ = true;
    if (bytes > kDigestChunkSize && (sha256Thread_ || copy != nullptr)) {
        try {
            if (!stages_) stages_ = std::make_unique<Stages>(sha256Thread_);
            single_ = !stages_->Begin(copy);
        } catch (const std::system_error&) {
            // No thread to be had: this pass runs here.
        }
    }
    if (single_) inline_.Begin(copy, bytes);
}

std::uint8_t* TwoThreadDigests::NextBuffer() {
    return single_ ? inline_.NextBuffer() : stages_->NextBuffer();
}

void TwoThreadDigests::Submit(std::size_t size, bool digest, std::size_t copyBytes) {
    if (single_) {
        inline_.Submit(size, digest, copyBytes);
    } else {
        stages_->Submit(size, digest, copyBytes);
    }
}

bool TwoThreadDigests::Finish(DigestRecord& record) {
    return single_ ? inline_.Finish(record) : stages_->Finish(record);
}

}  // namespace QLSign
