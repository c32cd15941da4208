// The 32 x 32 matrix-vector product at the heart of the QMF analysis, in three
// interchangeable kernels, and the once-per-process choice between them.
//
// Every kernel computes, for each row i, a running sum that starts at +0.0 and
// adds the rounded products matrix[i][j] x vector[j] one at a time for
// j = 0..31 in ascending order, with no fused multiply-add. The vector kernels
// work on several rows at once (one row per lane) but keep that order in every
// lane, so all three give bit-identical results, and so does everything built
// from them: a stream never depends on the processor or on the kernel chosen.
#pragma once

#include <span>

#include "dts/qmf/qmf_matrix.h"

namespace tq::dts {

// out[i] = sum over j of matrix[i * 32 + j] x vector[j], i = 0..31; returns out.
// `matrix` is row-major, 1024 doubles. `out` must not overlap the inputs.
// No alignment is required.
using QmfKernel = double* (*)(double* out, const double* matrix, const double* vector);

double* polyphase_kernel_scalar(double* out, const double* matrix, const double* vector);
double* polyphase_kernel_sse2(double* out, const double* matrix, const double* vector);
// Only call where tq::platform::cpu_has_avx2() is true.
double* polyphase_kernel_avx2(double* out, const double* matrix, const double* vector);

// A whole frame of one channel through the AVX2 kernel's arithmetic:
// out[32 t + i] = sum over k = 0..15 of gain x (A_k x block(15 + t - k))[i],
// t = 0..31, where `blocks` holds 47 scaled blocks of 32 samples (the 15
// before the frame, oldest first, then the frame's 32) and `lanes` the
// matrices in QmfAnalysisMatrices::lanes layout. Each row's product sums its
// 32 rounded products in ascending column order from +0.0, and the scaled
// products are added over k in ascending order from +0.0, exactly as
// analyze_block does through any kernel, so the results are bit-identical.
// Four time slots share every matrix load. Only call where AVX2 is present.
void qmf_frame_avx2(double* out, const double* lanes, double gain, const double* blocks);

// The choice rule, for a value of TQ_DTS_QMF_SIMD (null when unset) and the
// processor's features. The value is compared exactly (case-sensitive):
//   "scalar"  the scalar kernel;
//   "sse2"    SSE2 when present, else scalar;
//   "avx2"    AVX2 when present, else SSE2 when present, else scalar;
//   anything else, or unset: automatic, the same chain as "avx2".
QmfKernel choose_polyphase_kernel(const char* simd_request, bool has_sse2, bool has_avx2);

// The process's kernel: chosen on the first call from TQ_DTS_QMF_SIMD and the
// processor (CPUID/XGETBV), then fixed for the life of the process (a
// thread-safe function-local static); later changes of the variable are ignored.
QmfKernel select_polyphase_kernel();

// "scalar", "sse2" or "avx2" for the three kernels, "unknown" otherwise.
const char* polyphase_kernel_name(QmfKernel kernel);

// out = matrix x vector through the process's kernel (`out` may alias `vector`).
void apply_polyphase_kernel(std::span<double, kQmfBands> out, const QmfMatrix32& matrix,
                            std::span<const double, kQmfBands> vector);

// out = matrix x vector through the scalar kernel, whatever the process chose
// (the reference synthesis always uses it); `out` may alias `vector`.
void apply_scalar_kernel(std::span<double, kQmfBands> out, const QmfMatrix32& matrix,
                         std::span<const double, kQmfBands> vector);

}  // namespace tq::dts
