#include "TwoThreadDigests.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace QLSign {
namespace {

// The calling thread reads each chunk into a slot and computes MD5 over it; SHA-256 and, when
// there is one, the copy each follow on a thread of their own. A slot is reused once every
// stage is done with the chunk it held.
class TwoThreadDigests final : public DigestEngine {
  public:
    explicit TwoThreadDigests(ByteSink* copy) : copy_(copy) {
        for (Slot& slot : slots_) slot.buffer.resize(kDigestChunkSize);
        try {
            stages_[kSha256].thread = std::thread([this] { Work(kSha256); });
            if (copy_ != nullptr) stages_[kCopy].thread = std::thread([this] { Work(kCopy); });
        } catch (...) {
            Stop();
            throw;
        }
    }

    ~TwoThreadDigests() override { Stop(); }

    std::uint8_t* NextBuffer() override {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return submitted_ - SlowestStage() < kSlots; });
        return slots_[submitted_ % kSlots].buffer.data();
    }

    void Submit(std::uint64_t filePosition, std::size_t size, bool digest,
                std::size_t copyBytes) override {
        Slot& slot = slots_[submitted_ % kSlots];
        slot.size = size;
        slot.digest = digest;
        slot.copyBytes = copyBytes;
        {
            std::lock_guard lock(mutex_);
            ++submitted_;
        }
        changed_.notify_all();
        // Every stage only reads the chunk; the others start on it at once.
        if (digest) digests_.UpdateMd5(filePosition, slot.buffer.data(), size);
    }

    bool Finish(DigestRecord& record) override {
        Stop();
        digests_.Finish(record);
        return copyOk_;
    }

  private:
    // Enough chunks in flight to ride out a write that stalls for a moment.
    static constexpr std::size_t kSlots = 8;
    enum StageIndex { kSha256, kCopy, kStages };

    struct Slot {
        std::vector<std::uint8_t> buffer;
        std::size_t size = 0;
        bool digest = false;
        std::size_t copyBytes = 0;
    };

    struct Stage {
        std::thread thread;
        std::size_t finished = 0;  // chunks done with, under mutex_
    };

    // Under mutex_.
    std::size_t SlowestStage() const {
        std::size_t slowest = stages_[kSha256].finished;
        if (copy_ != nullptr) slowest = std::min(slowest, stages_[kCopy].finished);
        return slowest;
    }

    void Work(StageIndex index) {
        Stage& stage = stages_[index];
        for (;;) {
            std::size_t next = 0;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return stage.finished < submitted_ || stopping_; });
                if (stage.finished == submitted_) return;
                next = stage.finished;
            }
            const Slot& slot = slots_[next % kSlots];
            if (index == kSha256) {
                if (slot.digest) digests_.UpdateSha256(slot.buffer.data(), slot.size);
            } else if (slot.copyBytes != 0 && copyOk_) {
                copyOk_ = copy_->Write(slot.buffer.data(), slot.copyBytes);
            }
            {
                std::lock_guard lock(mutex_);
                ++stage.finished;
            }
            changed_.notify_all();
        }
    }

    // Lets the stages finish every submitted chunk, then joins them.
    void Stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        for (Stage& stage : stages_) {
            if (stage.thread.joinable()) stage.thread.join();
        }
    }

    ByteSink* copy_;
    std::array<Slot, kSlots> slots_;
    ContentDigests digests_;  // MD5 from the caller's thread, SHA-256 from its stage's
    bool copyOk_ = true;      // written by the copy stage, read after it is joined

    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t submitted_ = 0;
    bool stopping_ = false;
    std::array<Stage, kStages> stages_;
};

}  // namespace

std::unique_ptr<DigestEngine> MakeTwoThreadDigests(ByteSink* copy) {
    try {
        return std::make_unique<TwoThreadDigests>(copy);
    } catch (const std::system_error&) {
        return MakeInterleavedDigests(copy);
    }
}

}  // namespace QLSign
