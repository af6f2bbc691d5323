// Named memory that modules share through the host: generation 2 tables keyed by name and key,
// generation 3 blocks keyed by name. The host owns it; it lives as long as the store.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/gen3.h"

namespace host {

class SharedStore {
  public:
    struct Result {
        float* data = nullptr;
        bool created = false;
    };

    // Zero-filled when created. A later request for more elements than the table holds gets
    // a fresh, larger table that the requester must fill (the smaller one stays alive for
    // those who hold it), so no reader ever runs past the end.
    Result table(std::string_view name, float key, int32_t elements);
    // Zero-filled when created, at least one element so that every block has an address.
    // Null data when the block exists with fewer elements than asked.
    Result block(const std::string& name, int32_t elements);
    // Generation 3 instances' hostSharedMemory: block() by the UTF-8 form of the name.
    gen3::SharedMemoryProvider gen3Provider();

    // Tests and tools look tables and blocks up without creating them; null when absent. Like
    // the modules sharing them, they may write into what they find.
    std::vector<float>* findTable(const std::string& name, float key) const;
    size_t tableCount() const;
    std::vector<float>* findBlock(const std::string& name) const;
    size_t blockCount() const;
    // Names of the blocks there are, sorted (what a saved patch keeps).
    std::vector<std::string> blockNames() const;
    // A block as a saved patch had it, before any module asks for it: the first request finds
    // it there (not created) with these elements.
    void restoreBlock(const std::string& name, std::vector<float> data);

  private:
    mutable std::mutex mutex_;
    // Keys compare by their bits, so any float (even NaN) names exactly one table. Looked up
    // by a view of the name: a module asking for a table it has allocates nothing.
    struct KeyLess {
        using is_transparent = void;
        template <class A, class B> bool operator()(const A& a, const B& b) const {
            std::string_view x = a.first, y = b.first;
            return x != y ? x < y : a.second < b.second;
        }
    };
    std::map<std::pair<std::string, uint32_t>, std::unique_ptr<std::vector<float>>, KeyLess>
        tables_;
    std::map<std::string, std::unique_ptr<std::vector<float>>> blocks_;
    std::vector<std::unique_ptr<std::vector<float>>> retired_;
};

} // namespace host
