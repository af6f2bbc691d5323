// MpBlob.
#include "mp/blob.h"

namespace mp {

// Takes over the other blob's buffer without copying and leaves that blob empty with a null
// buffer, so its destructor frees nothing. Self-assignment changes nothing.
MpBlob& MpBlob::operator=(MpBlob&& other) noexcept {
    if (this != &other) {
        delete[] data_;
        size_ = other.size_;
        capacity_ = other.capacity_;
        data_ = other.data_;
        other.size_ = 0;
        other.capacity_ = 0;
        other.data_ = nullptr;
    }
    return *this;
}

// Only grows the buffer. The first `size_` bytes are kept, and `size_` itself is unchanged.
void MpBlob::reserve(int32_t size) {
    if (size <= capacity_) return;
    auto* fresh = new uint8_t[static_cast<size_t>(size)];
    if (size_ > 0) std::memcpy(fresh, data_, static_cast<size_t>(size_));
    delete[] data_;
    data_ = fresh;
    capacity_ = size;
}

// Empty or null input sets the size to 0 but keeps the buffer and its capacity.
void MpBlob::assign(int32_t size, const void* bytes) {
    if (size <= 0 || !bytes) {
        size_ = 0;
        return;
    }
    if (size > capacity_) {
        auto* fresh = new uint8_t[static_cast<size_t>(size)];
        std::memcpy(fresh, bytes, static_cast<size_t>(size));
        delete[] data_;
        data_ = fresh;
        capacity_ = size;
    } else {
        // memmove allows `bytes` to point into this blob's own buffer.
        std::memmove(data_, bytes, static_cast<size_t>(size));
    }
    size_ = size;
}

} // namespace mp
