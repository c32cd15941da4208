/*
 * Builds the half-band filter's coefficients and tap list once, and decimates a whole interleaved
 * buffer by 2 with them.
 */
#include "ac3/preprocess/halfband_decimator.h"

namespace tq::ac3 {
namespace {

// A function-local static, so the design runs once on first use and every decimator shares the
// result.
const std::vector<double>& halfband_taps() {
    static const std::vector<double> taps = design_halfband_fir(kHalfbandTaps, kHalfbandKaiserBeta);
    return taps;
}

const std::vector<FirTap>& halfband_tap_list() {
    // Of the 31 taps this keeps 17: the centre and the 16 odd offsets, since the even offsets are
    // exactly 0.
    static const std::vector<FirTap> list = fir_tap_list(halfband_taps(), kHalfbandSkipBelow);
    return list;
}

}  // namespace

HalfbandDecimator::HalfbandDecimator(std::uint32_t channel_count)
    : channels(channel_count), history(channel_count), taps(halfband_taps()), tap_list_(halfband_tap_list()),
      out_(channel_count) {}

std::vector<float> decimate_samples_by_2(const std::vector<float>& samples, std::uint32_t channels) {
    if (channels == 0) return {};
    const std::uint64_t frames = samples.size() / channels;
    // For example, 5 input frames give (4 + 1) / 2 + 1 = 3 outputs, centred on frames 0, 2 and 4.
    const std::uint64_t out_frames = converted_frame_count(frames, {1, 2});
    std::vector<float> out(static_cast<std::size_t>(out_frames) * channels);
    const std::vector<FirTap>& taps = halfband_tap_list();
    for (std::uint64_t t = 0; t < out_frames; ++t) {
        // Starting at 2t - 15 puts centre tap 15 on frame 2t; frames below 0 or from `frames` up
        // read as zero.
        fir_output_frame(taps, samples.data(), 0, static_cast<std::int64_t>(frames),
                         2 * static_cast<std::int64_t>(t) - kHalfbandCentre, channels,
                         out.data() + static_cast<std::size_t>(t) * channels);
    }
    return out;
}

}  // namespace tq::ac3
