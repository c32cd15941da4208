#include "dts/qmf/qmf_analysis_bank.h"

#include <cmath>
#include <stdexcept>

#include "dts/qmf/qmf_prototype.h"
#include "dts/qmf/qmf_reference_synthesis.h"

namespace tq::dts {

namespace {

using ImpulseResponse = std::array<QmfVector32, kQmfHistoryBlocks>;  // [block][sample]

// Feeds e_band and then 15 zero blocks through a fresh reference synthesis.
ImpulseResponse synthesis_impulse_response(std::size_t band) {
    QmfReferenceSynthesis synthesis;
    synthesis.reset();
    if (!validate_qmf_prototype(1e-18)) {
        throw std::runtime_error("DTS perfect-reconstruction FIR table validation failed");
    }
    ImpulseResponse response{};
    QmfVector32 in{};
    in[band] = 1.0;
    for (std::size_t t = 0; t < kQmfHistoryBlocks; ++t) {
        synthesis.synthesize_block(in, response[t]);
        in[band] = 0.0;
    }
    return response;
}

// scale x sum over k of A_k x response[15 - k]: the analysis of a synthesised
// impulse at the block where it comes back.
QmfVector32 analyse_response(const QmfAnalysisBank& bank, const ImpulseResponse& response, double scale) {
    QmfVector32 acc{};
    QmfVector32 product;
    for (std::size_t k = 0; k < kQmfHistoryBlocks; ++k) {
        apply_polyphase_kernel(product, bank.analysis_matrix(k), response[kQmfHistoryBlocks - 1 - k]);
        add_scaled_32(acc, product, scale);
    }
    return acc;
}

}  // namespace

void add_scaled_32(std::span<double, kQmfBands> dst, std::span<const double, kQmfBands> src, double k) {
    for (std::size_t i = 0; i < kQmfBands; ++i) dst[i] = k * src[i] + dst[i];
}

void derive_qmf_analysis_bank(QmfAnalysisBank& bank) {
    // A_k[r][c] = S_(15-k)[c][r]: output sample c of block 15-k for an impulse
    // in subband r. Each analysis matrix is a synthesis matrix transposed, in
    // reversed time order.
    for (std::size_t r = 0; r < kQmfBands; ++r) {
        const ImpulseResponse response = synthesis_impulse_response(r);
        for (std::size_t k = 0; k < kQmfHistoryBlocks; ++k) {
            for (std::size_t c = 0; c < kQmfBands; ++c) {
                bank.matrices_[k].m[r][c] = response[kQmfHistoryBlocks - 1 - k][c];
            }
        }
    }

    const QmfVector32 unnormalised = analyse_response(bank, synthesis_impulse_response(0), 1.0);
    if (!(std::fabs(unnormalised[0]) >= 1e-15)) {
        throw std::runtime_error("DTS QMF analysis normalization could not be derived");
    }
    bank.gain_ = 1.0 / unnormalised[0];
    bank.basis_error_ = 0.0;

    for (std::size_t j = 0; j < kQmfBands; ++j) {
        const QmfVector32 acc = analyse_response(bank, synthesis_impulse_response(j), bank.gain_);
        for (std::size_t i = 0; i < kQmfBands; ++i) {
            const double e = std::fabs(acc[i] - (i == j ? 1.0 : 0.0));
            if (!(e <= bank.basis_error_)) bank.basis_error_ = e;  // a NaN sticks
        }
    }
    if (!(bank.basis_error_ <= 2e-8)) {
        throw std::runtime_error("DTS QMF derived analysis bank failed basis validation");
    }
}

QmfAnalysisBank::QmfAnalysisBank() : matrices_(kQmfHistoryBlocks), history_{} {
    for (auto& a : matrices_) a.m = QmfMatrix32{};
    derive_qmf_analysis_bank(*this);
    for (auto& block : history_) block.fill(0.0);
    position_ = 0;
    kernel_ = select_polyphase_kernel();
}

void QmfAnalysisBank::analyze_block(std::span<const double, kQmfBands> in, std::span<double, kQmfBands> out) {
    std::copy(in.begin(), in.end(), history_[position_].begin());
    QmfVector32 acc{};
    QmfVector32 product;
    for (std::size_t k = 0; k < kQmfHistoryBlocks; ++k) {
        const std::size_t slot = (position_ + kQmfHistoryBlocks - k) % kQmfHistoryBlocks;
        kernel_(product.data(), matrices_[k].m[0].data(), history_[slot].data());
        add_scaled_32(acc, product, gain_);
    }
    std::copy(acc.begin(), acc.end(), out.begin());
    position_ = (position_ + 1) % kQmfHistoryBlocks;
}

void QmfAnalysisBank::analyze_channel_frame(const double* pcm, std::span<double, kQmfFrameSamples> out) {
    if (pcm == nullptr) throw std::invalid_argument("null PCM input");
    QmfVector32 block;
    for (std::size_t t = 0; t < kQmfFrameSlots; ++t) {
        for (std::size_t n = 0; n < kQmfBands; ++n) block[n] = pcm[kQmfBands * t + n] * kQmfInputScale;
        analyze_block(block, out.subspan(kQmfBands * t).first<kQmfBands>());
    }
}

}  // namespace tq::dts
