#include "ac3/encoder/switch_trial.h"

#include <algorithm>
#include <array>

#include "ac3/analysis/mdct.h"
#include "ac3/packing/decoded_spectrum.h"
#include "common/numeric/det_math.h"

namespace tq::ac3 {

std::vector<std::vector<double>> coding_error(std::span<const BlockAnalysis> blocks, const FramePlan& plan,
                                              std::uint32_t fbw_channels, bool lfe_on, const FittedFrame& frame,
                                              const AnalysedSpectrum& analysed) {
    return coding_error(blocks, plan, fbw_channels, lfe_on, frame, analysed,
                        FrameAllocation(blocks, plan, fbw_channels, lfe_on));
}

std::vector<std::vector<double>> coding_error(std::span<const BlockAnalysis> blocks, const FramePlan& plan,
                                              std::uint32_t fbw_channels, bool lfe_on, const FittedFrame& frame,
                                              const AnalysedSpectrum& analysed, const FrameAllocation& allocation,
                                              CoefficientErrors* coefficient_errors) {
    std::vector<std::vector<double>> error;
    coding_error(blocks, plan, fbw_channels, lfe_on, frame, analysed, allocation, error, coefficient_errors);
    return error;
}

void coding_error(std::span<const BlockAnalysis> blocks, const FramePlan& plan, std::uint32_t fbw_channels,
                  bool lfe_on, const FittedFrame& frame, const AnalysedSpectrum& analysed,
                  const FrameAllocation& allocation, std::vector<std::vector<double>>& error,
                  CoefficientErrors* coefficient_errors) {
    const FrameDecoder decoder(blocks, plan, fbw_channels, lfe_on, frame.csnroffst, frame.onset_finer_steps,
                               allocation);
    // Each channel's error is built in place block by block: block b's
    // synthesis lies over samples 256 b to 256 b + 511, its first half added
    // to the block before's second half, its second half (and block 0's
    // first) where nothing lies yet, so that every sample is written before
    // it is read, whatever the storage held.
    static_assert(k_trial_span == 256 * 7, "six blocks' synthesis and the half block after");
    error.resize(fbw_channels);
    for (std::vector<double>& e : error) e.resize(k_trial_span);
    std::array<Coefficients256, 5> decoded;
    for (std::uint32_t b = 0; b < 6; ++b) {
        decoder.decode(b, std::span(decoded.data(), fbw_channels));
        if (coefficient_errors != nullptr && b == 0) {
            coefficient_errors->channels = fbw_channels;
            coefficient_errors->values.resize(6 * std::size_t(fbw_channels));
        }
        for (std::uint32_t ch = 0; ch < fbw_channels; ++ch) {
            const bool short_pair = blocks[b].block_switch[ch] != 0;
            const std::span<double, 512> out(error[ch].data() + 256 * b, 512);
            if (coefficient_errors == nullptr) {
                overlap_imdct(decoded[ch], analysed[b][ch], short_pair, out, b == 0);
                continue;
            }
            // The error as coefficients is what the synthesis takes.
            Coefficients256& d = coefficient_errors->at(b, ch);
            for (std::uint32_t k = 0; k < 256; ++k) d[k] = decoded[ch][k] - analysed[b][ch][k];
            overlap_imdct(d, short_pair, out, b == 0);
        }
    }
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
        if (!is_around_onset(blocks[b])) continue;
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

namespace {

// An onset whose 256 samples before it lie this far under it is heard with
// its pre-echo laid bare, and the frame's other blocks pay for finer steps
// around it. Measured, the samples before an onset lie under it by: clicks
// over a -48 dBFS bed 29-37 dB, over a -40 dBFS bed 21-33 dB; drum hits over
// a -42 dBFS pad 20-39 dB; castanets over a chord at -35 dBFS 11-27 dB;
// speech after a pause without limit, but where anything sounds before its
// onset, 0-6 dB. At -30 dB the 5.1 clicks over -40 dBFS never paid (at 448
// kbit/s 89 of 280 onsets stayed within 3 dB of long blocks alone, 27 at -20
// dB) and 5.1 castanets at 192 kbit/s kept a median 2.2 dB better than long
// blocks (2.9 at -20 dB). From -15 dB on most castanets pay as well, and the
// 30 ms after more of their onsets lose 3 dB (5.1 at 448 kbit/s: 3 onsets at
// -20 dB, 26 at -15); speech is untouched up to -10 dB, and where every onset
// pays, a stereo talker at 192 kbit/s loses up to 15 dB in 12 ms windows.
// What -20 dB costs over -25: a stereo music band with drums at 448 kbit/s
// keeps 0-2 kHz 0.9 dB under long blocks alone instead of 0.7; at -25 dB the
// 5.1 castanets at 192 kbit/s gain 2.2 dB in their median, not 2.9.
constexpr double k_quiet_before_onset_db = -20.0;

// A block within this of the loudest block around the onset, or louder,
// codes as finely as the onset instead of paying for it: coding a vowel
// after a plosive coarser is heard (when such blocks paid, sibilant speech
// at 192 kbit/s lost 2.7 dB of its 2-4 kHz SNR against 1.2 dB and the
// synthesized sentence at 96 kbit/s 14 dB at 15-20 kHz). The decay of a
// click and the quiet around it pay: at -10 dB the median 5.1 click at 192
// kbit/s lost 0.8 dB of what it gains, at -20 dB 1.3 dB.
constexpr double k_as_loud_as_onset_db = -3.0;

// The energy, over the channels, of each 256-sample stretch of the frame's
// span: stretch 0 the 256 samples before block 0's own, stretch b + 1
// block b's own.
constexpr std::size_t k_stretches = k_trial_span / 256;

// Each stretch's sum runs over the channels in order and each channel's
// samples in order; the stretches' sums are taken side by side (the same
// additions in the same order for each, but seven chains at once instead
// of one after another).
std::array<double, k_stretches> stretch_energies(const std::vector<std::vector<double>>& signal) {
    std::array<double, k_stretches> e{};
    for (const std::vector<double>& x : signal) {
        if (x.size() >= 256 * k_stretches) {
            for (std::size_t n = 0; n < 256; ++n) {
                for (std::size_t s = 0; s < k_stretches; ++s) e[s] += x[256 * s + n] * x[256 * s + n];
            }
            continue;
        }
        for (std::size_t s = 0; s < k_stretches; ++s) {
            for (std::size_t n = 256 * s; n < 256 * (s + 1) && n < x.size(); ++n) e[s] += x[n] * x[n];
        }
    }
    return e;
}

}  // namespace

bool onset_follows_quiet(std::span<const BlockAnalysis> blocks, const std::vector<std::vector<double>>& signal) {
    std::size_t first = 0;
    while (first < blocks.size() && !has_short_transforms(blocks[first])) ++first;
    if (first == blocks.size()) return false;
    // Block b's own samples are the span's stretch b + 1.
    return onset_follows_quiet(signal, first + 1);
}

bool onset_follows_quiet(const std::vector<std::vector<double>>& signal, std::size_t stretch) {
    if (stretch == 0 || stretch >= k_stretches) return false;
    const std::array<double, k_stretches> e = stretch_energies(signal);
    const double before = e[stretch - 1];
    const double onset = e[stretch] + (stretch + 1 < k_stretches ? e[stretch + 1] : 0.0);
    return onset > 0.0 && before <= onset * dm::pow(10.0, k_quiet_before_onset_db / 10.0);
}

std::optional<std::array<bool, 6>> blocks_as_loud_as_the_onset(std::span<const BlockAnalysis> blocks,
                                                               const std::vector<std::vector<double>>& signal) {
    const std::array<double, k_stretches> e = stretch_energies(signal);
    double loudest = 0.0;
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        if (is_around_onset(blocks[b])) loudest = std::max(loudest, e[b + 1]);
    }
    const double line = loudest * dm::pow(10.0, k_as_loud_as_onset_db / 10.0);
    std::array<bool, 6> loud{};
    bool some_pay = false;
    for (std::size_t b = 0; b < blocks.size() && b < loud.size(); ++b) {
        loud[b] = !is_around_onset(blocks[b]) && e[b + 1] >= line;
        // The block's window: the stretch before its own samples and them.
        const double window = e[b] + e[b + 1];
        some_pay = some_pay || (!is_around_onset(blocks[b]) && !loud[b] && window > 0.0);
    }
    if (!some_pay) return std::nullopt;
    return loud;
}

std::vector<std::vector<double>> frame_signal(const PcmAudio& audio, std::uint64_t first_block, std::size_t span) {
    const std::int64_t first = static_cast<std::int64_t>(first_block) * 256 - 256;
    std::vector<std::vector<double>> out;
    for (const unsigned ch : full_bandwidth_channels(audio)) {
        gather_frames(audio, first, span, ch, out.emplace_back(span, 0.0).data());
    }
    return out;
}

void frame_signal(const PcmAudio& audio, std::uint64_t first_block, std::vector<std::vector<double>>& signal) {
    const std::int64_t first = static_cast<std::int64_t>(first_block) * 256 - 256;
    const std::vector<unsigned> channels = full_bandwidth_channels(audio);
    signal.resize(channels.size());
    for (std::size_t i = 0; i < channels.size(); ++i) {
        // gather_frames writes every sample, the zeros outside the audio too.
        signal[i].resize(k_trial_span);
        gather_frames(audio, first, k_trial_span, channels[i], signal[i].data());
    }
}

}  // namespace tq::ac3
