#pragma once
// Large message texts and attachment bodies are written once into fresh memory; asking for
// huge pages there spares most of the page faults of the first write.
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace mime {

inline void adviseLarge(void* data, size_t size)
{
    constexpr uintptr_t kHuge = uintptr_t(2) << 20;
    if (size < 2 * kHuge)
        return;
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + size) & ~(kHuge - 1);
    if (end > begin)
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace mime
