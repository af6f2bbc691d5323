/*
 * Keeps float buffers under one mutex: tables keyed by a name and the bit pattern of a float key,
 * blocks by name alone. Growing a table replaces its buffer with a larger zeroed one. The old
 * buffer moves to retired_, so pointers handed out earlier stay usable. A block is sized once on
 * first request; later calls only return it when it is large enough. Each Result says whether the
 * buffer was just made, and therefore is all zeros. restoreBlock swaps in saved contents, retiring
 * the old buffer the same way, and gen3Provider adapts block to gen3's callback.
 */
#include "host/shared_store.h"

#include <algorithm>
#include <cstring>

namespace host {

// Bit patterns make 0.0 and -0.0 separate keys and let a NaN key match itself.
static uint32_t keyBits(float key) {
    uint32_t bits;
    std::memcpy(&bits, &key, sizeof bits);
    return bits;
}

SharedStore::Result SharedStore::table(std::string_view name, float key, int32_t elements) {
    if (elements < 0) elements = 0;
    std::lock_guard lock(mutex_);
    auto found = tables_.find(std::pair<std::string_view, uint32_t>(name, keyBits(key)));
    if (found == tables_.end())
        found =
            tables_.emplace(std::pair<std::string, uint32_t>(name, keyBits(key)), nullptr).first;
    auto& slot = found->second;
    // A large enough buffer is reused without being cleared. A request for 256 against an existing
    // 512 returns the 512 buffer with created false.
    if (slot && slot->size() >= static_cast<size_t>(elements)) return {slot->data(), false};
    // The old contents are not carried over; the replacement starts at zero.
    if (slot) retired_.push_back(std::move(slot));
    slot = std::make_unique<std::vector<float>>(static_cast<size_t>(elements), 0.0f);
    return {slot->data(), true};
}

SharedStore::Result SharedStore::block(const std::string& name, int32_t elements) {
    if (elements < 0) elements = 0;
    std::lock_guard lock(mutex_);
    auto& slot = blocks_[name];
    if (!slot) {
        slot =
            std::make_unique<std::vector<float>>(static_cast<size_t>(std::max(elements, 1)), 0.0f);
        return {slot->data(), true};
    }
    // A block never grows. A request larger than its size gets a null pointer and created false.
    if (slot->size() < static_cast<size_t>(elements)) return {nullptr, false};
    return {slot->data(), false};
}

std::vector<float>* SharedStore::findTable(const std::string& name, float key) const {
    std::lock_guard lock(mutex_);
    auto it = tables_.find(std::pair<std::string_view, uint32_t>(name, keyBits(key)));
    return it == tables_.end() ? nullptr : it->second.get();
}

std::vector<float>* SharedStore::findBlock(const std::string& name) const {
    std::lock_guard lock(mutex_);
    auto it = blocks_.find(name);
    return it == blocks_.end() ? nullptr : it->second.get();
}

size_t SharedStore::blockCount() const {
    std::lock_guard lock(mutex_);
    return blocks_.size();
}

std::vector<std::string> SharedStore::blockNames() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const auto& [name, block] : blocks_)
        names.push_back(name);
    return names;
}

void SharedStore::restoreBlock(const std::string& name, std::vector<float> data) {
    // An empty block becomes one zero, matching the minimum that block() creates.
    if (data.empty()) data.push_back(0.0f);
    std::lock_guard lock(mutex_);
    auto& slot = blocks_[name];
    if (slot) retired_.push_back(std::move(slot)); // whoever holds the old one keeps it
    slot = std::make_unique<std::vector<float>>(std::move(data));
}

gen3::SharedMemoryProvider SharedStore::gen3Provider() {
    return [this](const std::u16string& name, int32_t elements) {
        // Negative sizes get an empty SharedBlock without touching the store. The name is
        // converted to UTF-8 so gen3 shares the same blocks as names used elsewhere.
        if (elements < 0) return gen3::SharedBlock{};
        Result r = block(gen3::toUtf8(name), elements);
        return gen3::SharedBlock{r.data, r.created};
    };
}

size_t SharedStore::tableCount() const {
    std::lock_guard lock(mutex_);
    return tables_.size();
}

} // namespace host
