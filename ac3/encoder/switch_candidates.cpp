#include "ac3/encoder/switch_candidates.h"

#include <algorithm>

#include "common/numeric/det_math.h"

namespace tq::ac3 {
namespace {

// A stretch this much louder than the loudest of the 256 samples before it
// is an onset: a click or a drum hit over a bed rises 20-60 dB, a plosive
// or a plucked note 10-30, the steady parts of speech and music rarely 6
// within 1.3 ms.
constexpr double k_onset_rise_db = 10.0;
// Quieter stretches hold no onset worth a short block: their pre-echo lies
// under the threshold in quiet at any rate.
constexpr double k_onset_floor_dbfs = -70.0;

// Onsets are looked for in 64-sample stretches every 16 samples, against
// the four stretches before them.
constexpr std::size_t k_stretch = 64;
constexpr std::size_t k_step = 16;
constexpr std::size_t k_stretches_before = 4;

}  // namespace

BlockSwitches onset_blocks(const std::vector<std::vector<double>>& signal) {
    const std::size_t channels = signal.size();
    BlockSwitches out;
    for (std::vector<std::uint8_t>& b : out) b.assign(channels, 0);
    const double rise = dm::pow(10.0, k_onset_rise_db / 10.0);
    // Energy of a stretch at the floor (a sine's peak at the floor).
    const double floor = 0.5 * dm::pow(10.0, k_onset_floor_dbfs / 10.0) * static_cast<double>(k_stretch);
    constexpr std::size_t k_steps = k_stretch / k_step;
    for (std::size_t ch = 0; ch < channels; ++ch) {
        const std::vector<double>& x = signal[ch];
        // Energies of 16-sample steps, and of the 64-sample stretch from each.
        const std::size_t steps = x.size() / k_step;
        std::vector<double> e(steps, 0.0);
        for (std::size_t i = 0; i < steps; ++i) {
            for (std::size_t n = i * k_step; n < (i + 1) * k_step; ++n) e[i] += x[n] * x[n];
        }
        // A stretch cut short by the span's end counts at its mean.
        auto stretch = [&](std::size_t i) {
            double sum = 0.0;
            const std::size_t end = std::min(i + k_steps, steps);
            for (std::size_t j = i; j < end; ++j) sum += e[j];
            return sum * static_cast<double>(k_steps) / static_cast<double>(end - i);
        };
        for (std::size_t i = k_stretches_before * k_steps; i < steps; ++i) {
            const double now = stretch(i);
            if (now < floor) continue;
            // The loudest of the stretches in the 256 samples before.
            double before = 0.0;
            for (std::size_t j = i - k_stretches_before * k_steps; j + k_steps <= i; ++j) {
                before = std::max(before, stretch(j));
            }
            if (now < before * rise) continue;
            // The onset: the first step of the stretch that is itself as
            // loud as a stretch rising that far (after digital silence, the
            // first step that is not silent).
            std::size_t at = i;
            while (at + 1 < std::min(i + k_steps, steps) && e[at] * static_cast<double>(k_steps) <= before * rise) {
                ++at;
            }
            // Block b's own samples are the span's 256 (b + 1) .. 256 (b + 2).
            const std::size_t own = at * k_step / 256;
            if (own >= 1 && own <= 6) out[own - 1][ch] = 1;
            i += k_steps - 1;
        }
    }
    return out;
}

bool any_switch(const BlockSwitches& s) {
    for (const std::vector<std::uint8_t>& b : s) {
        if (std::any_of(b.begin(), b.end(), [](std::uint8_t f) { return f != 0; })) return true;
    }
    return false;
}

std::vector<SwitchCandidate> switch_candidates(const BlockSwitches& detected,
                                               const std::vector<std::vector<double>>& signal,
                                               bool run_end_is_a_choice, bool onset_before) {
    std::vector<SwitchCandidate> out;
    SwitchCandidate long_blocks;
    for (std::vector<std::uint8_t>& b : long_blocks.block_switch) b.assign(signal.size(), 0);
    out.push_back(long_blocks);
    if (onset_before && !any_switch(detected)) {
        SwitchCandidate following = long_blocks;
        following.first_block_follows_onset = true;
        for (const OnsetSteps steps : {OnsetSteps::from_unused_bits, OnsetSteps::paid_by_the_frame}) {
            following.steps = steps;
            out.push_back(following);
        }
    }
    auto add_codings = [&](SwitchSource source, const BlockSwitches& s) {
        for (const ShortRunEnd end : {ShortRunEnd::by_rate, ShortRunEnd::top}) {
            if (end == ShortRunEnd::top && !run_end_is_a_choice) continue;
            for (const OnsetSteps steps : {OnsetSteps::from_unused_bits, OnsetSteps::paid_by_the_frame}) {
                out.push_back({source, s, end, steps});
            }
        }
    };
    if (any_switch(detected)) add_codings(SwitchSource::detectors, detected);
    const BlockSwitches own = onset_blocks(signal);
    if (!any_switch(own)) return out;
    // The same onsets with every channel switched where any is. Coded per
    // channel, a block whose channels use both transforms decodes through
    // FFmpeg far from the encoder's own synthesis (music in 5.1 at 448
    // kbit/s: the channels beside a short block lost up to 70 dB of a 12 ms
    // window that the synthesis heard as clean), as at a stream's first
    // block (block_analysis.cpp); until that is understood, the channels
    // switching together is the candidate a decision can trust.
    BlockSwitches together = own;
    for (std::vector<std::uint8_t>& b : together) {
        if (std::any_of(b.begin(), b.end(), [](std::uint8_t f) { return f != 0; })) std::fill(b.begin(), b.end(), 1);
    }
    if (together != detected) add_codings(SwitchSource::onsets_together, together);
    if (own != together && own != detected) add_codings(SwitchSource::onsets, own);
    return out;
}

std::string candidate_name(const SwitchCandidate& c) {
    if (c.source == SwitchSource::long_blocks) {
        if (!c.first_block_follows_onset) return "long";
        return c.steps == OnsetSteps::paid_by_the_frame ? "long+follows-onset+paid" : "long+follows-onset";
    }
    std::string name = c.source == SwitchSource::detectors ? "detectors["
                       : c.source == SwitchSource::onsets ? "onsets["
                                                          : "onsets-together[";
    const std::size_t channels = c.block_switch[0].size();
    bool first = true;
    for (std::size_t ch = 0; ch < channels; ++ch) {
        std::string blocks;
        for (std::size_t b = 0; b < 6; ++b) {
            if (c.block_switch[b][ch] != 0) blocks += std::to_string(b);
        }
        if (blocks.empty()) continue;
        if (!first) name += ' ';
        first = false;
        name += std::to_string(ch) + ":" + blocks;
    }
    name += ']';
    if (c.run_end == ShortRunEnd::top) name += "+top";
    if (c.steps == OnsetSteps::paid_by_the_frame) name += "+paid";
    return name;
}

}  // namespace tq::ac3
