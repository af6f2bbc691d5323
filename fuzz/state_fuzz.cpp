// Shared memory files saved beside a patch: whatever the bytes, decodeSharedBlocks returns
// blocks that encode back to the same bytes, or throws HostError.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "host/shared_state.h"
#include "host/types.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        const auto blocks = host::decodeSharedBlocks({data, size}, "state.bin");
        const auto again = host::encodeSharedBlocks(blocks);
        if (again.size() != size || !std::equal(again.begin(), again.end(), data)) std::abort();
    } catch (const host::HostError&) {
    }
    return 0;
}
