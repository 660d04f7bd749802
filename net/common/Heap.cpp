/*
 * Hands out zero-filled blocks from calloc, always padded: 1 byte becomes 1024, 1024 become 2048.
 */
#include "Heap.h"

#include <cstdlib>

namespace tv {

size_t RoundedSize(size_t size) { return (size / 1024 + 1) * 1024; }

void* Alloc(size_t size)
{
    if (size == 0)
        return nullptr;
    return std::calloc(1, RoundedSize(size));
}

void Free(void* block) { std::free(block); }

}  // namespace tv
