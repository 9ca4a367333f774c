// Module allocator: every block of the library comes from here.
#pragma once

#include <cstddef>
#include <cstdint>

// Thrown (as a pointer to one static instance) when an allocation fails.
// Always caught inside the library; never deleted.
class CMemEx {};

// Never returns null: throws CMemEx* on failure.
void *AllocateMemory(size_t size);
void FreeMemory(void *block);

// Test builds only (the allocator unit is compiled a second time with
// MPEGAUDIO_ALLOC_HOOKS): count allocations and fail the n-th one.
namespace AllocHooks {
// Allocations made since the last ResetCounters().
int32_t AllocationCount();
// Live blocks (allocated minus freed) since the last ResetCounters().
int32_t LiveBlocks();
// Bytes asked for since the last ResetCounters() (frees not subtracted).
int64_t AllocatedBytes();
// Make the n-th allocation from now fail (1 = the next one); 0 disables.
void FailAt(int32_t n);
// Make every allocation from the n-th on fail; 0 disables.
void FailFrom(int32_t n);
void ResetCounters();
bool Available();
} // namespace AllocHooks
