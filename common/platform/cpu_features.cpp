/*
 * Reads CPUID leaves 1 and 7 and, for AVX2, the XCR0 register to decide which SIMD kernels can
 * run.
 */
#include "platform/cpu_features.h"

#include <cpuid.h>

#include <cstdint>

namespace tq::platform {

namespace {

std::uint64_t read_xcr0() {
    std::uint32_t eax = 0, edx = 0;
    // XGETBV with ECX = 0 reads XCR0. It is reached only after OSXSAVE is confirmed.
    __asm__ volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
    return (static_cast<std::uint64_t>(edx) << 32) | eax;
}

}  // namespace

bool cpu_has_sse2() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
    return (edx & bit_SSE2) != 0;
}

bool cpu_has_avx2() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
    const bool osxsave = (ecx & bit_OSXSAVE) != 0;
    const bool avx = (ecx & bit_AVX) != 0;
    if (!osxsave || !avx) return false;
    // Bits 1 and 2: the OS saves both the SSE and the AVX register state.
    if ((read_xcr0() & 0x6) != 0x6) return false;
    // AVX2 is reported in leaf 7, subleaf 0, EBX.
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
    return (ebx & bit_AVX2) != 0;
}

}  // namespace tq::platform
