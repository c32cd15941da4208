/*
 * Marks the 2 MiB-aligned middle of a buffer for transparent huge pages.
 */
#include "platform/huge_pages.h"

#include <sys/mman.h>

#include <cstdint>

namespace tq::platform {

void advise_huge_pages(void* data, std::size_t bytes) {
    constexpr std::uintptr_t k_huge = std::uintptr_t{1} << 21;
    const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(data);
    // Rounds inward. Example: begin 0x1FF000 with 3 MiB gives first 0x200000 and last 0x400000,
    // which is one huge page. A buffer holding no whole huge page gives last <= first, and no call
    // is made.
    const std::uintptr_t first = (begin + k_huge - 1) & ~(k_huge - 1);
    const std::uintptr_t last = (begin + bytes) & ~(k_huge - 1);
    if (data == nullptr || last <= first) return;
#ifdef MADV_HUGEPAGE
    madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#endif
}

}  // namespace tq::platform
