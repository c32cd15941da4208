/*
 * Derives the 16 analysis matrices once per process from impulse responses of the reference
 * synthesis, normalises them on band 0, checks every band's round trip and stores them in two
 * layouts. Each bank then keeps a circular history of the last 16 scaled input blocks and runs
 * either the per-block path, one selected kernel call per matrix, or, when the AVX2 kernel was
 * selected, the whole-frame AVX2 kernel. Both paths then store the newest blocks in the history
 * and clamp the frame's output to the Core subband range.
 */
#include "dts/qmf/qmf_analysis_bank.h"

#include <cmath>
#include <stdexcept>

#include "dts/qmf/core_subband_range.h"
#include "dts/qmf/qmf_prototype.h"
#include "dts/qmf/qmf_reference_synthesis.h"

namespace tq::dts {

namespace {

using ImpulseResponse = std::array<QmfVector32, kQmfHistoryBlocks>;  // [block][sample]

// Feeds e_band and then 15 zero blocks through the reference synthesis,
// reset first (a fresh run: one synthesis serves every band).
ImpulseResponse synthesis_impulse_response(QmfReferenceSynthesis& synthesis, std::size_t band) {
    synthesis.reset();
    ImpulseResponse response{};
    QmfVector32 in{};
    in[band] = 1.0;
    for (std::size_t t = 0; t < kQmfHistoryBlocks; ++t) {
        synthesis.synthesize_block(in, response[t]);
        // The impulse is in block 0 only, so response[t] is the synthesis output t blocks after
        // it.
        in[band] = 0.0;
    }
    return response;
}

// scale x sum over k of A_k x response[15 - k]: the analysis of a synthesised
// impulse at the block where it comes back.
QmfVector32 analyse_response(const QmfAnalysisMatrices& bank, const ImpulseResponse& response, double scale) {
    QmfVector32 acc{};
    QmfVector32 product;
    for (std::size_t k = 0; k < kQmfHistoryBlocks; ++k) {
        // A_k meets the block k steps older than the newest. Here the newest is block 15, so that
        // is response[15 - k], as in analyze_block.
        apply_polyphase_kernel(product, bank.row_major[k].m, response[kQmfHistoryBlocks - 1 - k]);
        add_scaled_32(acc, product, scale);
    }
    return acc;
}

}  // namespace

void add_scaled_32(std::span<double, kQmfBands> dst, std::span<const double, kQmfBands> src, double k) {
    // Multiplication and addition are commutative in IEEE arithmetic, so the AVX2 frame kernel's
    // total + product x gain gives the same bits as this.
    for (std::size_t i = 0; i < kQmfBands; ++i) dst[i] = k * src[i] + dst[i];
}

void derive_qmf_analysis_matrices(QmfAnalysisMatrices& bank) {
    if (!validate_qmf_prototype(1e-18)) {
        throw std::runtime_error("DTS perfect-reconstruction FIR table validation failed");
    }
    QmfReferenceSynthesis synthesis;
    // A_k[r][c] = S_(15-k)[c][r]: output sample c of block 15-k for an impulse
    // in subband r. Each analysis matrix is a synthesis matrix transposed, in
    // reversed time order.
    for (std::size_t r = 0; r < kQmfBands; ++r) {
        const ImpulseResponse response = synthesis_impulse_response(synthesis, r);
        for (std::size_t k = 0; k < kQmfHistoryBlocks; ++k) {
            for (std::size_t c = 0; c < kQmfBands; ++c) {
                bank.row_major[k].m[r][c] = response[kQmfHistoryBlocks - 1 - k][c];
            }
        }
    }

    // With gain 1, band 0's own output is the unnormalised diagonal value; its reciprocal becomes
    // the gain that maps it to 1.
    const QmfVector32 unnormalised = analyse_response(bank, synthesis_impulse_response(synthesis, 0), 1.0);
    // Written negated so a NaN also fails; a value this small would make the gain blow up.
    if (!(std::fabs(unnormalised[0]) >= 1e-15)) {
        throw std::runtime_error("DTS QMF analysis normalization could not be derived");
    }
    bank.gain = 1.0 / unnormalised[0];
    // The maximum starts at 0 and only grows while the loop below checks all 32 x 32 outputs.
    bank.basis_error = 0.0;

    for (std::size_t j = 0; j < kQmfBands; ++j) {
        const QmfVector32 acc = analyse_response(bank, synthesis_impulse_response(synthesis, j), bank.gain);
        for (std::size_t i = 0; i < kQmfBands; ++i) {
            const double e = std::fabs(acc[i] - (i == j ? 1.0 : 0.0));
            if (!(e <= bank.basis_error)) bank.basis_error = e;  // a NaN sticks
        }
    }
    if (!(bank.basis_error <= 2e-8)) {
        throw std::runtime_error("DTS QMF derived analysis bank failed basis validation");
    }
    for (std::size_t k = 0; k < kQmfMatrixCount; ++k) {
        for (std::size_t r = 0; r < kQmfBands; ++r) {
            // Row r goes to group r / 4, lane r % 4; for example A_k[5][7] lands in
            // lanes[k][1][7][1].
            for (std::size_t c = 0; c < kQmfBands; ++c) bank.lanes[k][r / 4][c][r % 4] = bank.row_major[k].m[r][c];
        }
    }
}

const QmfAnalysisMatrices& shared_qmf_analysis_matrices() {
    // The static is initialised once even with concurrent callers; if derivation throws,
    // initialisation is incomplete and the next call tries again.
    static const QmfAnalysisMatrices* const matrices = [] {
        auto* derived = new QmfAnalysisMatrices;  // lives as long as the process
        try {
            derive_qmf_analysis_matrices(*derived);
        } catch (...) {
            // The matrices are only kept once derived; on failure the object is freed before the
            // exception propagates.
            delete derived;
            throw;
        }
        return derived;
    }();
    return *matrices;
}

QmfAnalysisBank::QmfAnalysisBank() : matrices_(&shared_qmf_analysis_matrices()), history_{} {
    for (auto& block : history_) block.fill(0.0);
    position_ = 0;
    gain_ = matrices_->gain;
    basis_error_ = matrices_->basis_error;
    kernel_ = select_polyphase_kernel();
}

void QmfAnalysisBank::analyze_block(std::span<const double, kQmfBands> in, std::span<double, kQmfBands> out) {
    // The new block is stored before the sum so that k = 0 reads it.
    std::copy(in.begin(), in.end(), history_[position_].begin());
    QmfVector32 acc{};
    QmfVector32 product;
    for (std::size_t k = 0; k < kQmfHistoryBlocks; ++k) {
        // The block k steps old. For example, position_ = 2 and k = 3 give (2 + 16 - 3) % 16 = 15.
        const std::size_t slot = (position_ + kQmfHistoryBlocks - k) % kQmfHistoryBlocks;
        kernel_(product.data(), matrices_->row_major[k].m[0].data(), history_[slot].data());
        // The gain scales each k's product before it is added, the same order the AVX2 frame
        // kernel keeps for its totals.
        add_scaled_32(acc, product, gain_);
    }
    std::copy(acc.begin(), acc.end(), out.begin());
    // Advanced only after the sum, so the next block overwrites the oldest one.
    position_ = (position_ + 1) % kQmfHistoryBlocks;
}

void QmfAnalysisBank::analyze_channel_frame(const double* pcm, std::span<double, kQmfFrameSamples> out) {
    if (pcm == nullptr) throw std::invalid_argument("null PCM input");
    if (kernel_ == polyphase_kernel_avx2) {
        // The 15 blocks before this frame, oldest first, then the frame's 32.
        alignas(32) double blocks[(kQmfHistoryBlocks - 1 + kQmfFrameSlots) * kQmfBands];
        // b = 1 is the newest stored block (one before position_) and goes to index 14; b = 15,
        // the oldest, goes to index 0.
        for (std::size_t b = 1; b < kQmfHistoryBlocks; ++b) {
            const QmfVector32& old = history_[(position_ + kQmfHistoryBlocks - b) % kQmfHistoryBlocks];
            std::copy(old.begin(), old.end(), blocks + (kQmfHistoryBlocks - 1 - b) * kQmfBands);
        }
        double* fresh = blocks + (kQmfHistoryBlocks - 1) * kQmfBands;
        for (std::size_t n = 0; n < kQmfFrameSamples; ++n) fresh[n] = pcm[n] * kQmfInputScale;
        qmf_frame_avx2(out.data(), &matrices_->lanes[0][0][0][0], gain_, blocks);
        // Only frame blocks 16..31 remain as history. Block t goes to slot (position_ + t) % 16,
        // so block 16 lands in position_ and block 31 lands just before it.
        for (std::size_t t = kQmfFrameSlots - kQmfHistoryBlocks; t < kQmfFrameSlots; ++t) {
            std::copy(fresh + t * kQmfBands, fresh + (t + 1) * kQmfBands,
                      history_[(position_ + t) % kQmfHistoryBlocks].begin());
        }
        // Since 32 is a multiple of 16, position_ keeps its value, which now holds the oldest
        // block, frame block 16.
        position_ = (position_ + kQmfFrameSlots) % kQmfHistoryBlocks;
    } else {
        QmfVector32 block;
        for (std::size_t t = 0; t < kQmfFrameSlots; ++t) {
            // Block t is pcm[32t .. 32t + 31], scaled as on the AVX2 path.
            for (std::size_t n = 0; n < kQmfBands; ++n) block[n] = pcm[kQmfBands * t + n] * kQmfInputScale;
            analyze_block(block, out.subspan(kQmfBands * t).first<kQmfBands>());
        }
    }
    // The filter's state holds the input, so the limit changes nothing that
    // later frames see.
    clamp_core_subbands(out.data(), out.size());
}

}  // namespace tq::dts
