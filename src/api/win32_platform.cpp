// The module heap and the load notifications of the DLL. Only the few
// kernel32 entry points used are declared here, by hand.
#if defined(_WIN32)

#include "api/win32_platform.h"

#include <cstdint>
#include <cstdlib>

extern "C" {
typedef void *HeapHandle;
__declspec(dllimport) HeapHandle __stdcall HeapCreate(uint32_t options, size_t initialSize,
                                                      size_t maximumSize);
__declspec(dllimport) int __stdcall HeapDestroy(HeapHandle heap);
__declspec(dllimport) void *__stdcall HeapAlloc(HeapHandle heap, uint32_t flags, size_t bytes);
__declspec(dllimport) int __stdcall HeapFree(HeapHandle heap, uint32_t flags, void *block);
}

namespace {
const uint32_t kProcessDetach = 0;
const uint32_t kProcessAttach = 1;
const size_t kInitialHeapSize = 0x80000;

// Written only by the load and unload notifications.
HeapHandle g_moduleHeap = nullptr;
} // namespace

void *Win32HeapAlloc(size_t size) {
    if (g_moduleHeap != nullptr)
        return HeapAlloc(g_moduleHeap, 0, size != 0 ? size : 1);
    return std::malloc(size != 0 ? size : 1);
}

void Win32HeapFree(void *block) {
    if (g_moduleHeap != nullptr)
        HeapFree(g_moduleHeap, 0, block);
    else
        std::free(block);
}

extern "C" int __stdcall DllMain(void *, uint32_t reason, void *) {
    if (reason == kProcessAttach) {
        // Growable, serialised; null leaves malloc/free in charge.
        g_moduleHeap = HeapCreate(0, kInitialHeapSize, 0);
    } else if (reason == kProcessDetach) {
        if (g_moduleHeap != nullptr)
            HeapDestroy(g_moduleHeap);
        g_moduleHeap = nullptr;
    }
    return 1;
}

#endif
