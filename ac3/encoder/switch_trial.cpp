#include "ac3/encoder/switch_trial.h"

#include "ac3/packing/decoded_spectrum.h"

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

std::vector<std::vector<double>> frame_signal(const PcmAudio& audio, std::uint64_t first_block) {
    const std::int64_t first = static_cast<std::int64_t>(first_block) * 256 - 256;
    std::vector<std::vector<double>> out;
    for (const unsigned ch : full_bandwidth_channels(audio)) {
        gather_frames(audio, first, k_trial_span, ch, out.emplace_back(k_trial_span, 0.0).data());
    }
    return out;
}

}  // namespace tq::ac3
