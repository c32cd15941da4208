/*
 * Turns an adaptive allocation and its subband frame into a Core payload. It first checks the
 * channel count, the four subframes and the header, then fills each subframe with SSC 1 side
 * information that copies each band's ABITS, scale index and quantiser. Each coded band's 8
 * samples are quantised into codes through band_codes. LFF stays 0.
 */
#include "dts/band_allocation/adaptive_payload.h"

#include <stdexcept>

#include "dts/band_allocation/band_codes.h"
#include "dts/bitstream/payload_writer.h"
#include "dts/bitstream/primary_header_writer.h"
#include "dts/bitstream/side_info_writer.h"

namespace tq::dts {

CorePayload build_adaptive_payload(const SubbandFrameView& subbands, const AdaptiveAllocation& allocation) {
    const std::size_t channel_count = subbands.channels();
    if (channel_count < 1 || channel_count > kMaxPrimaryChannels)
        throw std::invalid_argument("DTS adaptive payload requires 1..5 channels");
    if (allocation.subframes.size() != kAdaptiveSubframes || allocation.header.SUBFS != kAdaptiveSubframes)
        throw std::invalid_argument("Phase-7 adaptive payload requires four subframes");
    const auto channels = static_cast<std::uint32_t>(channel_count);
    // The header is checked once, before any subframe, so a header that disagrees with the channel
    // count fails ahead of every per-subframe error.
    validate_primary_audio_header(allocation.header, channels);

    CorePayload payload;
    payload.header = allocation.header;
    payload.LFF = 0;
    payload.subframes.resize(kAdaptiveSubframes);
    for (std::uint32_t s = 0; s < kAdaptiveSubframes; ++s) {
        CoreSubframe& out = payload.subframes[s];
        out.side = make_subframe_side_info(payload.header, channels, 1);
        const AdaptiveSubframe& sub = allocation.subframes[s];
        if (sub.size() != channels) throw std::invalid_argument("adaptive allocation channel mismatch");
        out.codes.resize(channels);
        out.quantizers.resize(channels);
        for (std::uint32_t c = 0; c < channels; ++c) {
            // Each channel's band count comes from the header's VQSUB, and the allocation must
            // list exactly that many bands.
            const std::size_t vqsub = payload.header.VQSUB[c];
            if (sub[c].size() != vqsub) throw std::invalid_argument("adaptive allocation band mismatch");
            // Codes start at zero, so an uncoded band, skipped below, keeps zero codes; band b's 8
            // codes begin at offset 8 x b.
            out.codes[c].assign(kCodesPerSubband * vqsub, 0);
            out.quantizers[c].resize(vqsub);
            for (std::size_t b = 0; b < vqsub; ++b) {
                const QuantizerChoice& q = sub[c][b].quantizer;
                out.side.ABITS[c][b] = q.abits;
                out.side.SCALES[c][b] = q.scale_index;
                out.quantizers[c][b] = q;
                if (q.abits == 0) continue;
                double samples[kCodesPerSubband];
                for (std::uint32_t i = 0; i < kCodesPerSubband; ++i)
                    samples[i] = subbands.at(c, s * SubbandFrameView::kSlotsPerSubframe + i, b);
                band_codes(samples, q, out.codes[c].data() + b * kCodesPerSubband);
            }
        }
        // Validation runs after the fill, so it checks the ABITS and scale indices actually
        // written.
        validate_subframe_side_info(out.side, payload.header, channels);
    }
    return payload;
}

}  // namespace tq::dts
