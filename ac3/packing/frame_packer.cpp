#include "ac3/packing/frame_packer.h"

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>

#include "ac3/bitstream/bitrate_table.h"
#include "ac3/bitstream/frame_layout.h"
#include "ac3/packing/audio_block_writer.h"
#include "ac3/packing/frame_allocation.h"

namespace tq::ac3 {
namespace {

constexpr const char* k_payload_overflow = "mantissa payload exceeds selected AC-3 frame size";

struct FrameShape {
    Ac3BitrateInfo rate;
    std::uint8_t acmod;
    std::uint32_t fbw_channels;
    bool lfe_on;
};

FrameShape frame_shape(std::uint32_t bitrate_kbps, std::uint32_t channels) {
    if (channels != 1 && channels != 2 && channels != 6) {
        throw std::runtime_error("non-silent milestone currently supports mono/stereo/canonical 5.1 only");
    }
    const Ac3BitrateInfo rate = lookup_bitrate(bitrate_kbps);
    return {rate, acmod_for_channels(channels), channels == 6 ? 5u : channels, channels == 6};
}

bool rematrix_changed(std::span<const BlockAnalysis> blocks, std::uint32_t b) {
    return b > 0 && blocks[b].rematrix_flags != blocks[b - 1].rematrix_flags;
}

// syncinfo, bsi and the six blocks.
void write_frame_body(BitWriter& writer, std::span<const BlockAnalysis> blocks, const FramePlan& plan,
                      const FrameShape& shape, std::int32_t dialnorm_db, std::uint8_t csnroffst,
                      const FrameAllocation& allocation) {
    write_syncinfo(writer, shape.rate);
    write_bsi(writer, shape.acmod, shape.lfe_on, dialnorm_db);
    for (std::uint32_t b = 0; b < 6; ++b) {
        const std::optional<std::uint8_t> sent =
            allocation.sends_snr_offsets(b) ? std::optional(allocation.block_csnroffst(b, csnroffst)) : std::nullopt;
        write_audio_block(writer, b, shape.acmod, shape.fbw_channels, shape.lfe_on, blocks[b], plan, sent,
                          rematrix_changed(blocks, b), allocation.block_baps(b, csnroffst));
    }
}

// Bits of the frame before its end (auxiliary bits and CRC) apart from the
// mantissas; the same at every SNR offset.
std::uint32_t side_info_bits(std::span<const BlockAnalysis> blocks, const FramePlan& plan, const FrameShape& shape,
                             std::int32_t dialnorm_db, const FrameAllocation& allocation) {
    BitWriter writer(0, true);
    write_syncinfo(writer, shape.rate);
    write_bsi(writer, shape.acmod, shape.lfe_on, dialnorm_db);
    for (std::uint32_t b = 0; b < 6; ++b) {
        const std::optional<std::uint8_t> sent =
            allocation.sends_snr_offsets(b) ? std::optional<std::uint8_t>(0) : std::nullopt;
        write_block_side_info(writer, b, shape.acmod, shape.fbw_channels, shape.lfe_on, blocks[b], plan, sent,
                              rematrix_changed(blocks, b));
    }
    return static_cast<std::uint32_t>(writer.bit_count());
}

// Whether the frame fits at one offset, counted from the side information
// and the allocation's mantissa bits.
class FitProbe {
public:
    FitProbe(std::span<const BlockAnalysis> blocks, const FramePlan& plan, const FrameShape& shape,
             std::int32_t dialnorm_db, FrameAllocation& allocation)
        : allocation_(allocation),
          side_bits_(side_info_bits(blocks, plan, shape, dialnorm_db, allocation)),
          budget_(8u * shape.rate.frame_bytes - kFrameEndBits) {}
    bool fits(std::uint8_t csnroffst) const {
        return std::uint64_t{side_bits_} + allocation_.mantissa_bits(csnroffst) <= budget_;
    }

private:
    FrameAllocation& allocation_;
    std::uint32_t side_bits_;
    std::uint64_t budget_;
};

// The frame's bytes at one offset, or nothing where its blocks overrun the
// frame.
std::optional<std::vector<std::uint8_t>> pack_with(std::span<const BlockAnalysis> blocks, const FramePlan& plan,
                                                   const FrameShape& shape, std::int32_t dialnorm_db,
                                                   std::uint8_t csnroffst, const FrameAllocation& allocation) {
    BitWriter writer(shape.rate.frame_bytes, false);
    write_frame_body(writer, blocks, plan, shape, dialnorm_db, csnroffst, allocation);
    if (writer.bit_count() > 8u * shape.rate.frame_bytes - kFrameEndBits) return std::nullopt;
    write_frame_end(writer, shape.rate, k_payload_overflow);
    return finish_frame(writer, shape.rate);
}

bool full_pack_probes() {
    const char* value = std::getenv("TQAC3_FULL_PACK_PROBES");
    return value != nullptr && value[0] != '\0' && value[0] != '0';
}

}  // namespace

std::vector<std::uint8_t> pack_frame(std::span<const BlockAnalysis> blocks, const FramePlan& plan,
                                     std::uint32_t bitrate_kbps, std::int32_t dialnorm_db, std::uint32_t channels,
                                     std::uint8_t csnroffst, std::uint8_t onset_finer_steps) {
    const FrameShape shape = frame_shape(bitrate_kbps, channels);
    FrameAllocation allocation(blocks, plan, shape.fbw_channels, shape.lfe_on);
    return pack_frame(blocks, plan, bitrate_kbps, dialnorm_db, channels, csnroffst, onset_finer_steps, allocation);
}

std::vector<std::uint8_t> pack_frame(std::span<const BlockAnalysis> blocks, const FramePlan& plan,
                                     std::uint32_t bitrate_kbps, std::int32_t dialnorm_db, std::uint32_t channels,
                                     std::uint8_t csnroffst, std::uint8_t onset_finer_steps,
                                     FrameAllocation& allocation) {
    const FrameShape shape = frame_shape(bitrate_kbps, channels);
    allocation.set_onset_finer_steps(onset_finer_steps);
    std::optional<std::vector<std::uint8_t>> bytes = pack_with(blocks, plan, shape, dialnorm_db, csnroffst, allocation);
    if (!bytes) throw std::runtime_error(k_payload_overflow);
    return std::move(*bytes);
}

bool frame_fits(std::span<const BlockAnalysis> blocks, const FramePlan& plan, std::uint32_t bitrate_kbps,
                std::int32_t dialnorm_db, std::uint32_t channels, std::uint8_t csnroffst,
                std::uint8_t onset_finer_steps) {
    const FrameShape shape = frame_shape(bitrate_kbps, channels);
    FrameAllocation allocation(blocks, plan, shape.fbw_channels, shape.lfe_on);
    allocation.set_onset_finer_steps(onset_finer_steps);
    return FitProbe(blocks, plan, shape, dialnorm_db, allocation).fits(csnroffst);
}

std::vector<std::uint8_t> fit_snr_and_pack(std::span<const BlockAnalysis> blocks, const FramePlan& plan,
                                           std::uint32_t bitrate_kbps, std::int32_t dialnorm_db,
                                           std::uint32_t channels) {
    return fit_snr(blocks, plan, bitrate_kbps, dialnorm_db, channels).bytes;
}

namespace {

// A block with short transforms holds an onset: its coding noise spreads
// over its whole 256-sample transform, into the quiet just before the
// onset, and the long transform of the block after it overlaps that quiet
// too. Both blocks code up to 5 coarse SNR steps (15 dB) finer than the rest
// of the frame, so the pre-echo the short blocks leave sits that much lower.
// (Paid for by the other blocks, four steps left clicks over a quiet bed
// 0.2 dB short of 7 dB over long blocks at 192 kbit/s, and six cost 5.1
// clicks at 96 kbit/s 0.8 dB against five.)
// These steps take only the bits the frame leaves unused at its offset: the
// other blocks give up none of their precision. (Taking one step from them
// in every switched frame, 3 dB, cost sibilant speech 1.5 dB of its 2-4 kHz
// SNR at 192 kbit/s, where the voice masks the onsets' pre-echo anyway; an
// onset out of quiet has steps paid for by the frame below.) A loud noise
// burst, dear to code finer, gets fewer steps or none.
constexpr std::uint8_t k_most_onset_finer_steps = 5;

// Where the onset follows quiet (OnsetSteps::paid_by_the_frame), the blocks
// around it first take 5 steps (15 dB) paid for by the frame's quieter
// blocks: the frame's offset is fitted with those steps in place, and the
// unused bits then add up to k_most_onset_finer_steps more. A click over a
// quiet bed spends most of a frame's bits at a low rate, and the unused bits
// alone leave its pre-echo loud over the bed (5.1 at 192 kbit/s: the median
// click 4.9 dB better than long blocks; with 4 steps paid 7.4, with 5 8.2,
// with 6 8.4 but the worst click 1.7 dB worse than with 5). The switch trial
// keeps such a coding only where it is heard better than the frame's other
// codings.
constexpr std::uint8_t k_onset_steps_paid_by_the_frame = 5;

// The fit's search over `allocation` (which it leaves at the steps chosen):
// the largest csnroffst whose frame fits, then the most steps finer around
// the onsets.
std::optional<SnrOffsets> fit_offsets(std::span<const BlockAnalysis> blocks, const FramePlan& plan,
                                      const FrameShape& shape, std::int32_t dialnorm_db, FrameAllocation& allocation,
                                      OnsetSteps onset_steps) {
    const bool full_probes = full_pack_probes();
    // The steps the other blocks pay for, in place while the offset is
    // fitted.
    const std::uint8_t paid =
        onset_steps == OnsetSteps::paid_by_the_frame && allocation.has_onset_blocks() ? k_onset_steps_paid_by_the_frame
                                                                                      : 0;
    allocation.set_onset_finer_steps(paid);
    // Whether the frame fits at an offset, with the allocation's present
    // steps around onsets (their side information counted by the probe, or
    // the frame packed in full).
    auto fits = [&](const FitProbe& probe, std::uint8_t csnroffst) {
        if (!full_probes) return probe.fits(csnroffst);
        return pack_with(blocks, plan, shape, dialnorm_db, csnroffst, allocation).has_value();
    };

    // Every block at one offset first (the blocks around an onset the paid
    // steps above it, if any).
    SnrOffsets offsets;
    offsets.onset_finer_steps = paid;
    {
        const FitProbe probe(blocks, plan, shape, dialnorm_db, allocation);
        if (fits(probe, 63)) {
            offsets.csnroffst = 63;
            return offsets;
        }
        if (!fits(probe, 0)) return std::nullopt;
        int lo = 0;
        int hi = 62;
        while (lo < hi) {
            const int mid = (lo + hi + 1) / 2;
            if (fits(probe, static_cast<std::uint8_t>(mid))) {
                lo = mid;
            } else {
                hi = mid - 1;
            }
        }
        offsets.csnroffst = static_cast<std::uint8_t>(lo);
    }
    // Then the most steps more around the onsets that the bits left unused
    // at that offset pay for.
    if (allocation.has_onset_blocks()) {
        // The same blocks send their offsets at any number of steps: one
        // probe counts the side information for all of them.
        const std::uint8_t most = paid + k_most_onset_finer_steps;
        allocation.set_onset_finer_steps(most);
        const FitProbe probe(blocks, plan, shape, dialnorm_db, allocation);
        for (std::uint8_t steps = most; steps > paid; --steps) {
            allocation.set_onset_finer_steps(steps);
            if (!fits(probe, offsets.csnroffst)) continue;
            offsets.onset_finer_steps = steps;
            return offsets;
        }
        allocation.set_onset_finer_steps(paid);
    }
    return offsets;
}

}  // namespace

std::optional<SnrOffsets> fit_snr_offsets(std::span<const BlockAnalysis> blocks, const FramePlan& plan,
                                          std::uint32_t bitrate_kbps, std::int32_t dialnorm_db,
                                          std::uint32_t channels, FrameAllocation& allocation,
                                          OnsetSteps onset_steps) {
    return fit_offsets(blocks, plan, frame_shape(bitrate_kbps, channels), dialnorm_db, allocation, onset_steps);
}

std::optional<FittedFrame> try_fit_snr(std::span<const BlockAnalysis> blocks, const FramePlan& plan,
                                       std::uint32_t bitrate_kbps, std::int32_t dialnorm_db, std::uint32_t channels,
                                       OnsetSteps onset_steps) {
    const FrameShape shape = frame_shape(bitrate_kbps, channels);
    // The search and the pack share the frame's masking curves.
    FrameAllocation allocation(blocks, plan, shape.fbw_channels, shape.lfe_on);
    const std::optional<SnrOffsets> offsets = fit_offsets(blocks, plan, shape, dialnorm_db, allocation, onset_steps);
    if (!offsets) return std::nullopt;
    std::optional<std::vector<std::uint8_t>> bytes =
        pack_with(blocks, plan, shape, dialnorm_db, offsets->csnroffst, allocation);
    if (!bytes) throw std::runtime_error("internal AC-3 SNR fit inconsistency");
    return FittedFrame{std::move(*bytes), offsets->csnroffst, offsets->onset_finer_steps};
}

FittedFrame fit_snr(std::span<const BlockAnalysis> blocks, const FramePlan& plan, std::uint32_t bitrate_kbps,
                    std::int32_t dialnorm_db, std::uint32_t channels, OnsetSteps onset_steps) {
    std::optional<FittedFrame> frame = try_fit_snr(blocks, plan, bitrate_kbps, dialnorm_db, channels, onset_steps);
    if (!frame) throw std::runtime_error(k_unfit_message);
    return std::move(*frame);
}

}  // namespace tq::ac3
