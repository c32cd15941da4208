#include "ac3/packing/decoded_spectrum.h"

#include <algorithm>
#include <cmath>

#include "ac3/alloc/mantissa_quantizer.h"
#include "ac3/packing/frame_allocation.h"

namespace tq::ac3 {
namespace {

// The coefficient a decoder forms from one mantissa: the quantised level of
// coefficient x 2^exponent, scaled back by 2^-exponent.
double decoded_value(double coefficient, std::uint8_t exponent, std::uint8_t bap) {
    if (bap == 0) return 0.0;
    const double m = std::ldexp(coefficient, exponent);
    return std::ldexp(dequantize_code(quantize_value(m, bap), bap), -exponent);
}

// The four A/52 rematrix bands of a stereo frame, each cut at `end`.
constexpr std::array<std::array<std::uint32_t, 2>, 4> k_rematrix_bands{{{13, 25}, {25, 37}, {37, 61}, {61, 253}}};

}  // namespace

DecodedSpectrum decoded_spectrum(std::span<const BlockAnalysis> blocks, const FramePlan& plan,
                                 std::uint32_t fbw_channels, bool lfe_on, std::uint8_t csnroffst) {
    const FrameAllocation allocation(blocks, plan, fbw_channels, lfe_on);
    const CouplingPlan& cpl = plan.coupling;
    DecodedSpectrum out;
    for (std::uint32_t b = 0; b < 6; ++b) {
        const BlockAnalysis& block = blocks[b];
        const std::vector<std::vector<std::uint8_t>> baps = allocation.block_baps(b, csnroffst);
        std::vector<Coefficients256>& channels = out[b];
        channels.assign(fbw_channels, Coefficients256{});
        Coefficients256 coupled{};
        std::size_t next = 0;
        for (std::uint32_t ch = 0; ch < fbw_channels; ++ch) {
            const std::vector<std::uint8_t>& exponents = block.exponent_sets[ch].exponents;
            const std::vector<std::uint8_t>& bap = baps[next++];
            for (std::size_t k = 0; k < exponents.size(); ++k) {
                channels[ch][k] = decoded_value(block.coefficients[ch][k], exponents[k], bap[k]);
            }
            if (ch == 0 && cpl.enabled) {
                const std::vector<std::uint8_t>& cpl_bap = baps[next++];
                for (std::uint32_t k = cpl.begin_bin; k < cpl.end_bin; ++k) {
                    coupled[k] = decoded_value(block.cpl_coefficients[k], block.cpl_exponent_set.exponents[k],
                                               cpl_bap[k]);
                }
            }
        }
        if (cpl.enabled) {
            // Each coupled channel: the coupling channel times 8 times its
            // coordinate, the right channel negated where the phase flag is set.
            for (std::uint32_t ch = 0; ch < fbw_channels && ch < 2; ++ch) {
                for (std::size_t s = 0; s < cpl.sub_bands.size(); ++s) {
                    double gain = 8.0 * block.cpl_coordinates.coordinates[ch][s].value;
                    if (ch == 1 && block.cpl_coordinates.phase_flags[s]) gain = -gain;
                    for (std::uint32_t k = cpl.sub_bands[s].first; k < cpl.sub_bands[s].second; ++k) {
                        channels[ch][k] = coupled[k] * gain;
                    }
                }
            }
        }
        if (fbw_channels == 2) {
            const std::uint32_t end = cpl.enabled ? cpl.begin_bin : 253;
            for (std::size_t band = 0; band < 4; ++band) {
                if (!block.rematrix_flags[band]) continue;
                for (std::uint32_t k = k_rematrix_bands[band][0]; k < std::min(k_rematrix_bands[band][1], end); ++k) {
                    const double sum = channels[0][k];
                    const double difference = channels[1][k];
                    channels[0][k] = sum + difference;
                    channels[1][k] = sum - difference;
                }
            }
        }
    }
    return out;
}

}  // namespace tq::ac3
