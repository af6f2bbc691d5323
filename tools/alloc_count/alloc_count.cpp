/*
 * Counts allocations by replacing the global allocators. Each replaced malloc, calloc, realloc,
 * free, new and delete first calls note, which passes the event to the hook stored by setHook, and
 * then takes memory from glibc's own entry points, or from the standard allocator when built under
 * AddressSanitizer. A thread-local flag keeps allocations made inside the hook from reaching the
 * hook again. Frees of null are never reported.
 */
#include "alloc_count.h"

#include <atomic>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
// Under AddressSanitizer the sanitizer keeps malloc and its kin, so only new and delete are
// replaced, and they draw on std::malloc.
#define ZEMO_COUNT_MALLOC 0
#else
#define ZEMO_COUNT_MALLOC 1
// glibc's underlying allocators, called directly so the replaced malloc below does not call back
// into itself.
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void __libc_free(void*);
extern "C" void* __libc_memalign(size_t, size_t);
#endif

namespace {

std::atomic<alloccount::Hook> hook{nullptr};
// Per thread, so a hook running on one thread does not silence reports from another.
thread_local bool inside = false;

// Frame 0 is the hook, frame 1 this function, frame 2 the replaced allocator.
[[gnu::noinline]] void note(bool allocation) {
    // Relaxed order is enough because only the pointer itself is read and no other data depends on
    // it.
    alloccount::Hook h = hook.load(std::memory_order_relaxed);
    if (!h || inside) return;
    // Set before the call, so any allocation the hook makes returns at the check above instead of
    // recursing.
    inside = true;
    h(allocation);
    inside = false;
}

void* rawAllocate(size_t size) {
#if ZEMO_COUNT_MALLOC
    // A request for zero bytes becomes one byte, so operator new still returns a distinct non-null
    // pointer.
    return __libc_malloc(size ? size : 1);
#else
    return std::malloc(size ? size : 1);
#endif
}

void* rawAligned(size_t size, size_t alignment) {
#if ZEMO_COUNT_MALLOC
    return __libc_memalign(alignment, size ? size : 1);
#else
    // The size is rounded up to a multiple of the alignment, as aligned_alloc expects: size 10
    // with alignment 16 gives (10 + 15) / 16 * 16 = 16.
    return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
#endif
}

void rawFree(void* p) {
#if ZEMO_COUNT_MALLOC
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

namespace alloccount {

void setHook(Hook h) {
    hook.store(h, std::memory_order_relaxed);
}

// False under AddressSanitizer, where only new and delete report to the hook.
bool seesMalloc() {
    return ZEMO_COUNT_MALLOC != 0;
}

} // namespace alloccount

#if ZEMO_COUNT_MALLOC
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
    // Null is not reported, so a hook matching allocations against frees sees only real releases.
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

// Each parameter list defines both scalar and array delete. Size and alignment are ignored because
// rawFree releases memory from both the plain and the aligned paths.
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
