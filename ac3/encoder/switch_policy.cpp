#include "ac3/encoder/switch_policy.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <utility>
#include <optional>
#include <span>

#include "ac3/analysis/mdct.h"
#include "ac3/encoder/noise_to_mask.h"
#include "ac3/encoder/window_energies.h"
#include "common/numeric/det_math.h"

namespace tq::ac3 {
namespace {

// The limits, in dB. Error and signal levels are mean squares per sample
// under full scale; gains and harms are ratios of the two codings' error
// energies over the same stretch.

// Error below this is nothing: it keeps the ratios of two near-silent
// codings finite and equal.
constexpr double k_negligible_error_db = -140.0;
// Signal below this is near-silence: an error is weighed against this
// level instead (any error over true silence would otherwise look
// infinitely loud, and a pre-echo over near-silence is heard as over
// silence).
constexpr double k_quiet_signal_db = -60.0;
// An error 6 dB lower is heard as half as loud. Short blocks cost
// exponents, and their bits come out of every block's mantissas: they must
// take at least this much error out of some window, or there is no pre-echo
// worth that price (at 10 dB, short blocks that took 6-9 dB out of a pre-echo
// were refused: decaying clicks over a -40 dBFS bed at 448 kbit/s stereo left
// 19 onsets within 3 dB of --no-block-switching, 4 at 6 dB, and no onset row
// of the bench lost median gain). The short coding must also bring the
// worst window (error to signal) down by as much for a pre-echo to count as
// taken out (a 10 dB floor there turned away short blocks at 448 kbit/s
// that took 9.5 dB out of a click's pre-echo), and so must it bring down
// the worst noise-to-mask ratio for the ear to overrule the top band's limit
// (below).
constexpr double k_least_heard_drop_db = 6.0;
// A channel switches apart from the others (FrameHearing::
// channels_take_something_out) only where its own short blocks take more
// out of it: at 6 dB, in 5.1 music at 448 kbit/s the centre joined the front
// pair, the coding that switched the three failed a limit, and the one kept
// switched the right channel alone (front left's worst 12 ms window 17.4 →
// 11.6 dB).
constexpr double k_least_channel_gain_db = 10.0;
// What the short blocks may add, short coding's error over the long
// coding's, where no pre-echo excuses it. A window may take more than a
// band over the whole span, since a 5 ms stretch of extra noise next to an
// onset is masked by it...
constexpr double k_most_window_harm_db = 6.0;
// ...and a window whose error the short coding leaves at least this far
// under its own signal may take any: noise 25 dB under the sound it rides
// on is masked by that sound (castanets in 5.1 at 192 kbit/s: the chord's
// windows around an onset lost 6-12 dB at 26-29 dB, and refusing their
// short blocks for it took 0.4 dB from the onsets' median gain).
constexpr double k_masked_window_snr_db = 25.0;
// Each band where the ear is most sensitive and a steady sound's noise is
// heard first (0-2, 2-4, 4-7 kHz) may take at most twice the error (3 dB)...
constexpr double k_most_low_band_harm_db = 3.0103;
// ...and so may the top band (15-20 kHz), where short blocks' coarser
// exponents and the bits they take cost most and the loss is heard as
// dulled air around the onset.
constexpr double k_most_top_band_harm_db = 3.0103;
// The top band's limit stands in for the ear where nothing else tells
// whether the short blocks' extra error up there is heard. Where the long
// coding's pre-echo is heard over its mask (the noise-to-mask model of
// noise_to_mask.h), the ear judges the top band instead. The long coding's
// worst noise-to-mask ratio, over windows, bands and channels, must reach
// this (a pre-echo clearly audible, not one at the edge of the model)...
constexpr double k_audible_pre_echo_nmr_db = 6.0;
// ...the short coding must bring its worst ratio down by at least
// k_least_heard_drop_db, heard as half as loud (a clear gain, beyond what
// the model's rough masks can tell apart)...
// ...and wherever the short coding's error in the top band is larger than
// the long coding's, it must stay at or under its mask (there mostly the
// threshold of hearing, which rises steeply above 12 kHz).
constexpr double k_most_added_top_nmr_db = 0.0;
// The model's band for the top band: 15.9-20.1 kHz.
constexpr std::size_t k_first_top_mask_band = 18;
// Neither exception (the pre-echo's, the ear's) lets the top band lose more
// than its limit where the short coding's error there stands this far over
// the band's own signal: a short pair's junction spreads its error above
// the coded end, where a sound with nothing up there (speech, castanets over
// a chord) gets a hiss of its own. (A synthesized sentence at 96-640 kbit/s
// lost up to 35 dB of 15-20 kHz SNR against --no-block-switching; from 15
// dB every row but one (5.1 with its surrounds late, 448 kbit/s: 7 dB) is
// within 3 dB. At 12 dB every row is within 1.2 dB, but 5.1 castanets at 192
// kbit/s keep 2.2 dB of median gain against 2.8 at 15 dB.)
constexpr double k_top_error_over_its_signal_db = 15.0;
// The pre-echo exception. The long coding's worst window (error to
// signal) holds an audible pre-echo when it reaches this: within 20 dB of
// its signal, noise before an onset is heard over a quiet bed. The short
// coding must bring it down by k_least_heard_drop_db.
constexpr double k_heard_pre_echo_db = -20.0;
// And whatever the short blocks add to a window or a band, it must stay at
// least this far under that pre-echo, to that stretch's own signal: over a quiet floor a click's pre-echo stands out while the extra
// error its short blocks cost sits under the click itself.
constexpr double k_added_error_under_pre_echo_db = 10.0;

// However much a window gains, the short coding's worst window (error to
// signal) may not be louder than the long coding's by more than this: short
// blocks that take a pre-echo out of one window but leave a worse one
// beside it (their own noise spread over the quiet before an onset late in
// its block) have not helped the listener, who hears the worst.
constexpr double k_most_worst_window_rise_db = 1.0;

// Windows of 256 samples (a short block's transform), hop 16: a pre-echo
// lies just before its onset, anywhere in a block, and a coarser hop
// misses the window that ends at the onset, where it is heard most.
constexpr std::size_t k_window = k_energy_window;
constexpr std::size_t k_hop = k_energy_hop;
// Whether short blocks take out a pre-echo is judged over the windows that
// end by 64 samples past the last block with short transforms: the onset
// lies inside that block, and what comes after it is the burst's own
// coding noise, which the burst masks for tens of ms and which would
// otherwise outweigh the pre-echo (the window, frame and band limits still
// weigh every window).
constexpr std::size_t k_judged_past_short_blocks = 64;
// The span's blocks, each measured over its long transform's 512 samples.
constexpr std::size_t k_blocks = 6;
constexpr std::size_t k_block = 256;
// The long transform's coefficients carry 1/512 of a stretch's energy.
constexpr double k_coefficient_energy = 1.0 / 512.0;

// The bands a listener judges a steady sound by, as long-transform
// coefficient ranges (bin k is centred on (k + 0.5) 93.75 Hz).
enum Band : std::size_t { k_0_to_2_khz, k_2_to_4_khz, k_4_to_7_khz, k_15_to_20_khz, k_band_count };
constexpr std::array<std::array<std::uint32_t, 2>, k_band_count> k_band_bins{{{0, 21}, {21, 43}, {43, 75}, {160, 214}}};

double power_ratio(double db) { return dm::pow(10.0, db / 10.0); }

// The limits as energy ratios, made once.
struct Limits {
    double negligible_error = power_ratio(k_negligible_error_db);
    double quiet_signal = power_ratio(k_quiet_signal_db);
    double least_heard_drop = power_ratio(k_least_heard_drop_db);
    double least_channel_gain = power_ratio(k_least_channel_gain_db);
    double most_window_harm = power_ratio(k_most_window_harm_db);
    double masked_window_error = power_ratio(-k_masked_window_snr_db);
    double most_low_band_harm = power_ratio(k_most_low_band_harm_db);
    double most_top_band_harm = power_ratio(k_most_top_band_harm_db);
    double heard_pre_echo = power_ratio(k_heard_pre_echo_db);
    double most_worst_window_rise = power_ratio(k_most_worst_window_rise_db);
    double added_error_under_pre_echo = power_ratio(k_added_error_under_pre_echo_db);
    double audible_pre_echo_nmr = power_ratio(k_audible_pre_echo_nmr_db);
    double most_added_top_nmr = power_ratio(k_most_added_top_nmr_db);
    double top_error_over_its_signal = power_ratio(k_top_error_over_its_signal_db);
};

const Limits& limits() {
    static const Limits l;
    return l;
}

// Energies of one stretch of sound (an error or the signal), summed over
// the channels: per window, and per band from the long transform of each
// block's stretch.
struct Energies {
    std::size_t samples = 0;  // per channel
    std::vector<double> windows;
    std::array<double, k_band_count> bands{};
};

// The window energies of one channel, added to `sum`.
void add_channel_in_time(const std::vector<double>& x, Energies& sum) {
    sum.samples = x.size();
    sum.windows.resize(energy_windows(x.size()), 0.0);
    add_window_energies(x, sum.windows);
}

// The band energies of one channel, added to `sum`; `known` (per block,
// or null) the long transforms of its stretches already made.
void add_channel_bands(const std::vector<double>& x, Energies& sum, const BlockTransforms* known, std::size_t channel) {
    std::array<double, k_band_count> bands{};
    for (std::size_t b = 0; b < k_blocks; ++b) {
        const Coefficients256* given = known != nullptr ? (*known)[b][channel] : nullptr;
        Coefficients256 made;
        if (given == nullptr) made = mdct_long_quick(std::span<const double, 512>(x.data() + k_block * b, 512));
        const Coefficients256& c = given != nullptr ? *given : made;
        for (std::size_t band = 0; band < k_band_count; ++band) {
            for (std::uint32_t k = k_band_bins[band][0]; k < k_band_bins[band][1]; ++k) bands[band] += c[k] * c[k];
        }
    }
    for (std::size_t band = 0; band < k_band_count; ++band) sum.bands[band] += bands[band];
}

// What the limits hear of each channel of one sound (an error or the
// signal): its window and whole-span energies, its band energies (six long
// transforms), its noise-to-mask band energies and the mask it casts, each
// made only when a limit first asks for it (most short codings fail on
// their windows first), and once however often and by whichever judgement
// it is asked for. `transforms` (or null) holds the long transforms of the
// sound's stretches already made (BlockTransforms). Heard again for
// another sound (`hear`), it keeps the storage of what it made.
class ChannelsHeard {
public:
    ChannelsHeard(const Sounds& sound, const BlockTransforms* transforms) { hear(sound, transforms); }

    void hear(const Sounds& sound, const BlockTransforms* transforms) {
        sound_ = &sound;
        transforms_ = transforms;
        in_time_.resize(sound.size());
        in_time_made_.assign(sound.size(), false);
        bands_.assign(sound.size(), std::nullopt);
        mask_bands_.assign(sound.size(), std::nullopt);
        mask_.assign(sound.size(), std::nullopt);
    }

    std::size_t channels() const { return sound_->size(); }

    const Energies& in_time(std::size_t ch) {
        if (!in_time_made_[ch]) {
            // Its windows summed from zero, in the storage they had.
            Energies& e = in_time_[ch];
            e.windows.clear();
            e.bands = {};
            add_channel_in_time((*sound_)[ch], e);
            in_time_made_[ch] = true;
        }
        return in_time_[ch];
    }
    const std::array<double, k_band_count>& bands(std::size_t ch) {
        if (!bands_[ch]) {
            Energies e;
            add_channel_bands((*sound_)[ch], e, transforms_, ch);
            bands_[ch] = e.bands;
        }
        return *bands_[ch];
    }
    const BandEnergies& mask_bands(std::size_t ch) {
        if (!mask_bands_[ch]) mask_bands_[ch] = band_energies((*sound_)[ch]);
        return *mask_bands_[ch];
    }
    const BandEnergies& mask(std::size_t ch) {
        if (!mask_[ch]) mask_[ch] = masking_threshold(mask_bands(ch));
        return *mask_[ch];
    }

private:
    const Sounds* sound_ = nullptr;
    const BlockTransforms* transforms_ = nullptr;
    std::vector<Energies> in_time_;
    std::vector<bool> in_time_made_;
    std::vector<std::optional<std::array<double, k_band_count>>> bands_;
    std::vector<std::optional<BandEnergies>> mask_bands_;
    std::vector<std::optional<BandEnergies>> mask_;
};

// A sound as the limits hear it: each channel's own figures and theirs
// summed in channel order, each made once.
class HeardSound {
public:
    explicit HeardSound(ChannelsHeard& heard) { hear(heard); }

    // The sound `heard` holds now, over this one's storage.
    void hear(ChannelsHeard& heard) {
        heard_ = &heard;
        count_ = heard.channels();
        in_time_made_ = false;
        bands_.reset();
        mask_bands_.clear();
        mask_.clear();
    }

    std::size_t channels() const { return count_; }

    const Energies& channel_in_time(std::size_t ch) { return heard_->in_time(ch); }

    const Energies& in_time() {
        if (count_ == 1) return channel_in_time(0);
        if (!in_time_made_) {
            Energies& sum = in_time_;
            sum.windows.clear();
            sum.bands = {};
            for (std::size_t ch = 0; ch < count_; ++ch) {
                const Energies& e = channel_in_time(ch);
                sum.samples = e.samples;
                sum.windows.resize(e.windows.size(), 0.0);
                for (std::size_t w = 0; w < e.windows.size(); ++w) sum.windows[w] += e.windows[w];
            }
            in_time_made_ = true;
        }
        return in_time_;
    }

    const std::array<double, k_band_count>& bands() {
        if (!bands_) {
            std::array<double, k_band_count>& sum = bands_.emplace();
            sum.fill(0.0);
            for (std::size_t ch = 0; ch < count_; ++ch) {
                const std::array<double, k_band_count>& b = heard_->bands(ch);
                for (std::size_t band = 0; band < k_band_count; ++band) sum[band] += b[band];
            }
        }
        return *bands_;
    }

    // Per channel, per window and band (noise_to_mask.h).
    const std::vector<BandEnergies>& mask_bands() {
        if (mask_bands_.empty()) {
            for (std::size_t ch = 0; ch < count_; ++ch) mask_bands_.push_back(heard_->mask_bands(ch));
        }
        return mask_bands_;
    }

    // Per channel, the mask the sound casts.
    const std::vector<BandEnergies>& mask() {
        if (mask_.empty()) {
            for (std::size_t ch = 0; ch < count_; ++ch) mask_.push_back(heard_->mask(ch));
        }
        return mask_;
    }

private:
    ChannelsHeard* heard_ = nullptr;
    std::size_t count_ = 0;
    Energies in_time_;
    bool in_time_made_ = false;
    std::optional<std::array<double, k_band_count>> bands_;
    std::vector<BandEnergies> mask_bands_;
    std::vector<BandEnergies> mask_;
};

// What the limits say of the short blocks: whether every limit but the top
// band's holds, whether that one holds too, and whether the ear may still
// overrule it (not where the short coding's top band error stands far over
// the band's own signal).
struct LimitVerdict {
    bool all_but_top_band = false;
    bool top_band = false;
    bool ear_may_overrule = false;
};

// The windows up to the onset: those that end by k_judged_past_short_blocks
// past the last block with short transforms.
std::size_t judged_windows(std::size_t windows, std::size_t last_short_block) {
    const std::size_t judged_end = k_block * (last_short_block + 2) + k_judged_past_short_blocks;
    std::size_t w = 0;
    while (w < windows && w * k_hop + k_window <= judged_end) ++w;
    return w;
}

// A coding's worst window before the onset: its largest error to signal
// over the first `judged` windows, near-silence counted at `signal_floor`.
double worst_before_onset(const Energies& error, const Energies& signal, double signal_floor, std::size_t judged) {
    double worst = 0.0;
    for (std::size_t w = 0; w < judged; ++w) {
        worst = std::max(worst, error.windows[w] / std::max(signal.windows[w], signal_floor));
    }
    return worst;
}

// The quiet floor of a window, `channels` channels heard together.
double window_signal_floor(std::size_t channels) {
    return limits().quiet_signal * static_cast<double>(k_window * channels);
}

// Whether the short blocks take something out before their onset: some
// window up to it gains at least `least_gain`, and their worst window there
// is no louder than the long coding's by more than the most rise. `judged`
// the windows up to the onset; `worst` (where given) gets the two codings'
// worst windows there, short and long.
bool take_something_out(const Energies& s, const Energies& l, const Energies& x, std::size_t channel_count,
                        std::size_t judged, double least_gain, std::array<double, 2>* worst = nullptr) {
    const Limits& lim = limits();
    const double error_floor = lim.negligible_error * static_cast<double>(k_window) * static_cast<double>(channel_count);
    const double signal_floor = window_signal_floor(channel_count);
    double gain = 0.0;
    for (std::size_t w = 0; w < judged; ++w) {
        gain = std::max(gain, (l.windows[w] + error_floor) / (s.windows[w] + error_floor));
    }
    if (gain < least_gain) return false;
    const double worst_short = worst_before_onset(s, x, signal_floor, judged);
    const double worst_long = worst_before_onset(l, x, signal_floor, judged);
    if (worst != nullptr) *worst = {worst_short, worst_long};
    return worst_short <= worst_long * lim.most_worst_window_rise;
}

LimitVerdict judge_by_limits(HeardSound& short_sound, HeardSound& long_sound, HeardSound& signal,
                             std::size_t last_short_block) {
    const Limits& lim = limits();
    const Energies& s = short_sound.in_time();
    const Energies& l = long_sound.in_time();
    const Energies& x = signal.in_time();
    const std::size_t channel_count = signal.channels();
    const double channels = static_cast<double>(channel_count);
    const double span = static_cast<double>(x.samples);
    const double window = static_cast<double>(k_window);
    // The floors of a band's energy over the span (long-transform
    // coefficients).
    const double band_error_floor = lim.negligible_error * span * channels * k_coefficient_energy;
    const double band_signal_floor = lim.quiet_signal * span * channels * k_coefficient_energy;
    // Up to the onset: the most any window gains, and each coding's worst
    // window.
    const std::size_t judged = judged_windows(s.windows.size(), last_short_block);
    std::array<double, 2> worst{};
    if (!take_something_out(s, l, x, channel_count, judged, lim.least_heard_drop, &worst)) return {};
    const auto [worst_short, worst_long] = worst;
    // No window nor band may lose more than its limit, except where the
    // pre-echo the short blocks take out is the larger error.
    const bool pre_echo_taken_out =
        worst_long >= lim.heard_pre_echo && worst_short * lim.least_heard_drop <= worst_long;
    const double hidden = worst_long / lim.added_error_under_pre_echo;
    auto acceptable = [&](double short_e, double long_e, double signal_e, double most_harm) {
        if ((short_e + band_error_floor) / (long_e + band_error_floor) <= most_harm) return true;
        return pre_echo_taken_out && short_e / (signal_e + band_signal_floor) <= hidden;
    };
    // Each channel's windows on their own (a mix of channels hides what one
    // loses), each against its own signal.
    const double one_error_floor = lim.negligible_error * window;
    const double one_signal_floor = window_signal_floor(1);
    for (std::size_t ch = 0; ch < channel_count; ++ch) {
        const std::vector<double>& sw = short_sound.channel_in_time(ch).windows;
        const std::vector<double>& lw = long_sound.channel_in_time(ch).windows;
        const std::vector<double>& xw = signal.channel_in_time(ch).windows;
        for (std::size_t w = 0; w < sw.size(); ++w) {
            if ((sw[w] + one_error_floor) / (lw[w] + one_error_floor) <= lim.most_window_harm) continue;
            const double to_signal = sw[w] / (xw[w] + one_signal_floor);
            if (to_signal <= lim.masked_window_error) continue;
            if (pre_echo_taken_out && to_signal <= hidden) continue;
            return {};
        }
    }
    const std::array<double, k_band_count>& sb = short_sound.bands();
    const std::array<double, k_band_count>& lb = long_sound.bands();
    const std::array<double, k_band_count>& xb = signal.bands();
    for (const Band b : {k_0_to_2_khz, k_2_to_4_khz, k_4_to_7_khz}) {
        if (!acceptable(sb[b], lb[b], xb[b], lim.most_low_band_harm)) return {};
    }
    const double top_short = sb[k_15_to_20_khz], top_long = lb[k_15_to_20_khz], top_signal = xb[k_15_to_20_khz];
    if (top_short > top_signal * lim.top_error_over_its_signal) {
        return {true, (top_short + band_error_floor) / (top_long + band_error_floor) <= lim.most_top_band_harm,
                false};
    }
    return {true, acceptable(top_short, top_long, top_signal, lim.most_top_band_harm), true};
}

// The whole decision for one short coding.
bool pays(HeardSound& short_sound, HeardSound& long_sound, HeardSound& signal, std::size_t last_short_block) {
    const LimitVerdict v = judge_by_limits(short_sound, long_sound, signal, last_short_block);
    if (!v.all_but_top_band) return false;
    if (v.top_band) return true;
    if (!v.ear_may_overrule) return false;
    // The ear overrules only a clearly audible pre-echo of the long coding:
    // where there is none, no short coding's bands need be heard.
    if (!long_pre_echo_audible(long_sound.mask_bands(), signal.mask())) return false;
    return top_band_heard_better(short_sound.mask_bands(), long_sound.mask_bands(), signal.mask());
}

}  // namespace

bool short_blocks_pay(const Sounds& short_error, const Sounds& long_error, const Sounds& signal,
                      std::size_t last_short_block) {
    ChannelsHeard s(short_error, nullptr), l(long_error, nullptr), x(signal, nullptr);
    HeardSound short_sound(s), long_sound(l), signal_sound(x);
    return pays(short_sound, long_sound, signal_sound, last_short_block);
}

// The short codings' sounds: the first `count` of `shorts` and
// `short_sounds` (those after them kept for their storage).
struct FrameHearing::Heard {
    Heard(const Sounds& long_error, const Sounds& signal, const BlockTransforms* signal_transforms,
          const BlockTransforms* long_error_transforms)
        : long_error(long_error, long_error_transforms), signal(signal, signal_transforms), long_sound(this->long_error),
          signal_sound(this->signal) {}
    ChannelsHeard long_error, signal;
    HeardSound long_sound, signal_sound;
    std::deque<ChannelsHeard> shorts;
    std::deque<HeardSound> short_sounds;
    std::size_t count = 0;
    std::vector<std::pair<double, std::size_t>> order;  // the order keep judges the codings in
};

FrameHearing::FrameHearing(const Sounds& long_error, const Sounds& signal, std::size_t last_short_block,
                           const BlockTransforms* signal_transforms, const BlockTransforms* long_error_transforms)
    : heard_(std::make_unique<Heard>(long_error, signal, signal_transforms, long_error_transforms)),
      last_short_block_(last_short_block) {}

FrameHearing::~FrameHearing() = default;

void FrameHearing::hear(const Sounds& long_error, const Sounds& signal, std::size_t last_short_block,
                        const BlockTransforms* signal_transforms, const BlockTransforms* long_error_transforms) {
    heard_->long_error.hear(long_error, long_error_transforms);
    heard_->signal.hear(signal, signal_transforms);
    heard_->long_sound.hear(heard_->long_error);
    heard_->signal_sound.hear(heard_->signal);
    heard_->count = 0;
    last_short_block_ = last_short_block;
}

std::size_t FrameHearing::add(const Sounds& short_error, const BlockTransforms* transforms) {
    Heard& h = *heard_;
    if (h.count < h.shorts.size()) {
        h.shorts[h.count].hear(short_error, transforms);
        h.short_sounds[h.count].hear(h.shorts[h.count]);
    } else {
        h.short_sounds.emplace_back(h.shorts.emplace_back(short_error, transforms));
    }
    return h.count++;
}

std::vector<bool> FrameHearing::channels_take_something_out(std::size_t coding) {
    std::vector<bool> out(heard_->signal.channels(), false);
    for (std::size_t ch = 0; ch < out.size(); ++ch) {
        const Energies& s = heard_->shorts[coding].in_time(ch);
        out[ch] = take_something_out(s, heard_->long_error.in_time(ch), heard_->signal.in_time(ch), 1,
                                     judged_windows(s.windows.size(), last_short_block_), limits().least_channel_gain);
    }
    return out;
}

std::optional<std::size_t> FrameHearing::keep() {
    // Each coding's worst window up to the onset first (from window sums
    // alone); then the codings are judged from the quietest on, the first of
    // equals first, and the first that pays is kept.
    HeardSound& x = heard_->signal_sound;
    const double floor = window_signal_floor(heard_->signal.channels());
    std::vector<std::pair<double, std::size_t>>& order = heard_->order;
    order.clear();
    for (std::size_t i = 0; i < heard_->count; ++i) {
        if (heard_->shorts[i].channels() == 0) continue;
        const Energies& e = heard_->short_sounds[i].in_time();
        order.emplace_back(worst_before_onset(e, x.in_time(), floor, judged_windows(e.windows.size(), last_short_block_)), i);
    }
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [worst, i] : order) {
        if (pays(heard_->short_sounds[i], heard_->long_sound, x, last_short_block_)) return i;
    }
    return std::nullopt;
}

std::optional<std::size_t> keep_coding(std::span<const Sounds> short_errors, const Sounds& long_error,
                                       const Sounds& signal, std::size_t last_short_block,
                                       const BlockTransforms* signal_transforms) {
    FrameHearing hearing(long_error, signal, last_short_block, signal_transforms);
    for (const Sounds& e : short_errors) hearing.add(e);
    return hearing.keep();
}

bool long_pre_echo_audible(const std::vector<BandEnergies>& long_error, const std::vector<BandEnergies>& mask) {
    double worst_long = 0.0;
    for (std::size_t ch = 0; ch < mask.size(); ++ch) {
        for (std::size_t w = 0; w < mask[ch].size(); ++w) {
            for (std::size_t b = 0; b < k_mask_bands; ++b) worst_long = std::max(worst_long, long_error[ch][w][b] / mask[ch][w][b]);
        }
    }
    return worst_long >= limits().audible_pre_echo_nmr;
}

bool top_band_heard_better(const std::vector<BandEnergies>& short_error, const std::vector<BandEnergies>& long_error,
                           const std::vector<BandEnergies>& mask) {
    const Limits& lim = limits();
    double worst_short = 0.0, worst_long = 0.0;
    for (std::size_t ch = 0; ch < mask.size(); ++ch) {
        for (std::size_t w = 0; w < mask[ch].size(); ++w) {
            for (std::size_t b = 0; b < k_mask_bands; ++b) {
                const double s = short_error[ch][w][b], l = long_error[ch][w][b], m = mask[ch][w][b];
                if (b >= k_first_top_mask_band && s > l && s > m * lim.most_added_top_nmr) return false;
                worst_short = std::max(worst_short, s / m);
                worst_long = std::max(worst_long, l / m);
            }
        }
    }
    return worst_long >= lim.audible_pre_echo_nmr && worst_short * lim.least_heard_drop <= worst_long;
}

}  // namespace tq::ac3
