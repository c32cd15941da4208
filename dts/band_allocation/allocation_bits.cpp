#include "dts/band_allocation/allocation_bits.h"

#include <stdexcept>

#include "dts/bitstream/dts_bit_writer.h"
#include "dts/bitstream/payload_writer.h"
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

}  // namespace

std::uint32_t count_allocation_bits(const AdaptiveAllocation& allocation) {
    check_allocation_shape(allocation);
    const PrimaryAudioHeader& h = allocation.header;
    const auto channels = static_cast<std::uint32_t>(h.SUBS.size());

    // The payload this allocation stands for, with zero codes: code values
    // never change a code's width.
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
