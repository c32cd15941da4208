/*
 * Picks the polyphase kernel once per process from the TQ_DTS_QMF_SIMD environment variable and
 * the processor's features. The helpers apply the selected kernel or the scalar kernel to one
 * block through a local result and name a kernel pointer.
 */
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "dts/qmf/qmf_kernels.h"
#include "platform/cpu_features.h"

namespace tq::dts {

QmfKernel choose_polyphase_kernel(const char* simd_request, bool has_sse2, bool has_avx2) {
    // "scalar" forces the scalar kernel even where SSE2 or AVX2 is available.
    if (simd_request != nullptr && std::strcmp(simd_request, "scalar") == 0) return polyphase_kernel_scalar;
    if (simd_request != nullptr && std::strcmp(simd_request, "sse2") == 0) {
        // A request for "sse2" never moves up to AVX2, and falls back to scalar without SSE2.
        return has_sse2 ? polyphase_kernel_sse2 : polyphase_kernel_scalar;
    }
    // "avx2", unset and every other value: the best kernel the processor runs.
    if (has_avx2) return polyphase_kernel_avx2;
    if (has_sse2) return polyphase_kernel_sse2;
    return polyphase_kernel_scalar;
}

QmfKernel select_polyphase_kernel() {
    // The environment and the processor are read on the first call only; later changes to the
    // variable have no effect.
    static const QmfKernel kernel = choose_polyphase_kernel(
        std::getenv("TQ_DTS_QMF_SIMD"), tq::platform::cpu_has_sse2(), tq::platform::cpu_has_avx2());
    return kernel;
}

const char* polyphase_kernel_name(QmfKernel kernel) {
    if (kernel == polyphase_kernel_scalar) return "scalar";
    if (kernel == polyphase_kernel_sse2) return "sse2";
    if (kernel == polyphase_kernel_avx2) return "avx2";
    // This covers any pointer that is none of the three kernels, null among them.
    return "unknown";
}

void apply_polyphase_kernel(std::span<double, kQmfBands> out, const QmfMatrix32& matrix,
                            std::span<const double, kQmfBands> vector) {
    // Through a local result, so that `out` may alias `vector`.
    QmfVector32 result;
    select_polyphase_kernel()(result.data(), matrix[0].data(), vector.data());
    std::copy(result.begin(), result.end(), out.begin());
}

void apply_scalar_kernel(std::span<double, kQmfBands> out, const QmfMatrix32& matrix,
                         std::span<const double, kQmfBands> vector) {
    QmfVector32 result;
    // The scalar kernel runs here whatever select_polyphase_kernel chose.
    polyphase_kernel_scalar(result.data(), matrix[0].data(), vector.data());
    std::copy(result.begin(), result.end(), out.begin());
}

}  // namespace tq::dts
