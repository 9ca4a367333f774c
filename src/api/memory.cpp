/*
 * Hands out and takes back heap blocks, through the module heap on Windows and malloc/free
 * elsewhere, and turns a null result into a thrown pointer to one static object. With
 * MPEGAUDIO_ALLOC_HOOKS defined, an allocation is first numbered and may be refused by that
 * number, and successful ones are tallied. Without it, the AllocHooks functions are inert stubs.
 */
#include "api/memory.h"

#include <cstdlib>

#if defined(MPEGAUDIO_ALLOC_HOOKS)
#include <atomic>
#endif

#if defined(_WIN32)
#include "api/win32_platform.h"
#endif

namespace {

CMemEx g_memEx;

#if defined(MPEGAUDIO_ALLOC_HOOKS)
std::atomic<int32_t> g_allocCount{0};
std::atomic<int32_t> g_liveBlocks{0};
std::atomic<int32_t> g_failAt{0};
std::atomic<int32_t> g_failFrom{0};
std::atomic<int64_t> g_allocBytes{0};

bool HookFails() {
    // Refused attempts are numbered too. The atomic increment gives concurrent callers different
    // numbers, so g_failAt matches one of them.
    int32_t n = ++g_allocCount;
    int32_t at = g_failAt.load();
    int32_t from = g_failFrom.load();
    return (at != 0 && n == at) || (from != 0 && n >= from);
}
#endif

} // namespace

void *AllocateMemory(size_t size) {
#if defined(MPEGAUDIO_ALLOC_HOOKS)
    if (HookFails())
        throw &g_memEx;
#endif
    void *p = nullptr;
#if defined(_WIN32)
    p = Win32HeapAlloc(size);
#else
    // malloc(0) may return null, which would be mistaken for exhaustion below.
    p = std::malloc(size != 0 ? size : 1);
#endif
    if (p == nullptr)
        throw &g_memEx;
#if defined(MPEGAUDIO_ALLOC_HOOKS)
    ++g_liveBlocks;
    g_allocBytes += static_cast<int64_t>(size);
#endif
    return p;
}

void FreeMemory(void *block) {
    if (block == nullptr)
        return;
#if defined(MPEGAUDIO_ALLOC_HOOKS)
    --g_liveBlocks;
#endif
#if defined(_WIN32)
    Win32HeapFree(block);
#else
    std::free(block);
#endif
}

namespace AllocHooks {
#if defined(MPEGAUDIO_ALLOC_HOOKS)
int32_t AllocationCount() { return g_allocCount.load(); }
int32_t LiveBlocks() { return g_liveBlocks.load(); }
int64_t AllocatedBytes() { return g_allocBytes.load(); }
// Stored as an absolute number: after 5 attempts, FailAt(2) stores 7.
void FailAt(int32_t n) { g_failAt = n == 0 ? 0 : g_allocCount.load() + n; }
void FailFrom(int32_t n) { g_failFrom = n == 0 ? 0 : g_allocCount.load() + n; }
// A block still held here takes g_liveBlocks below zero when it is freed later.
void ResetCounters() {
    g_allocCount = 0;
    g_liveBlocks = 0;
    g_failAt = 0;
    g_failFrom = 0;
    g_allocBytes = 0;
}
bool Available() { return true; }
#else
int32_t AllocationCount() { return 0; }
int32_t LiveBlocks() { return 0; }
int64_t AllocatedBytes() { return 0; }
void FailAt(int32_t) {}
void FailFrom(int32_t) {}
void ResetCounters() {}
bool Available() { return false; }
#endif
} // namespace AllocHooks
