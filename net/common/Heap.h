#pragma once
// The library's private heap as callers observe it: zero-filled blocks, sizes rounded up to
// (size / 1024 + 1) * 1024, nullptr for a size of 0.
#include <cstddef>

namespace tv {

void* Alloc(size_t size);
void Free(void* block);
size_t RoundedSize(size_t size);

}  // namespace tv
