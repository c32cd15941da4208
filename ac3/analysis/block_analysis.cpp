#include "ac3/analysis/block_analysis.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "ac3/analysis/transient_detector.h"
#include "ac3/input/pcm_audio.h"

namespace tq::ac3 {
namespace {

struct ChannelMap {
    std::span<const unsigned> full_bandwidth;  // input index of each coded channel, AC-3 order
    int lfe = -1;                              // input index of the LFE, -1 when none
};

// (The maps are constants: a frame's analysis and trial ask for them block
// by block and channel by channel.)
ChannelMap channel_map(const PcmAudio& audio) {
    static constexpr std::array<unsigned, 1> mono{0};
    static constexpr std::array<unsigned, 2> stereo{0, 1};
    static constexpr std::array<unsigned, 5> five_one{0, 2, 1, 4, 5};
    if (audio.channels == 1 && audio.layout == 1) return {mono, -1};
    if (audio.channels == 2 && audio.layout == 2) return {stereo, -1};
    if (audio.channels == 6 && audio.layout == 3) return {five_one, 3};
    throw std::runtime_error("non-silent AC-3 requires mono, stereo, or canonical 5.1 input");
}

// The block's 512 sample frames of one input channel, zeros outside the audio.
void gather(const PcmAudio& audio, std::uint64_t block_index, unsigned input_channel, std::array<double, 512>& out) {
    gather_frames(audio, static_cast<std::int64_t>(block_index) * 256 - 256, out.size(), input_channel, out.data());
}

}  // namespace

std::vector<unsigned> full_bandwidth_channels(const PcmAudio& audio) {
    const ChannelMap map = channel_map(audio);
    return {map.full_bandwidth.begin(), map.full_bandwidth.end()};
}

void gather_frames(const PcmAudio& audio, std::int64_t first, std::size_t count, unsigned input_channel, double* out) {
    const std::uint64_t frames = audio.frame_count();
    const unsigned channels = audio.channels;
    const std::int64_t span = static_cast<std::int64_t>(count);
    // Positions begin..end-1 lie inside the audio.
    const std::int64_t begin = std::clamp<std::int64_t>(-first, 0, span);
    const std::int64_t past = static_cast<std::int64_t>(frames) - first;
    const std::int64_t end = std::clamp<std::int64_t>(past, begin, span);
    std::fill(out, out + begin, 0.0);
    const float* source = audio.samples.data() + input_channel;
    for (std::int64_t n = begin; n < end; ++n) {
        out[n] = static_cast<double>(source[static_cast<std::size_t>(first + n) * channels]);
    }
    std::fill(out + end, out + span, 0.0);
}

namespace {

// Analyses, into a fresh `block`, a block whose channels' samples are
// gathered; `detected` (per full-bandwidth channel, 1 where a transient
// fires) chooses the short transforms where `short_where_detected`, else
// every channel is long.
void analyse_gathered(const PcmAudio& audio, const ChannelMap& map, std::uint64_t block_index,
                      const std::array<std::array<double, 512>, 5>& samples, const std::vector<std::uint8_t>& detected,
                      bool short_where_detected, BlockAnalysis& block) {
    const std::size_t fbw = map.full_bandwidth.size();
    block.exponents.resize(fbw);
    block.coefficients.resize(fbw);
    block.block_switch.assign(fbw, 0);
    block.exponent_sets.resize(fbw);
    if (short_where_detected) block.block_switch = detected;
    for (std::size_t ch = 0; ch < fbw; ++ch) {
        block.coefficients[ch] = block.block_switch[ch] ? mdct_short_pair(samples[ch]) : mdct_long(samples[ch]);
        block.exponents[ch] = extract_exponents(block.coefficients[ch]);
    }
    if (map.lfe >= 0) {
        std::array<double, 512> lfe;
        gather(audio, block_index, static_cast<unsigned>(map.lfe), lfe);
        block.lfe_coefficients = mdct_long(lfe);
        const Exponents256 e = extract_exponents(block.lfe_coefficients);
        block.lfe_exponents.assign(e.begin(), e.end());
        block.has_lfe = true;
    }
}

// Every full-bandwidth channel's samples of the block, and the detectors'
// flags for them (all 0 where `detect` is false).
std::vector<std::uint8_t> gather_and_detect(const PcmAudio& audio, const ChannelMap& map, std::uint64_t block_index,
                                            bool detect, bool hierarchical_detector,
                                            std::array<std::array<double, 512>, 5>& samples) {
    // Every channel's samples first, so that the detector can filter the
    // channels side by side.
    const std::size_t fbw = map.full_bandwidth.size();
    std::vector<std::uint8_t> detected(fbw, 0);
    std::array<const std::array<double, 512>*, 5> inputs{};
    for (std::size_t ch = 0; ch < fbw; ++ch) {
        gather(audio, block_index, map.full_bandwidth[ch], samples[ch]);
        inputs[ch] = &samples[ch];
    }
    if (detect) {
        if (hierarchical_detector) {
            detect_transients_hierarchical(std::span(inputs.data(), fbw), detected);
        } else {
            for (std::size_t ch = 0; ch < fbw; ++ch) detected[ch] = detect_transient_legacy(samples[ch]) ? 1 : 0;
        }
    }
    return detected;
}

}  // namespace

BlockAnalysis analyse_block(const PcmAudio& audio, std::uint64_t block_index, bool block_switching,
                            bool hierarchical_detector) {
    const ChannelMap map = channel_map(audio);
    std::array<std::array<double, 512>, 5> samples;
    const std::vector<std::uint8_t> detected =
        gather_and_detect(audio, map, block_index, block_switching, hierarchical_detector, samples);
    // Each channel's own transients: the frame encoder decides which
    // channels switch with them.
    BlockAnalysis block;
    analyse_gathered(audio, map, block_index, samples, detected, true, block);
    return block;
}

void analyse_blocks_long(const PcmAudio& audio, std::uint64_t first_block, bool detect, bool hierarchical_detector,
                         std::array<BlockAnalysis, 6>& blocks, std::array<std::vector<std::uint8_t>, 6>& detected) {
    const ChannelMap map = channel_map(audio);
    const std::size_t fbw = map.full_bandwidth.size();
    std::array<std::array<std::array<double, 512>, 5>, 6> samples;
    // Every block's and channel's samples first, so that the detector
    // filters them all side by side (each block's filter starts afresh).
    std::array<const std::array<double, 512>*, 30> inputs{};
    std::array<std::uint8_t, 30> flags{};
    for (std::size_t b = 0; b < 6; ++b) {
        for (std::size_t ch = 0; ch < fbw; ++ch) {
            gather(audio, first_block + b, map.full_bandwidth[ch], samples[b][ch]);
            inputs[b * fbw + ch] = &samples[b][ch];
        }
    }
    if (detect) {
        if (hierarchical_detector) {
            detect_transients_hierarchical(std::span(inputs.data(), 6 * fbw), std::span(flags.data(), 6 * fbw));
        } else {
            for (std::size_t i = 0; i < 6 * fbw; ++i) flags[i] = detect_transient_legacy(*inputs[i]) ? 1 : 0;
        }
    }
    for (std::size_t b = 0; b < 6; ++b) {
        detected[b].assign(flags.begin() + b * fbw, flags.begin() + (b + 1) * fbw);
        analyse_gathered(audio, map, first_block + b, samples[b], detected[b], false, blocks[b]);
    }
}

BlockAnalysis copy_analysis(const BlockAnalysis& block) { return BlockAnalysis(block); }

void copy_analysis(const BlockAnalysis& block, BlockAnalysis& into) { into = block; }

void set_transform(BlockAnalysis& block, const PcmAudio& audio, std::uint64_t block_index, std::size_t channel,
                   bool short_pair) {
    const ChannelMap map = channel_map(audio);
    std::array<double, 512> samples;
    if (channel >= map.full_bandwidth.size()) throw std::out_of_range("AC-3 full-bandwidth channel out of range");
    gather(audio, block_index, map.full_bandwidth[channel], samples);
    block.block_switch[channel] = short_pair ? 1 : 0;
    block.coefficients[channel] = short_pair ? mdct_short_pair(samples) : mdct_long(samples);
    block.exponents[channel] = extract_exponents(block.coefficients[channel]);
}

void prime_mixed_transforms(BlockAnalysis& first_block, const PcmAudio& audio, std::uint64_t block_index) {
    const std::size_t channels = first_block.block_switch.size();
    if (channels < 2) return;
    if (std::any_of(first_block.block_switch.begin(), first_block.block_switch.end(),
                    [&](std::uint8_t f) { return f != first_block.block_switch[0]; })) {
        return;
    }
    set_transform(first_block, audio, block_index, channels - 1, first_block.block_switch[0] == 0);
}

Exponents256 extract_exponents(const Coefficients256& coefficients) {
    // For a normal |c| with biased exponent field E, |c| = m 2^(E - 1022)
    // with m in [0.5, 1): the exponent is 1022 - E. Zero, denormals and
    // DBL_MIN itself land above 24 and infinity below 0, so the clamp gives
    // them 24 and 0; only NaN needs its own test.
    Exponents256 out{};
    for (unsigned k = 0; k < 256; ++k) {
        std::uint64_t bits;
        std::memcpy(&bits, &coefficients[k], sizeof bits);
        const int field = static_cast<int>((bits >> 52) & 0x7FF);
        const bool nan = field == 0x7FF && (bits & 0xFFFFFFFFFFFFFull) != 0;
        const int exponent = std::clamp(1022 - field, 0, 24);
        out[k] = static_cast<std::uint8_t>(nan ? 24 : exponent);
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
