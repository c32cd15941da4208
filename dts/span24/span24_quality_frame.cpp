/*
 * Builds one span24 frame of exactly `target_bytes` bytes. It checks the channel count against
 * AMODE, fills the frame-header record and builds the starting payload. It then runs the
 * psychoacoustic model on the carried history, lets the rate-aware allocator grow the payload,
 * writes header and body, and zero-pads to the target size.
 */
#include "dts/span24/span24_quality_frame.h"

#include <stdexcept>
#include <utility>

#include "dts/bitstream/core_frame.h"
#include "dts/bitstream/frame_header_writer.h"
#include "dts/bitstream/primary_header_writer.h"
#include "dts/psycho/psycho_model.h"
#include "dts/span24/rate_aware_allocator.h"
#include "dts/span24/span24_audio.h"
#include "dts/span24/span24_body_writer.h"

namespace tq::dts {

Span24QualityFrame encode_span24_quality_frame(const SubbandFrameView& subbands, std::uint8_t amode,
                                               Span24FrameState& state, std::uint32_t sample_rate,
                                               std::uint32_t bit_rate, std::uint16_t target_bytes,
                                               const Span24QualityConfig& config) {
    if (subbands.channels() != amode_primary_channels(amode))
        throw std::invalid_argument("span24 quality AMODE channel mismatch");

    // The header record: DtsCoreFrame's defaults are those of every frame we
    // write (normal frame, 32 blocks, no CRC, 24-bit source, VERNUM 7).
    DtsCoreFrame frame;
    frame.FSIZE = target_bytes;
    frame.AMODE = amode;
    frame.sample_rate = sample_rate;
    frame.bit_rate = bit_rate;
    frame.LFF = 0;
    frame.HFLAG = 0;
    frame.FILTS = 1;

    // With single scale: encode_span24_audio then apply_single_scale_spans, in
    // one pass (BHUFF does not take part in either).
    Span24Payload payload =
        config.single_scale
            ? encode_span24_audio_single_scale(subbands, config.start_abits_24, config.start_abits_8)
            : encode_span24_audio(subbands, config.start_abits_24, config.start_abits_8);
    // BHUFF 6 is set on every channel before the allocator runs, so the payload it grows already
    // carries the 5-bit ABITS fields that upgrades past 15 need.
    if (config.max_abits_8 > 15 || config.max_abits_24 > 15) payload.header.BHUFF.assign(payload.header.SUBS.size(), 6);
    // This call reads the state's history and rewrites it, so a throw from any later stage leaves
    // the state already advanced by this frame.
    const PsychoFrame psycho = analyze_psycho_with_history(subbands, state.psycho_history, config.psycho);
    run_rate_aware_allocator(subbands, psycho, payload, frame, config);

    DtsBitWriter writer;
    writer.bytes.reserve(target_bytes);
    write_frame_header(writer, frame);
    write_span24_body(writer, payload);
    writer.align_to_byte();
    // This check runs after byte alignment, so a body that ends even one bit past the target (say
    // 1985 bytes against 1984) throws rather than being cut short.
    if (writer.bytes.size() > target_bytes) throw std::runtime_error("span24 quality frame exceeds target size");

    Span24QualityFrame result;
    result.frame_bytes = std::move(writer.bytes);
    // The zero fill pads the frame to exactly `target_bytes` bytes; the bits the allocator left
    // unused (`reserved_bits`) end up here as zeros.
    result.frame_bytes.resize(target_bytes, 0);
    return result;
}

}  // namespace tq::dts
