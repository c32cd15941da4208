// One channel's 32-band QMF analysis: each 1024-sample frame becomes 32 time
// slots of 32 subband samples.
//
// The bank is the exact adjoint of the DTS Coherent Acoustics synthesis bank
// with the perfect-reconstruction prototype (the filter our frames declare):
// its 16 analysis matrices are derived at construction by feeding unit
// impulses through the reference synthesis, transposing and time-reversing
// the responses and normalising, then checked: analysis after synthesis gives
// back every subband impulse 15 blocks (480 samples) later within 2e-8. So a
// decoder's synthesis of our subbands returns the input, scaled by
// kQmfInputScale and delayed by kQmfDelaySamples.
//
// Banks share the matrices (derived once per process, read-only); each keeps
// its own history, so consecutive frames of a
// channel form one continuous analysis. There is no flush: whatever remains in
// the last 15 blocks of history when the input ends is never emitted.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <vector>

#include "dts/qmf/qmf_analysis_matrices.h"
#include "dts/qmf/qmf_kernels.h"
#include "dts/qmf/qmf_matrix.h"

namespace tq::dts {

inline constexpr std::size_t kQmfHistoryBlocks = 16;  // the filter spans 16 blocks of 32 samples
inline constexpr std::size_t kQmfFrameSlots = 32;     // time slots in one frame
inline constexpr std::size_t kQmfFrameSamples = kQmfFrameSlots * kQmfBands;  // 1024
// Full scale (1.0) enters the bank as 32768 x sqrt(2); the literal is one unit
// in the last place below the double product 32768 * sqrt(2).
inline constexpr double kQmfInputScale = 46340.950011841574;
// Analysis followed by the decoder's synthesis delays the signal this much.
inline constexpr std::size_t kQmfDelaySamples = (kQmfHistoryBlocks - 1) * kQmfBands;  // 480

// dst[i] = k * src[i] + dst[i] for i = 0..31 in order (product rounded, then added).
void add_scaled_32(std::span<double, kQmfBands> dst, std::span<const double, kQmfBands> src, double k);

class QmfAnalysisBank {
public:
    // Takes the process's analysis matrices (the first bank derives them:
    // about 65 reference synthesis runs, a few milliseconds) and starts with
    // an empty history. Throws std::runtime_error
    // with the derivation's message if the prototype or the derivation fails
    // its checks (never with the embedded prototype).
    QmfAnalysisBank();

    // One analysis step: 32 new (already scaled) samples in, one time slot of
    // 32 subband samples out: gain x sum over k = 0..15 of A_k x block(n - k),
    // with the newest block meeting A_0 and unfilled history reading as zero.
    // `in` and `out` may alias.
    void analyze_block(std::span<const double, kQmfBands> in, std::span<double, kQmfBands> out);

    // One frame of one channel. `pcm` points to 1024 samples as doubles, full
    // scale [-1, 1); callers zero-pad a short final frame. Each sample is
    // multiplied by kQmfInputScale, then the 32 blocks are analysed in order.
    // out[32 * t + b] = subband b (0 = lowest) at time slot t (slot-major;
    // subframe s of a Core frame covers slots 8s..8s+7). The samples are
    // those a Core frame can carry: clamped to -2^23 .. 2^23 - 1
    // (core_subband_range.h), which only a waveform louder in a subband than
    // a full-scale sine reaches.
    // Throws std::invalid_argument("null PCM input") when `pcm` is null.
    void analyze_channel_frame(const double* pcm, std::span<double, kQmfFrameSamples> out);

    // The normalisation factor (1023.91252... with the embedded prototype).
    double gain() const { return gain_; }
    // The worst deviation the derivation's basis check found (about 1.2e-8).
    double basis_validation_error() const { return basis_error_; }
    // Analysis matrix k (0..15): row = subband, column = sample of an input block.
    const QmfMatrix32& analysis_matrix(std::size_t k) const { return matrices_->row_major.at(k).m; }

private:
    const QmfAnalysisMatrices* matrices_;                // the process's shared matrices
    std::array<QmfVector32, kQmfHistoryBlocks> history_;  // the last 16 scaled input blocks
    std::size_t position_ = 0;                           // the slot that receives the next block
    double gain_ = 1.0;
    double basis_error_ = 0.0;
    QmfKernel kernel_ = nullptr;                         // the process's kernel
};

// derive_qmf_analysis_matrices throws std::runtime_error: "DTS
// perfect-reconstruction FIR table validation failed", "DTS QMF modulation
// matrix is singular", "DTS QMF modulation inverse failed validation", "DTS
// QMF analysis normalization could not be derived", "DTS QMF derived analysis
// bank failed basis validation".

}  // namespace tq::dts
