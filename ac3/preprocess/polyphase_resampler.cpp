/*
 * Builds the polyphase banks and their tap lists for conversion to 48 kHz, sizes the streaming
 * stage's buffers, and converts a whole interleaved buffer by walking each output frame's input
 * position through its phase.
 */
#include "ac3/preprocess/polyphase_resampler.h"

namespace tq::ac3 {
namespace {

// A threshold of 0 keeps every tap, so each list matches its phase tap for tap.
std::vector<std::vector<FirTap>> phase_tap_lists(const std::vector<std::vector<double>>& phases) {
    std::vector<std::vector<FirTap>> lists;
    lists.reserve(phases.size());
    for (const auto& phase : phases) lists.push_back(fir_tap_list(phase, 0.0));
    return lists;
}

}  // namespace

PolyphaseResampler::PolyphaseResampler(std::uint32_t input_rate, std::uint32_t channel_count)
    : channels(channel_count), history(channel_count) {
    // For example 44100 and 48000 share 300, giving up 160 and down 147.
    const RationalRatio ratio = rational_ratio(input_rate, 48000);
    up = ratio.up;
    down = ratio.down;
    half_length = polyphase_shape(input_rate, 48000).half_length;
    phases = design_polyphase_bank(input_rate, 48000);
    // The tap lists are derived from `phases`, so the bank must be designed first.
    phase_taps_ = phase_tap_lists(phases);
    out_.resize(channel_count);
}

// The tap lists in phase_taps_ are not counted, only the history at 4 bytes a float and the phases
// at 8 bytes a double.
std::uint64_t PolyphaseResampler::workspace_bytes() const {
    std::uint64_t doubles = 0;
    for (const auto& phase : phases) doubles += phase.capacity();
    return 4 * static_cast<std::uint64_t>(history.samples.capacity()) + 8 * doubles;
}

std::vector<float> resample_samples_polyphase(const std::vector<float>& samples, std::uint32_t channels,
                                              std::uint32_t rate, std::uint32_t target) {
    if (channels == 0) return {};
    const RationalRatio ratio = rational_ratio(rate, target);
    const std::int64_t half_length = polyphase_shape(rate, target).half_length;
    const std::vector<std::vector<FirTap>> phases = phase_tap_lists(design_polyphase_bank(rate, target));
    const std::uint64_t frames = samples.size() / channels;
    const std::uint64_t out_frames = converted_frame_count(frames, ratio);
    std::vector<float> out(static_cast<std::size_t>(out_frames) * channels);
    for (std::uint64_t t = 0; t < out_frames; ++t) {
        // Output frame t sits at input position t * M / L: q is the whole frame and r picks the
        // phase. From 44.1 kHz, t = 1 gives position 147, so q = 0 and phase 147.
        const std::uint64_t position = t * ratio.down;
        const std::uint64_t q = position / ratio.up;
        const std::uint64_t r = position % ratio.up;
        // Starting at q - half_length puts the centre tap on frame q; frames outside 0..frames - 1
        // read as zero.
        fir_output_frame(phases[r], samples.data(), 0, static_cast<std::int64_t>(frames),
                         static_cast<std::int64_t>(q) - half_length, channels,
                         out.data() + static_cast<std::size_t>(t) * channels);
    }
    return out;
}

}  // namespace tq::ac3
