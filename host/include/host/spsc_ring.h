// Lock-free rings between one producing and one consuming thread, their storage made with them:
// neither side allocates, locks or waits. For a real-time thread and the thread that feeds it
// (records such as MIDI messages, and frames of audio channels).
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

namespace host {

// Fixed-size records, oldest first.
template <class T> class SpscRing {
    static_assert(std::is_trivially_copyable_v<T>);

  public:
    explicit SpscRing(size_t capacity) : slots_(capacity + 1) {}
    SpscRing(const SpscRing&) = delete;
    SpscRing& operator=(const SpscRing&) = delete;

    // Producer. False, storing nothing, when the ring is full.
    bool push(const T& item) {
        const size_t tail = tail_.load(std::memory_order_relaxed);
        const size_t after = next(tail);
        if (after == head_.load(std::memory_order_acquire)) return false;
        slots_[tail] = item;
        tail_.store(after, std::memory_order_release);
        return true;
    }

    // Consumer: the oldest record, left in place; null when the ring is empty.
    const T* front() const {
        const size_t head = head_.load(std::memory_order_relaxed);
        return head == tail_.load(std::memory_order_acquire) ? nullptr : &slots_[head];
    }
    void pop() {
        head_.store(next(head_.load(std::memory_order_relaxed)), std::memory_order_release);
    }

  private:
    size_t next(size_t i) const { return i + 1 == slots_.size() ? 0 : i + 1; }

    std::vector<T> slots_;
    alignas(64) std::atomic<size_t> head_{0};
    alignas(64) std::atomic<size_t> tail_{0};
};

// Frames of a fixed number of audio channels, each channel stored apart so that whole runs copy
// at once. Positions count frames since the start and never wrap in practice (64 bits).
class FrameRing {
  public:
    FrameRing(size_t channels, size_t capacity)
        : channels_(channels), capacity_(std::max<size_t>(capacity, 1)),
          storage_(channels_ * capacity_) {}
    FrameRing(const FrameRing&) = delete;
    FrameRing& operator=(const FrameRing&) = delete;

    size_t channels() const { return channels_; }
    size_t capacity() const { return capacity_; }
    // Frames written and not yet read, as either side sees them.
    size_t readable() const {
        return static_cast<size_t>(written_.load(std::memory_order_acquire) -
                                   read_.load(std::memory_order_acquire));
    }
    size_t writable() const { return capacity_ - readable(); }

    // Producer: up to `frames` frames from one pointer per channel; returns how many fit.
    size_t write(const float* const* in, size_t frames) {
        const uint64_t at = written_.load(std::memory_order_relaxed);
        frames = std::min(
            frames, capacity_ - static_cast<size_t>(at - read_.load(std::memory_order_acquire)));
        copy(at, frames, [&](size_t c, size_t ring, size_t offset, size_t n) {
            if (in[c])
                std::memcpy(&storage_[ring], in[c] + offset, n * sizeof(float));
            else
                std::fill_n(&storage_[ring], n, 0.0f);
        });
        written_.store(at + frames, std::memory_order_release);
        return frames;
    }

    // Consumer: up to `frames` frames into one pointer per channel; returns how many there were.
    size_t read(float* const* out, size_t frames) {
        const uint64_t at = read_.load(std::memory_order_relaxed);
        frames =
            std::min(frames, static_cast<size_t>(written_.load(std::memory_order_acquire) - at));
        copy(at, frames, [&](size_t c, size_t ring, size_t offset, size_t n) {
            std::memcpy(out[c] + offset, &storage_[ring], n * sizeof(float));
        });
        read_.store(at + frames, std::memory_order_release);
        return frames;
    }

    // Consumer: passes over up to `frames` frames; returns how many there were.
    size_t skip(size_t frames) {
        const uint64_t at = read_.load(std::memory_order_relaxed);
        frames =
            std::min(frames, static_cast<size_t>(written_.load(std::memory_order_acquire) - at));
        read_.store(at + frames, std::memory_order_release);
        return frames;
    }
    // Frames read or passed over since the start, and frames written.
    uint64_t readPosition() const { return read_.load(std::memory_order_acquire); }
    uint64_t writePosition() const { return written_.load(std::memory_order_acquire); }

  private:
    // Calls `move(channel, ring index, offset in the caller's run, count)` for the one or two
    // stretches the frames occupy in each channel's storage.
    template <class Move> void copy(uint64_t at, size_t frames, Move&& move) {
        const auto start = static_cast<size_t>(at % capacity_);
        const size_t first = std::min(frames, capacity_ - start);
        for (size_t c = 0; c < channels_; ++c) {
            const size_t base = c * capacity_;
            if (first) move(c, base + start, 0, first);
            if (frames > first) move(c, base, first, frames - first);
        }
    }

    size_t channels_;
    size_t capacity_;
    std::vector<float> storage_;
    alignas(64) std::atomic<uint64_t> written_{0};
    alignas(64) std::atomic<uint64_t> read_{0};
};

} // namespace host
