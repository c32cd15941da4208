/*
 * Checks the layout, rate, channel count and LFE pointer against each other before touching
 * `result`, so a throw from these checks leaves it as it was. It then fills the fixed header
 * fields, hands the bits left after the header and LFE reserves to the adaptive allocator, builds
 * the payload from that allocation, quantises the LFE into each subframe and serializes to exactly
 * `target_bytes`.
 */
#include "dts/multichannel/multichannel_frame_writer.h"

#include <stdexcept>

#include "dts/band_allocation/adaptive_allocator.h"
#include "dts/band_allocation/adaptive_payload.h"
#include "dts/bitstream/core_frame_serializer.h"
#include "dts/multichannel/lfe_quantizer.h"
#include "dts/subband_frame_view.h"

namespace tq::dts {

namespace {

constexpr std::uint8_t kLffWithLfe = 2;  // 64-fold decimated LFE
// Number of quantize_lfe_subframe calls per frame, one per subframe; it matches the factor 4 in
// kMultichannelLfeReserveBits.
constexpr std::uint32_t kFrameSubframes = 4;

// Any other AMODE is refused even when is_valid_layout accepted the layout; this test runs after
// the LFE pointer checks, giving the error order the header lists.
bool is_public_multichannel_amode(std::uint8_t amode) { return amode == 5 || amode == 8 || amode == 9; }

}  // namespace

void write_multichannel_frame(MultichannelFrame& result, const std::vector<SubbandBlock>& blocks,
                              const ChannelLayout& layout, const double* lfe, std::uint32_t sample_rate,
                              std::uint32_t bit_rate, std::uint16_t target_bytes, const AdaptiveTuning& tuning) {
    if (!is_valid_layout(layout)) throw std::invalid_argument("invalid multichannel layout");
    if (layout.name == "2.0") throw std::invalid_argument("generic multichannel writer excludes stereo");
    if (sample_rate != 44100 && sample_rate != 48000)
        throw std::invalid_argument("multichannel writer supports 44.1/48 kHz");
    if (blocks.size() != primary_channel_count(layout))
        throw std::invalid_argument("primary channel count does not match layout");
    const bool has_lfe = layout.has_lfe != 0;
    if (has_lfe && lfe == nullptr) throw std::invalid_argument("LFE layout requires LFE PCM");
    if (!has_lfe && lfe != nullptr) throw std::invalid_argument("non-LFE layout must not supply LFE PCM");
    if (!is_public_multichannel_amode(layout.amode))
        throw std::invalid_argument("unsupported public multichannel AMODE");
    // Worked example: 5.1 with a 2048-byte target gives 16384 bits, minus 104 + 160 = 264
    // reserved, so the allocator gets 16120 bits; without LFE it would get 16280.
    const std::uint32_t reserve = kMultichannelHeaderReserveBits + (has_lfe ? kMultichannelLfeReserveBits : 0);
    const std::uint32_t target_bits = std::uint32_t{target_bytes} * 8;
    // Using <= refuses a target that leaves zero payload bits, and it keeps `target_bits -
    // reserve` below from wrapping as an unsigned value.
    if (target_bits <= reserve) throw std::runtime_error("multichannel target frame too small");

    // Clears every field, including the previous allocation, before the new frame is built into
    // it.
    result = MultichannelFrame{};
    DtsCoreFrame& frame = result.core;
    frame.FTYPE = 1;
    frame.SHORT = 31;
    frame.CPF = 0;
    frame.NBLKS = 31;
    frame.FSIZE = target_bytes;
    frame.AMODE = layout.amode;
    frame.sample_rate = sample_rate;
    frame.bit_rate = bit_rate;
    frame.HFLAG = 0;
    frame.FILTS = 1;
    frame.VERNUM = 7;
    frame.pcm_resolution_bits = 24;
    frame.LFF = has_lfe ? kLffWithLfe : 0;

    const SubbandFrameView subbands(blocks);
    result.allocation = allocate_adaptive_bits(subbands, target_bits - reserve, tuning);
    frame.payload = build_adaptive_payload(subbands, result.allocation);
    // The payload carries its own LFF, set here to the header's value so the two always agree.
    frame.payload.LFF = frame.LFF;
    if (has_lfe) {
        // `lfe` is non-null here, because the checks above refuse an LFE layout without PCM.
        for (std::uint32_t k = 0; k < kFrameSubframes; ++k) quantize_lfe_subframe(frame.payload.subframes[k], lfe, k);
    }
    // Produces frame_bytes of exactly target_bytes, or throws with kMultichannelOverflowMessage
    // when the payload does not fit.
    serialize_core_frame(frame, target_bytes, kMultichannelOverflowMessage);
}

}  // namespace tq::dts
