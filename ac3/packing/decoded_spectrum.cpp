/*
 * Rebuilds the transform coefficients a decoder would recover from one frame at a given SNR
 * offset. A FrameDecoder refers to the caller's blocks and plan, which must outlive it, and reads
 * a FrameAllocation that is either supplied or built once by itself. decode() takes one block's
 * bap rows from that allocation, reconstructs each coded channel in mantissa order, expands the
 * coupling channel into the first two channels, and undoes stereo rematrixing. decoded_spectrum
 * runs this for all six blocks.
 */
#include "ac3/packing/decoded_spectrum.h"

#include <algorithm>
#include <stdexcept>

#include "ac3/alloc/mantissa_quantizer.h"
#include "ac3/packing/coded_channels.h"

namespace tq::ac3 {
namespace {

// The four A/52 rematrix bands of a stereo frame, each cut at `end`.
constexpr std::array<std::array<std::uint32_t, 2>, 4> k_rematrix_bands{{{13, 25}, {25, 37}, {37, 61}, {61, 253}}};

}  // namespace

FrameDecoder::FrameDecoder(std::span<const BlockAnalysis> blocks, const FramePlan& plan, std::uint32_t fbw_channels,
                           bool lfe_on, std::uint8_t csnroffst, std::uint8_t onset_finer_steps)
    : FrameDecoder(blocks, plan, fbw_channels, lfe_on, csnroffst, onset_finer_steps, nullptr) {}

FrameDecoder::FrameDecoder(std::span<const BlockAnalysis> blocks, const FramePlan& plan, std::uint32_t fbw_channels,
                           bool lfe_on, std::uint8_t csnroffst, std::uint8_t onset_finer_steps,
                           const FrameAllocation& allocation)
    : FrameDecoder(blocks, plan, fbw_channels, lfe_on, csnroffst, onset_finer_steps, &allocation) {}

FrameDecoder::FrameDecoder(std::span<const BlockAnalysis> blocks, const FramePlan& plan, std::uint32_t fbw_channels,
                           bool lfe_on, std::uint8_t csnroffst, std::uint8_t onset_finer_steps,
                           const FrameAllocation* given)
    : blocks_(blocks),
      plan_(plan),
      fbw_channels_(fbw_channels),
      lfe_on_(lfe_on),
      csnroffst_(csnroffst),
      onset_finer_steps_(onset_finer_steps),
      own_allocation_(given != nullptr ? std::nullopt
                                       : std::make_optional<FrameAllocation>(blocks, plan, fbw_channels, lfe_on)),
      allocation_(given != nullptr ? given : &*own_allocation_) {}

void FrameDecoder::decode(std::uint32_t b, std::span<Coefficients256> channels) const {
    const BlockAnalysis& block = blocks_[b];
    const CouplingPlan& cpl = plan_.coupling;
    // The rows are written into the mutable member baps_, so decode is const but two calls on one
    // decoder must not run at once.
    const std::size_t rows = allocation_->block_baps(b, csnroffst_, onset_finer_steps_, baps_);
    Coefficients256 coupled;
    std::size_t next = 0;
    for_each_coded_channel(block, plan_, fbw_channels_, lfe_on_, [&](const CodedChannel& c) {
        // The row index advances before the LFE check, so the LFE still consumes its bap row even
        // though it is not part of the output.
        if (next >= rows) throw std::runtime_error("decoded block has more channels than its allocation");
        const std::array<std::uint8_t, 256>& bap = baps_.row[next++];
        if (c.kind == CodedChannel::Kind::lfe) return;
        // The coupling channel is decoded into a local buffer, because it is not an output channel
        // itself.
        Coefficients256& out = c.kind == CodedChannel::Kind::coupling ? coupled : channels[c.channel];
        // Only the coded bins carry values; the others decode as zero.
        std::fill(out.begin(), out.begin() + c.begin, 0.0);
        std::fill(out.begin() + c.end, out.end(), 0.0);
        reconstruct_coefficients(c.coefficients, c.exponents->data(), bap.data(), c.begin, c.end, out.data());
    });
    if (cpl.enabled) {
        // Each coupled channel: the coupling channel times 8 times its
        // coordinate, the right channel negated where the phase flag is set.
        for (std::uint32_t ch = 0; ch < fbw_channels_ && ch < 2; ++ch) {
            for (std::size_t s = 0; s < cpl.sub_bands.size(); ++s) {
                double gain = 8.0 * block.cpl_coordinates.coordinates[ch][s].value;
                if (ch == 1 && block.cpl_coordinates.phase_flags[s]) gain = -gain;
                for (std::uint32_t k = cpl.sub_bands[s].first; k < cpl.sub_bands[s].second; ++k) {
                    channels[ch][k] = coupled[k] * gain;
                }
            }
        }
    }
    if (fbw_channels_ == 2) {
        // Rematrix bands stop at the coupling start. For example, with a begin bin of 37, band 2
        // ends at min(37, 37), so its loop is empty, and band 3 is clamped the same way.
        const std::uint32_t end = cpl.enabled ? cpl.begin_bin : 253;
        for (std::size_t band = 0; band < 4; ++band) {
            if (!block.rematrix_flags[band]) continue;
            for (std::uint32_t k = k_rematrix_bands[band][0]; k < std::min(k_rematrix_bands[band][1], end); ++k) {
                const double sum = channels[0][k];
                const double difference = channels[1][k];
                // The two channels hold a sum and a difference, so adding and subtracting them
                // gives left and right back.
                channels[0][k] = sum + difference;
                channels[1][k] = sum - difference;
            }
        }
    }
}

DecodedSpectrum decoded_spectrum(std::span<const BlockAnalysis> blocks, const FramePlan& plan,
                                 std::uint32_t fbw_channels, bool lfe_on, std::uint8_t csnroffst,
                                 std::uint8_t onset_finer_steps) {
    const FrameDecoder decoder(blocks, plan, fbw_channels, lfe_on, csnroffst, onset_finer_steps);
    DecodedSpectrum out;
    for (std::uint32_t b = 0; b < 6; ++b) {
        // Each block's vector is sized to the full-bandwidth channel count before decode fills
        // out[0 .. fbw_channels - 1].
        out[b].resize(fbw_channels);
        decoder.decode(b, out[b]);
    }
    return out;
}

}  // namespace tq::ac3
