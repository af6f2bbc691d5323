// Allocation counting for the real-time check. modhost replaces the global operator new and
// delete, and (where no sanitizer owns malloc) malloc, calloc, realloc and free; a plug-in's
// calls bind to these. While armed, each call walks the stack: the first frame that lies in the
// watched plug-in counts it, the first that lies in modhost (the host layer answering a callback)
// does not. Frames in the C and C++ runtimes are passed over, so an allocation the plug-in makes
// through libstdc++ (a std::string growing) still counts as the plug-in's.
#include <dlfcn.h>
#include <execinfo.h>
#include <link.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "validator.h"

#if defined(__SANITIZE_ADDRESS__)
#define ZEMO_VALIDATE_MALLOC 0
#else
#define ZEMO_VALIDATE_MALLOC 1
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void __libc_free(void*);
extern "C" void* __libc_memalign(size_t, size_t);
#endif

namespace {

struct Range {
    uintptr_t low = 0;
    uintptr_t high = 0;
    bool holds(uintptr_t a) const { return a >= low && a < high; }
};

Range pluginCode;
Range selfCode;
std::atomic<bool> armed{false};
std::atomic<long> allocations{0};
std::atomic<long> frees{0};
thread_local bool inside = false;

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

// Frame 0 is this function, frame 1 the replaced allocator; the caller starts at frame 2.
[[gnu::noinline]] void note(bool allocation) {
    if (!armed.load(std::memory_order_relaxed) || inside) return;
    inside = true;
    void* frames[64];
    int n = backtrace(frames, 64);
    for (int i = 2; i < n; ++i) {
        auto a = reinterpret_cast<uintptr_t>(frames[i]);
        if (pluginCode.holds(a)) {
            (allocation ? allocations : frees).fetch_add(1, std::memory_order_relaxed);
            break;
        }
        if (selfCode.holds(a)) break;
    }
    inside = false;
}

void* rawAllocate(size_t size) {
#if ZEMO_VALIDATE_MALLOC
    return __libc_malloc(size ? size : 1);
#else
    return std::malloc(size ? size : 1);
#endif
}

void* rawAligned(size_t size, size_t alignment) {
#if ZEMO_VALIDATE_MALLOC
    return __libc_memalign(alignment, size ? size : 1);
#else
    return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
#endif
}

void rawFree(void* p) {
#if ZEMO_VALIDATE_MALLOC
    __libc_free(p);
#else
    std::free(p);
#endif
}

[[gnu::noinline]] void* newOrThrow(size_t size) {
    void* p = rawAllocate(size);
    if (!p) throw std::bad_alloc();
    return p;
}

[[gnu::noinline]] void* newAlignedOrThrow(size_t size, std::align_val_t alignment) {
    void* p = rawAligned(size, static_cast<size_t>(alignment));
    if (!p) throw std::bad_alloc();
    return p;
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
    armed.store(on, std::memory_order_relaxed);
}

Counts take() {
    return {allocations.exchange(0), frees.exchange(0)};
}

bool countsMalloc() {
    return ZEMO_VALIDATE_MALLOC != 0;
}

} // namespace validate::alloc

#if ZEMO_VALIDATE_MALLOC
extern "C" {
void* malloc(size_t size) {
    note(true);
    return __libc_malloc(size);
}
void* calloc(size_t n, size_t size) {
    note(true);
    return __libc_calloc(n, size);
}
void* realloc(void* p, size_t size) {
    note(true);
    return __libc_realloc(p, size);
}
void free(void* p) {
    if (p) note(false);
    __libc_free(p);
}
}
#endif

void* operator new(size_t size) {
    note(true);
    return newOrThrow(size);
}
void* operator new[](size_t size) {
    note(true);
    return newOrThrow(size);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    note(true);
    return rawAllocate(size);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    note(true);
    return rawAllocate(size);
}
void* operator new(size_t size, std::align_val_t alignment) {
    note(true);
    return newAlignedOrThrow(size, alignment);
}
void* operator new[](size_t size, std::align_val_t alignment) {
    note(true);
    return newAlignedOrThrow(size, alignment);
}
void* operator new(size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    note(true);
    return rawAligned(size, static_cast<size_t>(alignment));
}
void* operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    note(true);
    return rawAligned(size, static_cast<size_t>(alignment));
}

#define ZEMO_DELETE(...)                                                                           \
    void operator delete(__VA_ARGS__) noexcept {                                                   \
        if (p) note(false);                                                                        \
        rawFree(p);                                                                                \
    }                                                                                              \
    void operator delete[](__VA_ARGS__) noexcept {                                                 \
        if (p) note(false);                                                                        \
        rawFree(p);                                                                                \
    }
ZEMO_DELETE(void* p)
ZEMO_DELETE(void* p, size_t)
ZEMO_DELETE(void* p, const std::nothrow_t&)
ZEMO_DELETE(void* p, std::align_val_t)
ZEMO_DELETE(void* p, size_t, std::align_val_t)
ZEMO_DELETE(void* p, std::align_val_t, const std::nothrow_t&)
#undef ZEMO_DELETE
