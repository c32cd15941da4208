#include "ac3/analysis/block_analysis.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <stdexcept>

#include "ac3/analysis/transient_detector.h"
#include "ac3/input/pcm_audio.h"

namespace tq::ac3 {
namespace {

struct ChannelMap {
    std::vector<unsigned> full_bandwidth;  // input index of each coded channel, AC-3 order
    int lfe = -1;                          // input index of the LFE, -1 when none
};

ChannelMap channel_map(const PcmAudio& audio) {
    if (audio.channels == 1 && audio.layout == 1) return {{0}, -1};
    if (audio.channels == 2 && audio.layout == 2) return {{0, 1}, -1};
    if (audio.channels == 6 && audio.layout == 3) return {{0, 2, 1, 4, 5}, 3};
    throw std::runtime_error("non-silent AC-3 requires mono, stereo, or canonical 5.1 input");
}

// The block's 512 sample frames of one input channel, zeros outside the audio.
void gather(const PcmAudio& audio, std::uint64_t block_index, unsigned input_channel, std::array<double, 512>& out) {
    const std::uint64_t frames = audio.frame_count();
    const std::int64_t first = static_cast<std::int64_t>(block_index) * 256 - 256;
    const unsigned channels = audio.channels;
    for (unsigned n = 0; n < 512; ++n) {
        const std::int64_t frame = first + n;
        out[n] = (frame >= 0 && static_cast<std::uint64_t>(frame) < frames)
                     ? static_cast<double>(audio.samples[static_cast<std::size_t>(frame) * channels + input_channel])
                     : 0.0;
    }
}

}  // namespace

BlockAnalysis analyse_block(const PcmAudio& audio, std::uint64_t block_index, bool block_switching,
                            bool hierarchical_detector) {
    const ChannelMap map = channel_map(audio);
    BlockAnalysis block;
    const std::size_t fbw = map.full_bandwidth.size();
    block.exponents.resize(fbw);
    block.coefficients.resize(fbw);
    block.block_switch.assign(fbw, 0);
    block.exponent_sets.resize(fbw);
    std::array<double, 512> samples{};
    for (std::size_t ch = 0; ch < fbw; ++ch) {
        gather(audio, block_index, map.full_bandwidth[ch], samples);
        if (block_switching) {
            const bool transient = hierarchical_detector ? detect_transient_hierarchical(samples)
                                                         : detect_transient_legacy(samples);
            block.block_switch[ch] = transient ? 1 : 0;
        }
        block.coefficients[ch] = block.block_switch[ch] ? mdct_short_pair(samples) : mdct_long(samples);
        block.exponents[ch] = extract_exponents(block.coefficients[ch]);
    }
    if (map.lfe >= 0) {
        gather(audio, block_index, static_cast<unsigned>(map.lfe), samples);
        block.lfe_coefficients = mdct_long(samples);
        const Exponents256 e = extract_exponents(block.lfe_coefficients);
        block.lfe_exponents.assign(e.begin(), e.end());
        block.has_lfe = true;
    }
    return block;
}

Exponents256 extract_exponents(const Coefficients256& coefficients) {
    Exponents256 out{};
    for (unsigned k = 0; k < 256; ++k) {
        const double x = std::fabs(coefficients[k]);
        if (!(x > DBL_MIN)) {
            out[k] = 24;
        } else if (std::isinf(x)) {
            out[k] = 0;
        } else {
            int e = 0;
            std::frexp(x, &e);
            const int exponent = -e;
            out[k] = static_cast<std::uint8_t>(exponent < 0 ? 0 : (exponent > 24 ? 24 : exponent));
        }
    }
    return out;
}

std::uint8_t gain_range_code(std::span<const double, 512> samples) {
    double p = 0.0;
    for (double s : samples) p = std::max(p, std::fabs(s));
    if (p >= 0.5) return 0;
    if (p >= 0.25) return 1;
    if (p >= 0.125) return 2;
    return 3;
}

}  // namespace tq::ac3
