// The value of a blob pin, on the processor side and the editor side alike.
#pragma once

#include <cstdint>
#include <cstring>

namespace mp {

// Owned byte array: size 0 and null data when empty. Its storage only grows (reserve, or an
// assignment larger than any before), so that a blob sized once is assigned on the audio thread
// without allocating.
class MpBlob {
  public:
    MpBlob() = default;
    MpBlob(int32_t size, const void* bytes) { assign(size, bytes); }
    MpBlob(const MpBlob& other) { assign(other.size_, other.data_); }
    MpBlob(MpBlob&& other) noexcept
        : size_(other.size_), capacity_(other.capacity_), data_(other.data_) {
        other.size_ = 0;
        other.capacity_ = 0;
        other.data_ = nullptr;
    }
    MpBlob& operator=(const MpBlob& other) {
        if (this != &other) assign(other.size_, other.data_);
        return *this;
    }
    MpBlob& operator=(MpBlob&& other) noexcept;
    ~MpBlob() { delete[] data_; }

    // Copies size bytes, reallocating only when they do not fit the storage; a size of 0 (or
    // less) empties the blob.
    void assign(int32_t size, const void* bytes);
    // Storage for at least `size` bytes; the value is unchanged.
    void reserve(int32_t size);

    int32_t getSize() const { return size_; }
    const uint8_t* getData() const { return size_ ? data_ : nullptr; }
    uint8_t* getData() { return size_ ? data_ : nullptr; }

    // Equal to `size` bytes at `bytes`.
    bool equals(int32_t size, const void* bytes) const {
        if (size != size_) return false;
        return size_ <= 0 || (bytes && std::memcmp(data_, bytes, static_cast<size_t>(size_)) == 0);
    }
    bool operator==(const MpBlob& other) const { return equals(other.size_, other.data_); }

  private:
    int32_t size_ = 0;
    int32_t capacity_ = 0;
    uint8_t* data_ = nullptr;
};

} // namespace mp
