// The module's allocator for the decoder (in place of src/api/memory.cpp):
// the module catches nothing, so a failed allocation traps here rather than
// throwing, and no exception object, type information or its runtime is
// linked in.
#include <cstdlib>

#include "api/memory.h"

void *AllocateMemory(size_t size) {
    void *p = std::malloc(size != 0 ? size : 1);
    if (p == nullptr)
        __builtin_trap();
    return p;
}

void FreeMemory(void *block) { std::free(block); }
