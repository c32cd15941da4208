// Packs a non-silent AC-3 frame (mono, stereo or 5.1) at one coarse SNR
// offset, and the SNR fit that picks the offset filling the frame best.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "ac3/analysis/block_analysis.h"
#include "ac3/packing/frame_allocation.h"
#include "ac3/planning/frame_plan.h"

namespace tq::ac3 {

// What a frame whose blocks do not fit even at the lowest SNR offset is
// reported with.
inline constexpr const char* k_unfit_message = "unable to fit AC-3 frame even at zero SNR allocation";

// The frame's bytes at coarse offset `csnroffst`, the blocks around an onset
// `onset_finer_steps` finer (FittedFrame), CRC words solved. Throws
// "mantissa payload exceeds selected AC-3 frame size" when the blocks do not
// fit.
std::vector<std::uint8_t> pack_frame(std::span<const BlockAnalysis> blocks, const FramePlan& plan,
                                     std::uint32_t bitrate_kbps, std::int32_t dialnorm_db, std::uint32_t channels,
                                     std::uint8_t csnroffst, std::uint8_t onset_finer_steps = 0);
// The same with the frame's allocation already made (for these blocks and
// plan; its steps set to `onset_finer_steps` here).
std::vector<std::uint8_t> pack_frame(std::span<const BlockAnalysis> blocks, const FramePlan& plan,
                                     std::uint32_t bitrate_kbps, std::int32_t dialnorm_db, std::uint32_t channels,
                                     std::uint8_t csnroffst, std::uint8_t onset_finer_steps,
                                     FrameAllocation& allocation);

// Whether the same frame fits, measured with a counting writer.
bool frame_fits(std::span<const BlockAnalysis> blocks, const FramePlan& plan, std::uint32_t bitrate_kbps,
                std::int32_t dialnorm_db, std::uint32_t channels, std::uint8_t csnroffst,
                std::uint8_t onset_finer_steps = 0);

// A frame packed by the SNR fit, the coarse SNR offset it chose, and the
// steps finer the blocks around an onset code (a block with short
// transforms, the block after it and the blocks the plan marks `as_loud_as_onset`;
// FrameAllocation).
struct FittedFrame {
    std::vector<std::uint8_t> bytes;
    std::uint8_t csnroffst = 0;
    std::uint8_t onset_finer_steps = 0;
};

// How the blocks around an onset come by their finer steps: only from the
// bits the frame leaves unused at its offset, or first a few steps paid for
// by the frame's other blocks (its offset fitted with them) and then from
// the unused bits.
enum class OnsetSteps { from_unused_bits, paid_by_the_frame };

// The offsets an SNR fit chooses, without the frame's bytes.
struct SnrOffsets {
    std::uint8_t csnroffst = 0;
    std::uint8_t onset_finer_steps = 0;
};

// The largest csnroffst (0..63) whose frame fits, packed; then, where the
// frame has blocks around an onset, the most steps finer for them (up to 5,
// above the steps the frame pays for) that the frame holds at that offset.
// try_fit_snr gives nothing when not even 0 fits; fit_snr throws "unable to
// fit AC-3 frame even at zero SNR allocation" (k_unfit_message) there.
// TQAC3_FULL_PACK_PROBES (first character not '0') packs every probe in full.
// fit_snr_offsets makes the same choice without packing the frame
// (pack_frame packs it at those offsets, byte for byte as try_fit_snr
// would), for a coding that may not be kept.
std::vector<std::uint8_t> fit_snr_and_pack(std::span<const BlockAnalysis> blocks, const FramePlan& plan,
                                           std::uint32_t bitrate_kbps, std::int32_t dialnorm_db,
                                           std::uint32_t channels);
std::optional<FittedFrame> try_fit_snr(std::span<const BlockAnalysis> blocks, const FramePlan& plan,
                                       std::uint32_t bitrate_kbps, std::int32_t dialnorm_db, std::uint32_t channels,
                                       OnsetSteps onset_steps = OnsetSteps::from_unused_bits);
// `allocation` is the frame's, made for these blocks and plan (a coding
// fitted, then packed or decoded, computes its masking curves once); the
// fit leaves it at the steps chosen.
std::optional<SnrOffsets> fit_snr_offsets(std::span<const BlockAnalysis> blocks, const FramePlan& plan,
                                          std::uint32_t bitrate_kbps, std::int32_t dialnorm_db,
                                          std::uint32_t channels, FrameAllocation& allocation,
                                          OnsetSteps onset_steps = OnsetSteps::from_unused_bits);
FittedFrame fit_snr(std::span<const BlockAnalysis> blocks, const FramePlan& plan, std::uint32_t bitrate_kbps,
                    std::int32_t dialnorm_db, std::uint32_t channels,
                    OnsetSteps onset_steps = OnsetSteps::from_unused_bits);

}  // namespace tq::ac3
