#include "ac3/encoder/switch_trial.h"

#include "ac3/packing/decoded_spectrum.h"
#include "common/numeric/det_math.h"

namespace tq::ac3 {

std::vector<std::vector<double>> coding_error(std::span<const BlockAnalysis> blocks, const FramePlan& plan,
                                              std::uint32_t fbw_channels, bool lfe_on, const FittedFrame& frame,
                                              const AnalysedSpectrum& analysed) {
    const FrameDecoder decoder(blocks, plan, fbw_channels, lfe_on, frame.csnroffst, frame.onset_finer_steps);
    std::vector<std::vector<double>> error(fbw_channels, std::vector<double>(k_trial_span, 0.0));
    std::array<Coefficients256, 5> decoded;
    for (std::uint32_t b = 0; b < 6; ++b) {
        decoder.decode(b, std::span(decoded.data(), fbw_channels));
        for (std::uint32_t ch = 0; ch < fbw_channels; ++ch) {
            Coefficients256& d = decoded[ch];
            for (std::size_t k = 0; k < 256; ++k) d[k] -= analysed[b][ch][k];
            const std::array<double, 512> y = blocks[b].block_switch[ch] ? imdct_short_pair(d) : imdct_long(d);
            for (std::size_t n = 0; n < 512; ++n) error[ch][256 * b + n] += y[n];
        }
    }
    return error;
}

namespace {

// Content above the coded end this far under the onset blocks' whole
// content is dropped no louder than the coding noise those blocks carry
// where the end is a choice (10-20 dB under them at 56-128 kbit/s a
// channel): coding it cannot take a heard share out of the pre-echo, and
// the third coding would cost its time for nothing. (Clicks, whose noise
// runs to 20 kHz, lie about 6 dB under; castanets and speech far below. At
// 20 dB, some speech frames at 192 and 448 kbit/s were coded the third way,
// and 5.1 speech at 448 cost 2.0 times --no-block-switching.)
constexpr double k_onset_content_above_end_db = -15.0;

}  // namespace

bool onset_reaches_past_the_end(std::span<const BlockAnalysis> blocks, const AnalysedSpectrum& analysed,
                                const FramePlan& plan, std::uint32_t fbw_channels) {
    double above = 0.0, whole = 0.0;
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        if (!has_short_transforms(blocks[b]) && !blocks[b].after_short_block) continue;
        for (std::uint32_t ch = 0; ch < fbw_channels; ++ch) {
            for (std::uint32_t k = 0; k < 256; ++k) {
                const double e = analysed[b][ch][k] * analysed[b][ch][k];
                whole += e;
                if (k >= plan.endmant[ch]) above += e;
            }
        }
    }
    return whole > 0.0 && above >= whole * dm::pow(10.0, k_onset_content_above_end_db / 10.0);
}

std::vector<std::vector<double>> frame_signal(const PcmAudio& audio, std::uint64_t first_block) {
    const std::int64_t first = static_cast<std::int64_t>(first_block) * 256 - 256;
    std::vector<std::vector<double>> out;
    for (const unsigned ch : full_bandwidth_channels(audio)) {
        gather_frames(audio, first, k_trial_span, ch, out.emplace_back(k_trial_span, 0.0).data());
    }
    return out;
}

}  // namespace tq::ac3
