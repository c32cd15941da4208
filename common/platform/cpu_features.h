// Processor features that choose SIMD kernels (CPUID and XGETBV).
#pragma once

namespace tq::platform {

bool cpu_has_sse2();
// AVX2 usable: the CPU reports AVX, OSXSAVE and AVX2, and the OS saves the
// YMM state (XCR0 bits 1 and 2).
bool cpu_has_avx2();

}  // namespace tq::platform
