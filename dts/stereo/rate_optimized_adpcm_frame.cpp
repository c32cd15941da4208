/*
 * Builds one rate-optimised Core frame. It fills the fixed header fields and measures the header
 * with a counting writer to get the payload budget. It then runs the psychoacoustic model and the
 * adaptive allocator, builds the plain payload, and lets the ADPCM rate allocator rewrite it.
 * Finally it checks the payload's bit count and serialises the frame to target_bytes. The psycho
 * history, ADPCM history and first-frame flag in the state carry between calls, so frames must be
 * encoded in stream order.
 */
#include "dts/stereo/rate_optimized_adpcm_frame.h"

#include <stdexcept>

#include "dts/band_allocation/adaptive_allocator.h"
#include "dts/band_allocation/adaptive_payload.h"
#include "dts/bitstream/core_frame_serializer.h"
#include "dts/bitstream/dts_bit_writer.h"
#include "dts/bitstream/frame_header_writer.h"
#include "dts/bitstream/primary_header_writer.h"
#include "dts/stereo/adpcm_rate_allocator.h"
#include "dts/psycho/psycho_model.h"

namespace tq::dts {

RateOptimizedAdpcmFrame encode_rate_optimized_adpcm_frame(const SubbandFrameView& subbands, std::uint8_t amode,
                                                          LegacyFrameState& state, std::uint32_t sample_rate,
                                                          std::uint32_t bit_rate, std::uint16_t target_bytes,
                                                          const AdaptiveTuning& tuning,
                                                          const PredictorSearchSettings& search,
                                                          const AdpcmRateConfig& config) {
    if (subbands.channels() != amode_primary_channels(amode))
        throw std::invalid_argument("AMODE primary-channel count mismatch");

    RateOptimizedAdpcmFrame result;
    DtsCoreFrame& frame = result.core;
    frame.FTYPE = 1;
    frame.SHORT = 31;
    frame.CPF = 0;
    frame.NBLKS = 31;
    frame.FSIZE = target_bytes;
    frame.AMODE = amode;
    frame.sample_rate = sample_rate;
    frame.bit_rate = bit_rate;
    frame.LFF = 0;
    frame.FILTS = 1;  // the perfect-reconstruction filter bank
    frame.VERNUM = 7;
    frame.CHIST = 0;
    frame.pcm_resolution_bits = 24;
    // One flag both sets HFLAG and tells the allocator to start from the carried history, so the
    // header and the closed-loop prediction always agree.
    const bool carry_history = !state.first_frame && state.adpcm_history.valid;
    frame.HFLAG = carry_history ? 1 : 0;

    DtsBitWriter header_writer;
    header_writer.counting_only = true;
    write_frame_header(header_writer, frame);
    // Example: 2048 target bytes give 16384 frame bits; with a 120-bit header and a reserve of 64,
    // the payload budget is 16200. The check before the cast keeps the unsigned subtraction from
    // wrapping.
    const std::uint64_t frame_bits = 8ull * target_bytes;
    const std::uint64_t header_bits = header_writer.bit_count;
    const std::uint64_t reserve_bits = tuning.alloc.reserve_bits;
    if (frame_bits <= header_bits + reserve_bits)
        throw std::invalid_argument("frame too small for rate-optimized ADPCM DTS Core header");
    const auto budget = static_cast<std::uint32_t>(frame_bits - header_bits - reserve_bits);

    const PsychoFrame psycho = analyze_psycho_with_history(subbands, state.psycho_history, tuning.psycho);
    result.allocation = allocate_adaptive_bits_with_psycho(subbands, budget, psycho, tuning);
    frame.payload = build_adaptive_payload(subbands, result.allocation);
    result.adpcm_rate = allocate_adpcm_rate(subbands, frame.payload, state.adpcm_history, carry_history, budget,
                                            psycho, search, config);
    // Re-measuring the rewritten payload ties the allocator's reported bit count to what the
    // serialiser will emit.
    if (measure_payload_bits(frame.payload) != result.adpcm_rate.final_payload_bits)
        throw std::runtime_error("rate-optimized ADPCM payload accounting mismatch");

    serialize_core_frame(frame, target_bytes);
    if (frame.bit_count + reserve_bits > frame_bits)
        throw std::runtime_error("rate-optimized ADPCM frame exceeded reserved budget");
    state.first_frame = false;
    return result;
}

}  // namespace tq::dts
