#include "platform/machine/heap.h"

#include <cstdlib>

namespace platform {
namespace {

// 640 KiB of conventional memory less about 40 KiB for DOS and the program itself.
constexpr uint32_t NORMAL_HEAP_SIZE = 600 * 1024;

// Blocks are real allocations; the heap only keeps the account, so that running out
// happens where it would on the PC and a test can make it happen. Fragmentation is not
// modelled: the largest free block is all that is left.
struct HeapState {
    uint32_t Limit = NORMAL_HEAP_SIZE;
    uint32_t Used = 0;
};

HeapState Heap;

}  // namespace

void* HeapAllocate(uint32_t size) {
    if (size > LargestFreeBlock()) return nullptr;
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) return nullptr;
    Heap.Used += size;
    return block;
}

void HeapFree(void* block, uint32_t size) {
    if (block == nullptr) return;
    std::free(block);
    Heap.Used = size > Heap.Used ? 0 : Heap.Used - size;
}

uint32_t LargestFreeBlock() {
    return Heap.Used >= Heap.Limit ? 0 : Heap.Limit - Heap.Used;
}

void SetHeapLimit(uint32_t limit) {
    Heap.Limit = limit;
}

// Blocks still held keep their account: a test that shrinks the heap and then puts it back
// must not make memory appear that is still in use.
void ResetHeap() {
    Heap.Limit = NORMAL_HEAP_SIZE;
}

}  // namespace platform
