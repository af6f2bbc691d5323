// Allocation counting for the real-time check. modhost replaces the global allocation functions
// (tools/alloc_count); a plug-in's calls bind to these. While armed, each call walks the stack: the
// first frame that lies in the watched plug-in counts it, the first that lies in modhost (the host
// layer answering a callback) does not. Frames in the C and C++ runtimes are passed over, so an
// allocation the plug-in makes through libstdc++ (a std::string growing) still counts as the
// plug-in's.
#include <dlfcn.h>
#include <execinfo.h>
#include <link.h>

#include <atomic>
#include <cstring>

#include "alloc_count.h"
#include "validator.h"

namespace {

struct Range {
    uintptr_t low = 0;
    uintptr_t high = 0;
    bool holds(uintptr_t a) const { return a >= low && a < high; }
};

Range pluginCode;
Range selfCode;
std::atomic<long> allocations{0};
std::atomic<long> frees{0};

struct Search {
    const char* path; // null: the program itself
    Range* range;
};

int findCode(dl_phdr_info* info, size_t, void* data) {
    auto* search = static_cast<Search*>(data);
    bool self = !search->path && info->dlpi_name && info->dlpi_name[0] == '\0';
    bool wanted =
        search->path && info->dlpi_name && std::strcmp(info->dlpi_name, search->path) == 0;
    if (!self && !wanted) return 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD || !(ph.p_flags & PF_X)) continue;
        uintptr_t low = info->dlpi_addr + ph.p_vaddr;
        uintptr_t high = low + ph.p_memsz;
        if (!search->range->low || low < search->range->low) search->range->low = low;
        if (high > search->range->high) search->range->high = high;
    }
    return 1;
}

[[gnu::noinline]] void note(bool allocation) {
    void* frames[64];
    int n = backtrace(frames, 64);
    for (int i = alloccount::kCallerFrame; i < n; ++i) {
        auto a = reinterpret_cast<uintptr_t>(frames[i]);
        if (pluginCode.holds(a)) {
            (allocation ? allocations : frees).fetch_add(1, std::memory_order_relaxed);
            break;
        }
        if (selfCode.holds(a)) break;
    }
}

} // namespace

namespace validate::alloc {

void watch(const std::filesystem::path& library) {
    pluginCode = {};
    selfCode = {};
    std::string path = library.string();
    Search plugin{path.c_str(), &pluginCode};
    dl_iterate_phdr(findCode, &plugin);
    if (!pluginCode.high) {
        // dlopen keeps the name it was given; compare by the canonical path as a fallback.
        std::error_code ec;
        std::string canonical = std::filesystem::canonical(library, ec).string();
        Search again{canonical.c_str(), &pluginCode};
        dl_iterate_phdr(findCode, &again);
    }
    Search self{nullptr, &selfCode};
    dl_iterate_phdr(findCode, &self);
    // The first backtrace loads the unwinder; do it before anything is counted.
    void* frames[4];
    backtrace(frames, 4);
}

void arm(bool on) {
    alloccount::setHook(on ? note : nullptr);
}

Counts take() {
    return {allocations.exchange(0), frees.exchange(0)};
}

bool countsMalloc() {
    return alloccount::seesMalloc();
}

} // namespace validate::alloc
