// Value changes handed to a running engine by another thread (a live control, an OSC message,
// an editor): a lock-free ring with one producing thread and one consumer, the engine, which
// drains it at the start of a block. Its slots are made with it: neither side allocates.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "host/types.h"

namespace host {

class ValueQueue {
  public:
    static constexpr size_t kTextCapacity = 256; // bytes a slot holds unless asked for more

    struct Change {
        int32_t node = 0;
        int32_t pin = 0;
        EventValue value;       // bytes stay valid while the change is being delivered
        int64_t rampFrames = 0; // above 0: a ramp to `value` (volts) over that many samples
    };

    // `slotBytes`: the longest text or blob one change may carry.
    explicit ValueQueue(size_t capacity, size_t slotBytes = kTextCapacity)
        : slots_(capacity + 1), bytes_((capacity + 1) * slotBytes), slotBytes_(slotBytes) {}
    ValueQueue(const ValueQueue&) = delete;
    ValueQueue& operator=(const ValueQueue&) = delete;

    size_t slotBytes() const { return slotBytes_; }

    // Producer. False, queueing nothing, when the queue is full or a text or blob is longer
    // than a slot holds.
    bool push(int32_t node, int32_t pin, double number) {
        return put(node, pin, EventValue(number));
    }
    bool pushText(int32_t node, int32_t pin, std::string_view text) {
        if (text.size() > slotBytes_) return false;
        return put(node, pin, EventValue::text(text));
    }
    bool pushBytes(int32_t node, int32_t pin, const void* data, size_t size) {
        if (size > slotBytes_) return false;
        return put(node, pin, EventValue::bytes(data, size));
    }
    // A ramp of an unconnected audio input from where it stands at the start of the next block
    // to `volts`, which it reaches `frames` (above 0) samples later and holds.
    bool pushRamp(int32_t node, int32_t pin, double volts, int64_t frames) {
        return put(node, pin, EventValue(volts), frames);
    }

    // Consumer: hands every change queued so far to `deliver`, oldest first.
    template <class Deliver> size_t drain(Deliver&& deliver) {
        size_t head = head_.load(std::memory_order_relaxed);
        const size_t tail = tail_.load(std::memory_order_acquire);
        size_t count = 0;
        for (; head != tail; head = next(head), ++count) {
            Slot& slot = slots_[head];
            Change change{slot.node, slot.pin, slot.number, slot.rampFrames};
            if (slot.kind != EventValue::Kind::Number) {
                change.value.kind = slot.kind;
                change.value.data = reinterpret_cast<const uint8_t*>(bytesOf(head));
                change.value.size = slot.size;
            }
            deliver(change);
        }
        head_.store(head, std::memory_order_release);
        return count;
    }

  private:
    struct Slot {
        int32_t node = 0;
        int32_t pin = 0;
        double number = 0.0;
        int64_t rampFrames = 0;
        EventValue::Kind kind = EventValue::Kind::Number;
        uint32_t size = 0;
    };

    size_t next(size_t i) const { return i + 1 == slots_.size() ? 0 : i + 1; }
    char* bytesOf(size_t slot) { return bytes_.data() + slot * slotBytes_; }

    bool put(int32_t node, int32_t pin, const EventValue& value, int64_t rampFrames = 0) {
        if (value.kind != EventValue::Kind::Number && value.size > slotBytes_) return false;
        const size_t tail = tail_.load(std::memory_order_relaxed);
        const size_t after = next(tail);
        if (after == head_.load(std::memory_order_acquire)) return false; // full
        Slot& slot = slots_[tail];
        slot.node = node;
        slot.pin = pin;
        slot.number = value.number;
        slot.rampFrames = rampFrames;
        slot.kind = value.kind;
        slot.size = value.kind == EventValue::Kind::Number ? 0 : value.size;
        if (slot.size) std::memcpy(bytesOf(tail), value.data, slot.size);
        tail_.store(after, std::memory_order_release);
        return true;
    }

    std::vector<Slot> slots_;
    std::vector<char> bytes_;
    size_t slotBytes_;
    alignas(64) std::atomic<size_t> head_{0}; // next slot to read
    alignas(64) std::atomic<size_t> tail_{0}; // next slot to write
};

} // namespace host
