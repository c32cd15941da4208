/*
 * The CPU check runs on the first call only; the static local then returns that same pointer.
 */
#include "dts/matrix/crossover_kernels.h"
#include "platform/cpu_features.h"

namespace tq {

CrossoverKernel select_crossover_kernel() {
    static const CrossoverKernel kernel =
        tq::platform::cpu_has_avx2() ? crossover_kernel_avx2 : crossover_kernel_sse2;
    return kernel;
}

}  // namespace tq
