// The default stereo Core frame: psychoacoustically informed adaptive bit
// allocation, then ADPCM prediction as a rate tool (adpcm_rate_allocator.h),
// serialised to exactly the frame size the constant-bitrate sizer gave.
#pragma once

#include <cstdint>

#include "dts/band_allocation/adaptive_allocation.h"
#include "dts/bitstream/core_frame.h"
#include "dts/stereo/adpcm_rate_config.h"
#include "dts/stereo/adpcm_rate_result.h"
#include "dts/stereo/stereo_frame_state.h"
#include "dts/subband_frame_view.h"

namespace tq::dts {

// A rate-optimised frame and the decisions it was built from.
struct RateOptimizedAdpcmFrame {
    DtsCoreFrame core;              // header fields, payload, bytes and bit count
    AdaptiveAllocation allocation;  // the adaptive allocator's result the payload was built from
    AdpcmRateResult adpcm_rate;     // what the ADPCM rate allocation ended with
};

// One frame of `amode`'s channels from their subband blocks. The frame keeps
// tuning.alloc.reserve_bits zero bits free at its end: the payload budget is
// 8 x target_bytes - header bits - reserve. HFLAG is set (prediction history
// carried over) from the second frame of the stream on, once the state holds
// a valid ADPCM history. Updates the state: psycho history, ADPCM history,
// first-frame flag.
// Returns the frame with its payload, bytes (exactly target_bytes) and bit
// count, beside the allocation and the ADPCM rate result.
// Throws std::invalid_argument "AMODE primary-channel count mismatch" and
// "frame too small for rate-optimized ADPCM DTS Core header"; std::runtime_error
// "rate-optimized ADPCM payload accounting mismatch" and "rate-optimized ADPCM
// frame exceeded reserved budget"; and the errors of the stages it runs (frame
// header, psychoacoustic model, allocator, ADPCM rate allocator, serialiser).
RateOptimizedAdpcmFrame encode_rate_optimized_adpcm_frame(const SubbandFrameView& subbands, std::uint8_t amode,
                                                          LegacyFrameState& state, std::uint32_t sample_rate,
                                                          std::uint32_t bit_rate, std::uint16_t target_bytes,
                                                          const AdaptiveTuning& tuning,
                                                          const PredictorSearchSettings& search,
                                                          const AdpcmRateConfig& config);

}  // namespace tq::dts
