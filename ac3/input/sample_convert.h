// WAVE sample containers to 32-bit floats of nominal range -1..1 (computed
// in double): integers scaled by 2^-(bits-1); IEEE floats clamped to -1..1,
// and NaN read as 0 so that no later filter or allocator sees a NaN.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tq::ac3 {

// Converts `count` samples of `bits` (16, 24, 32; 32 with is_float) from
// `bytes` into `out`.
void convert_wave_samples(const std::uint8_t* bytes, std::size_t count, std::uint32_t bits, bool is_float,
                          float* out);

}  // namespace tq::ac3
