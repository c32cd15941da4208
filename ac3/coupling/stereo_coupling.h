// A/52 channel coupling and rematrixing of a stereo frame.
//
// Coupling replaces L and R above the coupling begin frequency by one coupled
// channel c = (L +/- R) / 8 and, per 12-coefficient sub-band and channel, a
// coordinate that a decoder multiplies by 8 (and negates for R where the
// sub-band's phase flag is set) to get each channel back at its own energy.
// Rematrixing codes four low bands as (L + R) / 2 and (L - R) / 2 where that
// is cheaper.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "ac3/analysis/block_analysis.h"
#include "ac3/analysis/coupling_plan.h"

namespace tq::ac3 {

// Decides coupling for the frame and writes the blocks' rematrixed
// coefficients (exponents re-extracted), rematrix flags and, when coupled,
// their coupling channel, exponents and coordinates. Disabled plan when the
// frame does not couple.
CouplingPlan plan_stereo_coupling(std::span<BlockAnalysis> blocks, std::uint32_t bitrate_kbps, bool coupling,
                                  bool coordinate_reuse);

// Builds the coupled channel inside the plan's range (coupled_out untouched
// elsewhere) and returns the quantised coordinates.
CouplingCoordinates apply_coupling(const Coefficients256& left, const Coefficients256& right,
                                   Coefficients256& coupled_out, const CouplingPlan& plan);

// Quantises one channel's raw coordinates (one per sub-band) into `out` and
// returns the chosen master (0..3).
std::uint8_t quantize_coupling_coordinates(std::span<const double> values, std::vector<CouplingCoordinate>& out);

// Relative error of rebuilding L and R from the coupled channel.
double coupling_model_error(const Coefficients256& left, const Coefficients256& right,
                            const Coefficients256& coupled, const CouplingCoordinates& coordinates,
                            const CouplingPlan& plan);

// Flags and rematrixes, in place, the four A/52 bands (13, 25, 37, 61 up to
// 25, 37, 61, 253), each cut at `end`.
std::array<std::uint8_t, 4> apply_rematrixing(Coefficients256& left, Coefficients256& right, std::uint32_t end);

}  // namespace tq::ac3
