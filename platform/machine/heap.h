// The program's heap, as on the PC: allocate, free, and the largest free block. The heap
// has a size (640 KiB less what the program itself takes); a test may shrink it to make an
// allocation fail.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// nullptr when the heap has no block of that size left.
void* HeapAllocate(uint32_t size);
void HeapFree(void* block, uint32_t size);
uint32_t LargestFreeBlock();
// Tests: the heap then has limit bytes in all; ResetHeap puts the normal size back.
void SetHeapLimit(uint32_t limit);
void ResetHeap();

}  // namespace platform
