// Storage for the bytes of a block's events, its capacity fixed when made: running a block
// never allocates. What does not fit is refused, and the caller drops the event.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace host {

class ByteArena {
  public:
    explicit ByteArena(size_t capacity = 0) : storage_(capacity) {}

    // Room for `size` bytes written in place, or null when they do not fit. Empty bytes
    // always fit.
    uint8_t* reserve(size_t size) {
        static uint8_t none;
        if (size == 0) return &none;
        if (size > storage_.size() - used_) return nullptr;
        uint8_t* room = storage_.data() + used_;
        used_ += size;
        return room;
    }
    // A copy of the bytes, or null.
    const uint8_t* store(const void* data, size_t size) {
        uint8_t* room = reserve(size);
        if (room && size) std::memcpy(room, data, size);
        return room;
    }
    void reset() { used_ = 0; }
    size_t capacity() const { return storage_.size(); }
    size_t used() const { return used_; }

  private:
    std::vector<uint8_t> storage_;
    size_t used_ = 0;
};

} // namespace host
