#include "TwoThreadDigests.h"

#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace QLSign {
namespace {

class TwoThreadDigests final : public DigestEngine {
  public:
    explicit TwoThreadDigests(ByteSink* copy) : copy_(copy) {
        for (Slot& slot : slots_) slot.buffer.resize(kDigestChunkSize);
        worker_ = std::thread([this] { Work(); });
    }

    ~TwoThreadDigests() override { Stop(); }

    std::uint8_t* NextBuffer() override {
        std::unique_lock lock(mutex_);
        // The slot is free once the worker is done with the chunk it held.
        changed_.wait(lock, [&] { return submitted_ - finished_ < kSlots; });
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
        // Both threads only read the chunk; the worker starts on it at once.
        if (digest) digests_.UpdateMd5(filePosition, slot.buffer.data(), size);
    }

    bool Finish(DigestRecord& record) override {
        Stop();
        digests_.Finish(record);
        return copyOk_;
    }

  private:
    static constexpr std::size_t kSlots = 4;

    struct Slot {
        std::vector<std::uint8_t> buffer;
        std::size_t size = 0;
        bool digest = false;
        std::size_t copyBytes = 0;
    };

    void Work() {
        for (;;) {
            std::size_t next = 0;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return finished_ < submitted_ || stopping_; });
                if (finished_ == submitted_) return;
                next = finished_;
            }
            const Slot& slot = slots_[next % kSlots];
            if (slot.digest) digests_.UpdateSha256(slot.buffer.data(), slot.size);
            if (slot.copyBytes != 0 && copyOk_) {
                copyOk_ = copy_->Write(slot.buffer.data(), slot.copyBytes);
            }
            {
                std::lock_guard lock(mutex_);
                ++finished_;
            }
            changed_.notify_all();
        }
    }

    // Lets the worker finish every submitted chunk, then joins it.
    void Stop() {
        if (!worker_.joinable()) return;
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        worker_.join();
    }

    ByteSink* copy_;
    std::array<Slot, kSlots> slots_;
    ContentDigests digests_;  // MD5 from the caller's thread, SHA-256 from the worker's
    bool copyOk_ = true;      // written by the worker, read after it is joined

    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t submitted_ = 0;
    std::size_t finished_ = 0;
    bool stopping_ = false;
    std::thread worker_;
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
