// Windows branch of the platform layer: the private module heap.
#pragma once

#include <cstddef>

#if defined(_WIN32)
void *Win32HeapAlloc(size_t size);
void Win32HeapFree(void *block);
#endif
