// Transient detectors that decide A/52 block switching. Each looks at the
// 512 unwindowed samples of one block's transform: samples 256..511 are the
// block under test, 0..255 the block before it.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "ac3/analysis/mdct.h"

namespace tq::ac3 {

// High-pass (two biquads, about 8 kHz) and peak ratios over segments of 256,
// 128 and 64 samples against the previous segment's peak.
bool detect_transient_hierarchical(std::span<const double, 512> samples);

// The same decision for several blocks at once (one per channel): transient[i]
// is 1 when blocks[i] fires, else 0.
void detect_transients_hierarchical(std::span<const std::array<double, 512>* const> blocks,
                                    std::span<std::uint8_t> transient);
// The same in plain or AVX2 instructions (the same operations on every
// value, so the same decisions); the one above picks AVX2 where the CPU
// has it.
void detect_transients_hierarchical(std::span<const std::array<double, 512>* const> blocks,
                                    std::span<std::uint8_t> transient, DctKernel kernel);

// The hierarchical detector's high-pass alone: filtered[i] is blocks[i]
// filtered from a zero state, as the detectors above judge it (plain or
// AVX2, the same bits).
void high_pass_hierarchical(std::span<const std::array<double, 512>* const> blocks,
                            std::span<std::array<double, 512>> filtered, DctKernel kernel);

// The older detector: a first-order high-pass, a half-block test and then
// segments of 64 and 32 samples.
bool detect_transient_legacy(std::span<const double, 512> samples);

}  // namespace tq::ac3
