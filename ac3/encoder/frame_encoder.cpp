#include "ac3/encoder/frame_encoder.h"

#include <array>
#include <stdexcept>
#include <string>

#include "ac3/analysis/block_analysis.h"
#include "ac3/bitstream/bitrate_table.h"
#include "ac3/bitstream/silent_frame.h"
#include "ac3/coupling/stereo_coupling.h"
#include "ac3/packing/frame_packer.h"
#include "ac3/planning/frame_plan.h"

namespace tq::ac3 {
namespace {

constexpr const char* k_unfit = "unable to fit AC-3 frame even at zero SNR allocation";

struct FrameSwitches {
    std::uint32_t bitrate_kbps;
    std::int32_t dialnorm_db;
    bool coupling;
    bool block_switching;
    bool exponent_adaptation;
    bool hierarchical_transient_detector;
    bool coupling_coordinate_reuse;
};

// Analyses blocks first_block .. first_block + 5 of the audio and codes them.
std::vector<std::uint8_t> encode_blocks(const PcmAudio& audio, std::uint64_t first_block, std::uint32_t channels,
                                        const FrameSwitches& s) {
    const std::uint32_t fbw = channels == 6 ? 5 : channels;
    const bool lfe_on = channels == 6;
    std::array<BlockAnalysis, 6> blocks;
    for (std::uint32_t b = 0; b < 6; ++b) {
        blocks[b] = analyse_block(audio, first_block + b, s.block_switching, s.hierarchical_transient_detector);
    }
    CouplingPlan stereo_plan;
    if (channels == 2) {
        stereo_plan = plan_stereo_coupling(blocks, s.bitrate_kbps, s.coupling, s.coupling_coordinate_reuse);
    }
    auto plan_and_pack = [&](bool adaptation, bool separate_short_blocks) {
        FramePlan plan = plan_bandwidth(blocks, s.bitrate_kbps, fbw, lfe_on, stereo_plan);
        plan_frame_exponents(blocks, plan, fbw, lfe_on, adaptation, s.bitrate_kbps, separate_short_blocks);
        return fit_snr_and_pack(blocks, plan, s.bitrate_kbps, s.dialnorm_db, channels);
    };
    // Exponent adaptation and switched blocks (each run of short blocks has
    // its own exponents, coded to the top) cost exponent bits: a frame that
    // cannot carry them even at the lowest SNR offset is planned again the
    // cheapest way, with one exponent set a channel.
    bool switched = false;
    for (const BlockAnalysis& block : blocks) {
        for (std::uint8_t flag : block.block_switch) switched = switched || flag != 0;
    }
    try {
        return plan_and_pack(s.exponent_adaptation, true);
    } catch (const std::runtime_error& e) {
        if (!(s.exponent_adaptation || switched) || std::string(e.what()).find(k_unfit) == std::string::npos) throw;
    }
    return plan_and_pack(false, false);
}

}  // namespace

std::vector<std::uint8_t> encode_frame(const PcmAudio& audio, std::uint64_t frame_index, std::uint32_t bitrate_kbps,
                                       std::int32_t dialnorm_db, std::uint32_t channels, bool coupling,
                                       bool block_switching, bool exponent_adaptation,
                                       bool hierarchical_transient_detector, bool coupling_coordinate_reuse) {
    if (channels != 1 && channels != 2 && channels != 6) {
        throw std::runtime_error("non-silent milestone currently supports mono/stereo/canonical 5.1 only");
    }
    const FrameSwitches s{bitrate_kbps,    dialnorm_db,         coupling, block_switching, exponent_adaptation,
                          hierarchical_transient_detector, coupling_coordinate_reuse};
    return encode_blocks(audio, 6 * frame_index, channels, s);
}

std::vector<std::uint8_t> encode_frame_window(const PcmAudio& window, const Ac3EncoderOptions& options) {
    if (window.sample_rate != 48000) throw std::runtime_error("AC-3 frame-window contract requires 48 kHz PCM");
    if (window.channels == 0 || window.samples.size() != std::size_t(window.channels) * 1792) {
        throw std::runtime_error("AC-3 frame-window contract requires exactly 1792 PCM frames");
    }
    if (window.channels != 1 && window.channels != 2 && window.channels != 6) {
        throw std::runtime_error("AC-3 frame-window supports mono/stereo/canonical 5.1");
    }
    if (window.channels == 6 && window.layout != kLayout51) {
        throw std::runtime_error("6-channel frame-window requires canonical 5.1 layout");
    }
    check_dialnorm(options.dialnorm_db);
    lookup_bitrate(options.bitrate_kbps);
    const FrameSwitches s{options.bitrate_kbps,
                          options.dialnorm_db,
                          options.coupling != 0,
                          options.block_switching != 0,
                          options.exponent_adaptation != 0,
                          options.hierarchical_transient_detector != 0,
                          options.coupling_coordinate_reuse != 0};
    return encode_blocks(window, 1, window.channels, s);
}

}  // namespace tq::ac3
