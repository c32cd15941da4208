/*
 * Computes a plain matrix-vector product: each output row is summed in ascending column order from
 * +0.0, the order the AVX2 kernel keeps lane by lane.
 */
#include "dts/qmf/qmf_kernels.h"

namespace tq::dts {

double* polyphase_kernel_scalar(double* out, const double* matrix, const double* vector) {
    for (std::size_t i = 0; i < kQmfBands; ++i) out[i] = 0.0;
    for (std::size_t i = 0; i < kQmfBands; ++i) {
        const double* row = matrix + i * kQmfBands;
        double sum = 0.0;
        for (std::size_t j = 0; j < kQmfBands; ++j) sum += row[j] * vector[j];
        out[i] = sum;
    }
    return out;
}

}  // namespace tq::dts
