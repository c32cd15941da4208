#include "dts/band_allocation/allocation_bits.h"

#include <array>
#include <stdexcept>

#include "dts/band_allocation/upgrade_candidates.h"
#include "dts/bitstream/dts_bit_writer.h"
#include "dts/bitstream/payload_writer.h"
#include "dts/bitstream/primary_header_writer.h"
#include "dts/bitstream/side_info_writer.h"

namespace tq::dts {
namespace {

void check_allocation_shape(const AdaptiveAllocation& allocation) {
    const PrimaryAudioHeader& h = allocation.header;
    const std::size_t channels = h.SUBS.size();
    if (allocation.subframes.size() != h.SUBFS) throw std::invalid_argument("allocation subframe count mismatch");
    for (const AdaptiveSubframe& sub : allocation.subframes)
        if (sub.size() != channels) throw std::invalid_argument("allocation channel count mismatch");
    for (const AdaptiveSubframe& sub : allocation.subframes)
        for (std::size_t c = 0; c < channels; ++c)
            if (c >= h.VQSUB.size() || sub[c].size() != h.VQSUB[c])
                throw std::invalid_argument("allocation band count mismatch");
}

// The bits write_baseline_payload writes for the payload skeleton of the
// allocation: its header, side information, zero codes (code values never
// change a code's width) and DSYNC.
std::uint32_t written_bits(const AdaptiveAllocation& allocation) {
    const PrimaryAudioHeader& h = allocation.header;
    const auto channels = static_cast<std::uint32_t>(h.SUBS.size());
    CorePayload skeleton;
    skeleton.header = h;
    skeleton.LFF = 0;
    skeleton.subframes.reserve(allocation.subframes.size());
    for (const AdaptiveSubframe& sub : allocation.subframes) {
        CoreSubframe out;
        out.side = make_subframe_side_info(h, channels, 1);
        out.codes.resize(channels);
        for (std::uint32_t c = 0; c < channels; ++c) {
            out.codes[c].assign(std::size_t{kCodesPerSubband} * h.VQSUB[c], 0);
            for (std::size_t b = 0; b < h.VQSUB[c]; ++b) {
                out.side.ABITS[c][b] = sub[c][b].quantizer.abits;
                out.side.SCALES[c][b] = sub[c][b].quantizer.scale_index;
            }
        }
        skeleton.subframes.push_back(std::move(out));
    }
    DtsBitWriter counter;
    counter.counting_only = true;
    write_baseline_payload(counter, skeleton);
    return counter.bit_count;
}

bool same_header(const PrimaryAudioHeader& a, const PrimaryAudioHeader& b) {
    return a.SUBFS == b.SUBFS && a.SUBS == b.SUBS && a.VQSUB == b.VQSUB && a.JOINX == b.JOINX &&
           a.THUFF == b.THUFF && a.SHUFF == b.SHUFF && a.BHUFF == b.BHUFF && a.SEL == b.SEL;
}

// Per channel count 1..5, the allocator's header and the bits of its
// all-uncoded skeleton as the writer counts them, measured once.
struct UncodedAllocation {
    PrimaryAudioHeader header;
    std::uint32_t bits = 0;
};

const std::array<UncodedAllocation, kMaxPrimaryChannels + 1>& uncoded_allocations() {
    static const std::array<UncodedAllocation, kMaxPrimaryChannels + 1> table = [] {
        std::array<UncodedAllocation, kMaxPrimaryChannels + 1> out;
        for (std::uint32_t channels = 1; channels <= kMaxPrimaryChannels; ++channels) {
            AdaptiveAllocation uncoded;
            uncoded.header = adaptive_allocation_header(channels);
            uncoded.subframes = init_band_allocations(kAdaptiveSubframes, channels);
            out[channels] = {uncoded.header, written_bits(uncoded)};
        }
        return out;
    }();
    return table;
}

// A band the writer takes as it is: uncoded with scale index 0, or coded with
// direct NFE codes and a scale index that fits 6 bits.
bool plain_band(const QuantizerChoice& q) {
    if (q.abits == 0) return q.scale_index == 0;
    return q.abits >= kMinDirectAbits && q.abits <= kMaxDirectAbits && q.scale_index < (1u << side_info_bits::kScaleShuff5);
}

}  // namespace

// With the allocator's own header every coded band adds exactly its
// band_payload_bits (its scale index and 8 codes) to the all-uncoded
// skeleton, so the writer runs once per channel count; any other header, or
// a band the writer might refuse, takes the full measurement.
std::uint32_t count_allocation_bits(const AdaptiveAllocation& allocation) {
    check_allocation_shape(allocation);
    const std::size_t channels = allocation.header.SUBS.size();
    if (channels >= 1 && channels <= kMaxPrimaryChannels) {
        const UncodedAllocation& uncoded = uncoded_allocations()[channels];
        if (same_header(allocation.header, uncoded.header)) {
            std::uint32_t bits = uncoded.bits;
            for (const AdaptiveSubframe& sub : allocation.subframes)
                for (const AdaptiveChannelBands& bands : sub)
                    for (const BandAllocation& band : bands) {
                        if (!plain_band(band.quantizer)) return written_bits(allocation);
                        bits += band_payload_bits(band.quantizer.abits);
                    }
            return bits;
        }
    }
    return written_bits(allocation);
}

std::uint32_t subframe_side_info_bits(const AdaptiveAllocation& allocation) {
    const PrimaryAudioHeader& h = allocation.header;
    const auto channels = static_cast<std::uint32_t>(h.SUBS.size());
    if (channels == 0) return side_info_bits::kSsc + side_info_bits::kPsc + payload_bits::kDsync;
    DtsBitWriter counter;
    counter.counting_only = true;
    write_subframe_side_info(counter, make_subframe_side_info(h, channels, 1), h, channels);
    write_dsync(counter);
    return counter.bit_count;
}

}  // namespace tq::dts
