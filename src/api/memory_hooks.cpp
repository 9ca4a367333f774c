// The allocator with test hooks, linked only into the test library.
#define MPEGAUDIO_ALLOC_HOOKS 1
#include "api/memory.cpp"
