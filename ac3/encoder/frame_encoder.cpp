#include "ac3/encoder/frame_encoder.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "ac3/analysis/block_analysis.h"
#include "ac3/bitstream/bitrate_table.h"
#include "ac3/bitstream/silent_frame.h"
#include "ac3/coupling/stereo_coupling.h"
#include "ac3/encoder/heard_distortion.h"
#include "ac3/encoder/switch_candidates.h"
#include "ac3/encoder/switch_policy.h"
#include "ac3/encoder/switch_trial.h"
#include "ac3/packing/frame_allocation.h"
#include "ac3/packing/frame_packer.h"
#include "ac3/planning/frame_plan.h"

namespace tq::ac3 {
namespace {

struct FrameSwitches {
    std::uint32_t bitrate_kbps;
    std::int32_t dialnorm_db;
    bool coupling;
    bool block_switching;
    bool exponent_adaptation;
    bool hierarchical_transient_detector;
    bool coupling_coordinate_reuse;
};

// One coding of a frame: its blocks as planned, the plan, and the frame
// with the SNR offsets the fit chose (its bytes packed only once the coding
// is kept or its blocks are about to be planned again: packed).
struct Coding {
    std::array<BlockAnalysis, 6> blocks;
    FramePlan plan;
    FittedFrame frame;
    // The bit allocation the fit made for the blocks and plan, which the
    // coding's decode and pack share.
    std::optional<FrameAllocation> allocation;
    AnalysedSpectrum analysed;  // coefficients before coupling and rematrixing
    // Where the frame pays for its onset, the blocks that code as finely as
    // it (FramePlan::as_loud_as_onset); every plan of the coding carries them.
    std::array<bool, 6> as_loud_as_onset{};
    bool switched = false;      // any block uses the short transforms
    bool cheapest = false;      // planned the cheapest way (plan_frame_exponents)
    // The steps finer around the onset paid for by the frame's quieter
    // blocks (OnsetSteps::paid_by_the_frame).
    bool paid = false;

    // Readies the coding for the frame's blocks, to be written into
    // `blocks` (a coding the trial reuses frame after frame): the fit and
    // what the frame chose are cleared; the storage of the blocks, plan and
    // allocation is kept for them to be written over.
    void start_over() {
        frame.bytes.clear();
        frame.csnroffst = 0;
        frame.onset_finer_steps = 0;
        as_loud_as_onset = {};
        switched = false;
        cheapest = false;
        paid = false;
    }
};

// Plans a coding's exponents and fits its SNR offsets; false where they do
// not fit even at the lowest SNR offset. The plan's bandwidth is taken as it
// stands (only the blocks' coefficients and rematrix flags and the coupling
// plan decide it: plan_and_fit plans it first). `earlier`, another coding's
// allocation of the frame, lends the curves of the exponent sets the two
// share; `weighed`, the frame's, the exponent runs its other plans weighed.
[[nodiscard]] bool plan_exponents_and_fit(Coding& c, std::uint32_t channels, const FrameSwitches& s,
                                          bool adaptation, bool separate_short_blocks, ShortRunEnd short_run_end,
                                          OnsetSteps onset_steps, const FrameAllocation* earlier,
                                          WeighedRuns* weighed) {
    const std::uint32_t fbw = channels == 6 ? 5 : channels;
    const bool lfe_on = channels == 6;
    c.plan.as_loud_as_onset = c.as_loud_as_onset;
    plan_frame_exponents(c.blocks, c.plan, fbw, lfe_on, adaptation, s.bitrate_kbps, separate_short_blocks,
                         short_run_end, weighed);
    c.cheapest = !separate_short_blocks;
    if (c.allocation) {
        c.allocation->remake(c.blocks, c.plan, fbw, lfe_on, earlier);
    } else {
        c.allocation.emplace(c.blocks, c.plan, fbw, lfe_on, earlier);
    }
    const std::optional<SnrOffsets> offsets =
        fit_snr_offsets(c.blocks, c.plan, s.bitrate_kbps, s.dialnorm_db, channels, *c.allocation, onset_steps);
    if (!offsets) return false;
    c.frame = FittedFrame{{}, offsets->csnroffst, offsets->onset_finer_steps};
    return true;
}

// The same with the blocks' bandwidth planned first.
[[nodiscard]] bool plan_and_fit(Coding& c, std::uint32_t channels, const FrameSwitches& s, const CouplingPlan& coupling_plan,
                   bool adaptation, bool separate_short_blocks, ShortRunEnd short_run_end,
                   OnsetSteps onset_steps = OnsetSteps::from_unused_bits, const FrameAllocation* earlier = nullptr,
                   WeighedRuns* weighed = nullptr) {
    plan_bandwidth(c.blocks, s.bitrate_kbps, channels == 6 ? 5 : channels, channels == 6, coupling_plan, c.plan);
    return plan_exponents_and_fit(c, channels, s, adaptation, separate_short_blocks, short_run_end, onset_steps,
                                  earlier, weighed);
}

// The coding's frame, packed at its fitted offsets the first time it is
// asked for: a coding the frame does not keep costs no pack.
std::vector<std::uint8_t>& packed(Coding& c, std::uint32_t channels, const FrameSwitches& s) {
    if (c.frame.bytes.empty()) {
        c.frame.bytes = pack_frame(c.blocks, c.plan, s.bitrate_kbps, s.dialnorm_db, channels, c.frame.csnroffst,
                                   c.frame.onset_finer_steps, *c.allocation);
    }
    return c.frame.bytes;
}

// Blocks first_block .. first_block + 5 of the audio analysed with long
// transforms, and whether the detectors fire in any of them (never with
// block switching off). Per block, `detected` holds their flags.
struct LongAnalysis {
    std::array<BlockAnalysis, 6> blocks;
    BlockSwitches detected;
    bool transient = false;
};

LongAnalysis analyse_long(const PcmAudio& audio, std::uint64_t first_block, const FrameSwitches& s) {
    LongAnalysis a;
    analyse_blocks_long(audio, first_block, s.block_switching, s.hierarchical_transient_detector, a.blocks,
                        a.detected);
    for (const std::vector<std::uint8_t>& flags : a.detected) {
        a.transient = a.transient || std::any_of(flags.begin(), flags.end(), [](std::uint8_t f) { return f != 0; });
    }
    return a;
}

// The analysis with the short transforms the detectors ask for: a
// transient the detectors find in any channel switches every channel of its
// block, as they miss the weaker copies of an onset in the other channels
// (5.1 music at 448 kbit/s: front left's worst 12 ms window 11.6 dB with
// each channel switching on its own detections, 17.4 dB with all switching
// together); the trial then lets go again the channels whose short blocks
// take nothing out of them (switches_that_gain). The blocks without one are
// copied as analysed. Into `blocks`, over what they held.
void with_short_blocks(const LongAnalysis& a, const PcmAudio& audio, std::uint64_t first_block,
                       std::array<BlockAnalysis, 6>& blocks) {
    for (std::uint32_t b = 0; b < 6; ++b) {
        copy_analysis(a.blocks[b], blocks[b]);
        const std::vector<std::uint8_t>& flags = a.detected[b];
        if (std::none_of(flags.begin(), flags.end(), [](std::uint8_t f) { return f != 0; })) continue;
        for (std::size_t ch = 0; ch < flags.size(); ++ch) set_transform(blocks[b], audio, first_block + b, ch, true);
    }
}

// Codes the analysed blocks in `c.blocks` (first_block .. first_block + 5 of
// the audio, their transforms as analysed); `after_short_block` says
// whether the block before them is coded as after short transforms,
// `first_of_stream` whether they open the stream (prime_mixed_transforms).
// False where they do not fit even at the lowest SNR offset, planned the
// cheapest way too where `cheapest_too` allows it. `earlier` and `weighed`
// as for plan_exponents_and_fit.
[[nodiscard]] bool fit_blocks(Coding& c, const PcmAudio& audio, std::uint64_t first_block, std::uint32_t channels,
                              const FrameSwitches& s, bool after_short_block, bool first_of_stream, bool cheapest_too,
                              const FrameAllocation* earlier, WeighedRuns* weighed) {
    c.start_over();
    for (std::uint32_t b = 0; b < 6; ++b) c.switched = c.switched || has_short_transforms(c.blocks[b]);
    if (first_of_stream) prime_mixed_transforms(c.blocks[0], audio, first_block);
    for (std::uint32_t b = 0; b < 6; ++b) {
        c.blocks[b].after_short_block = b == 0 ? after_short_block : has_short_transforms(c.blocks[b - 1]);
        c.analysed[b] = c.blocks[b].coefficients;
    }
    CouplingPlan stereo_plan;
    if (channels == 2) {
        stereo_plan = plan_stereo_coupling(c.blocks, s.bitrate_kbps, s.coupling, s.coupling_coordinate_reuse);
    }
    // Exponent adaptation, switched blocks and the block after one (each run
    // of short blocks has its own exponents, and at full-bandwidth rates they
    // and the block after reach the top) cost exponent bits: a frame that
    // cannot carry them even at the lowest SNR offset is planned again the
    // cheapest way, with one exponent set a channel.
    if (plan_and_fit(c, channels, s, stereo_plan, s.exponent_adaptation, true, ShortRunEnd::by_rate,
                     OnsetSteps::from_unused_bits, earlier, weighed)) {
        return true;
    }
    const bool dearer = s.exponent_adaptation || c.switched || after_short_block || first_of_stream;
    return cheapest_too && dearer &&
           plan_and_fit(c, channels, s, stereo_plan, false, false, ShortRunEnd::by_rate, OnsetSteps::from_unused_bits,
                        earlier, weighed);
}

// The same for a coding the frame cannot do without: where the blocks do not
// fit even the cheapest way, the frame cannot be coded.
void code_blocks(Coding& c, const PcmAudio& audio, std::uint64_t first_block, std::uint32_t channels,
                 const FrameSwitches& s, bool after_short_block, bool first_of_stream, WeighedRuns* weighed = nullptr) {
    if (!fit_blocks(c, audio, first_block, channels, s, after_short_block, first_of_stream, true, nullptr, weighed)) {
        throw std::runtime_error(k_unfit_message);
    }
}

// The error of a coding, as the switch trial hears it: in time, and for the
// blocks coded with the long transform as coefficients, which stand in for
// the long transforms of its stretches (BlockTransforms). Moved, never
// copied: `transforms` points into `coefficients`.
struct HeardError {
    Sounds samples;
    CoefficientErrors coefficients;
    BlockTransforms transforms;

    HeardError() = default;
    HeardError(HeardError&&) = default;
    HeardError& operator=(HeardError&&) = default;
};

// Into `e`, every value written over what it held.
void error_of(const Coding& c, std::uint32_t channels, HeardError& e) {
    const std::uint32_t fbw = channels == 6 ? 5 : channels;
    coding_error(c.blocks, c.plan, fbw, channels == 6, c.frame, c.analysed, *c.allocation, e.samples,
                 &e.coefficients);
    for (std::size_t b = 0; b < 6; ++b) {
        e.transforms[b].assign(fbw, nullptr);
        for (std::uint32_t ch = 0; ch < fbw; ++ch) {
            if (c.blocks[b].block_switch[ch] == 0) e.transforms[b][ch] = &e.coefficients.at(b, ch);
        }
    }
}

HeardError error_of(const Coding& c, std::uint32_t channels) {
    HeardError e;
    error_of(c, channels, e);
    return e;
}

// What packing a coding reads but its blocks, kept aside in `saved`: its
// plan, offsets and allocation (the two codings' allocations swapped: the
// coding's next fit makes its own, over the storage of the one `saved`
// held).
void save_for_packing(Coding& c, Coding& saved) {
    saved.plan = c.plan;
    saved.as_loud_as_onset = c.as_loud_as_onset;
    saved.frame = c.frame;
    std::swap(saved.allocation, c.allocation);
    saved.switched = c.switched;
    saved.cheapest = c.cheapest;
    saved.paid = c.paid;
}

// The short codings a switched frame is judged between: the detectors'
// short blocks, with their onset paid by the frame, with their runs to the
// top, and two with channels switched apart, at most. The codings share
// their blocks: where another is fitted on the blocks after one, that one
// is kept aside as it was when added (save_for_packing), and it reads the
// shared blocks until they are planned again (keep_shared_blocks: then the
// codings that read them take one copy among them); the last one added
// stays in the shared blocks. Only the coding the frame keeps is packed,
// and only it gets blocks of its own where it has none (to_pack). Each
// frame starts with `clear` and writes its codings and errors over the
// frame before's.
struct ShortCodings {
    static constexpr std::size_t k_most = 5;
    // Where a coding kept aside reads its blocks: the shared blocks, or
    // (below k_most) those of the coding kept aside at that index (its own,
    // or an earlier one's that holds the same).
    static constexpr std::size_t k_shared_blocks = k_most;
    // Both kept where they are as codings are added: FrameHearing holds the
    // errors, and a later coding may borrow from an earlier one's allocation.
    std::array<HeardError, k_most> errors;
    std::array<Coding, k_most> saved;
    std::array<bool, k_most> is_saved{};
    std::array<std::size_t, k_most> blocks_of{};
    std::size_t count = 0;

    void clear() { count = 0; }
    void add(Coding& c, std::uint32_t channels, bool another_follows) {
        error_of(c, channels, errors.at(count));
        is_saved[count] = another_follows;
        if (another_follows) {
            save_for_packing(c, saved[count]);
            blocks_of[count] = k_shared_blocks;
        }
        ++count;
    }
    // Before `shared`, whose blocks the codings added so far were fitted on,
    // has them planned again.
    void keep_shared_blocks(const Coding& shared) {
        std::size_t copy = k_shared_blocks;
        for (std::size_t i = 0; i < count; ++i) {
            if (!is_saved[i] || blocks_of[i] != k_shared_blocks) continue;
            if (copy == k_shared_blocks) {
                copy = i;
                for (std::uint32_t b = 0; b < 6; ++b) copy_analysis(shared.blocks[b], saved[i].blocks[b]);
            }
            blocks_of[i] = copy;
        }
    }
    // Where a coding with blocks of its own is coded before add_apart adds it.
    Coding& next_apart() { return saved.at(count); }
    void add_apart(std::uint32_t channels) {
        error_of(saved.at(count), channels, errors.at(count));
        is_saved[count] = true;
        blocks_of[count] = count;
        ++count;
    }
    // Coding `i` where it was kept aside; none where it is the one in the
    // shared blocks. Its plan, offsets and allocation only: its blocks may
    // be another's (to_pack).
    const Coding* kept_aside(std::size_t i) const { return is_saved.at(i) ? &saved[i] : nullptr; }
    // Coding `i` whole, its blocks with it, to be packed: kept aside or the
    // one in `shared`. The frame's last use of its codings: blocks that are
    // another's are taken over from it, not copied.
    Coding& to_pack(std::size_t i, Coding& shared) {
        if (!is_saved.at(i)) return shared;
        const std::size_t from = blocks_of[i];
        if (from != i) {
            Coding& holder = from == k_shared_blocks ? shared : saved[from];
            std::swap(holder.blocks, saved[i].blocks);
            blocks_of[i] = i;
        }
        return saved[i];
    }
};

// The detectors' short blocks in only the channels where they take
// something out before their onset (FrameHearing::channels_take_something_out,
// from the frame's first short coding): the others keep their long
// transforms and the bits the short ones would cost them. None where every
// switched channel's take something out or none's do.
std::optional<BlockSwitches> switches_that_gain(const BlockSwitches& detected, FrameHearing& hearing) {
    const std::vector<bool> gain = hearing.channels_take_something_out(0);
    BlockSwitches kept = detected;
    bool some_gain = false, some_do_not = false;
    for (std::size_t ch = 0; ch < gain.size(); ++ch) {
        if (std::none_of(detected.begin(), detected.end(), [&](const std::vector<std::uint8_t>& b) { return b[ch] != 0; })) {
            continue;
        }
        if (gain[ch]) {
            some_gain = true;
            continue;
        }
        some_do_not = true;
        for (std::vector<std::uint8_t>& b : kept) b[ch] = 0;
    }
    if (!some_gain || !some_do_not) return std::nullopt;
    return kept;
}

// A developer's view of the choice: TQAC3_TRACE_SWITCH (first character
// not '0') writes, for every frame with an onset, each candidate coding
// (switch_candidates.h), its heard distortion D and which one the frame
// kept, to stderr. Tracing codes every candidate; the frame's bytes are the
// same with it as without.
bool trace_switch() {
    const char* value = std::getenv("TQAC3_TRACE_SWITCH");
    return value != nullptr && value[0] != '\0' && value[0] != '0';
}

// The frame's blocks coded as the candidate says, into `c` (over what it
// held); false where they do not fit even planned the cheapest way.
// `long_blocks` holds the frame's blocks as analysed with long transforms,
// not yet coded.
bool code_candidate(Coding& c, const PcmAudio& audio, std::uint64_t first_block, std::uint32_t channels,
                    const FrameSwitches& s, const SwitchCandidate& candidate,
                    const std::array<BlockAnalysis, 6>& long_blocks, bool after_short_block, bool first_of_stream,
                    const Sounds& signal, const FrameAllocation* earlier = nullptr, WeighedRuns* weighed = nullptr) {
    const std::uint32_t fbw = channels == 6 ? 5 : channels;
    c.start_over();
    for (std::uint32_t b = 0; b < 6; ++b) {
        copy_analysis(long_blocks[b], c.blocks[b]);
        for (std::uint32_t ch = 0; ch < fbw; ++ch) {
            if (candidate.block_switch[b][ch] != 0) set_transform(c.blocks[b], audio, first_block + b, ch, true);
        }
    }
    if (first_of_stream) prime_mixed_transforms(c.blocks[0], audio, first_block);
    for (std::uint32_t b = 0; b < 6; ++b) {
        c.blocks[b].after_short_block =
            b == 0 ? after_short_block || candidate.first_block_follows_onset : has_short_transforms(c.blocks[b - 1]);
        c.analysed[b] = c.blocks[b].coefficients;
        c.switched = c.switched || has_short_transforms(c.blocks[b]);
    }
    if (candidate.steps == OnsetSteps::paid_by_the_frame) {
        const std::optional<std::array<bool, 6>> loud = blocks_as_loud_as_the_onset(c.blocks, signal);
        if (!loud) return false;  // nothing left to pay with: the same as the unpaid coding
        c.as_loud_as_onset = *loud;
    }
    CouplingPlan stereo_plan;
    if (channels == 2) {
        stereo_plan = plan_stereo_coupling(c.blocks, s.bitrate_kbps, s.coupling, s.coupling_coordinate_reuse);
    }
    if (plan_and_fit(c, channels, s, stereo_plan, s.exponent_adaptation, true, candidate.run_end, candidate.steps,
                     earlier, weighed)) {
        return true;
    }
    return plan_and_fit(c, channels, s, stereo_plan, false, false, candidate.run_end, candidate.steps, earlier,
                        weighed);
}

// Every candidate of a frame coded and judged: its name, its coding (none
// where it does not fit) and D; `least` the one of least D.
struct JudgedCandidates {
    std::vector<std::string> names;
    std::vector<std::optional<Coding>> codings;
    std::vector<double> d;
    std::size_t least = 0;
};

JudgedCandidates judge_candidates(const PcmAudio& audio, std::uint64_t first_block, std::uint32_t channels,
                                  const FrameSwitches& s, const BlockSwitches& detected, bool after_short_block,
                                  bool first_of_stream, bool onset_before) {
    const std::uint32_t fbw = channels == 6 ? 5 : channels;
    const Sounds signal = frame_signal(audio, first_block);
    const std::vector<SwitchCandidate> candidates =
        switch_candidates(detected, signal, short_run_end_is_a_choice(s.bitrate_kbps, fbw), onset_before);
    JudgedCandidates out;
    if (candidates.size() == 1) return out;
    const LongAnalysis long_analysis = analyse_long(audio, first_block, s);
    std::vector<std::vector<double>> heard = signal;
    for (std::vector<double>& x : heard) x.resize(k_heard_span, 0.0);
    const FrameMask mask = frame_mask(heard);
    bool any = false;
    for (const SwitchCandidate& candidate : candidates) {
        out.names.push_back(candidate_name(candidate));
        if (!code_candidate(*out.codings.emplace_back(std::in_place), audio, first_block, channels, s, candidate,
                            long_analysis.blocks, after_short_block, first_of_stream, signal)) {
            out.codings.back().reset();
        }
        if (out.codings.back()) packed(*out.codings.back(), channels, s);
        out.d.push_back(out.codings.back() ? heard_distortion(error_of(*out.codings.back(), channels).samples, mask)
                                           : 0.0);
        if (out.codings.back() && (!any || out.d.back() < out.d[out.least])) out.least = out.d.size() - 1;
        any = any || out.codings.back().has_value();
    }
    return out;
}

// Writes the trace line of one frame: each candidate with its D, the one of
// least D, and the candidate whose bytes the frame kept.
void trace_frame(const PcmAudio& audio, std::uint64_t first_block, std::uint32_t channels, const FrameSwitches& s,
                 const BlockSwitches& detected, bool after_short_block, bool first_of_stream, bool onset_before,
                 const std::vector<std::uint8_t>& kept, const BlockSwitches& kept_switches) {
    static std::atomic<std::uint64_t> frames{0};
    const std::uint64_t frame = frames.fetch_add(1);
    const JudgedCandidates j =
        judge_candidates(audio, first_block, channels, s, detected, after_short_block, first_of_stream, onset_before);
    if (j.names.empty()) return;
    std::string line = "tq-ac3 switch: frame " + std::to_string(frame);
    std::string kept_name = "?";
    for (std::size_t i = 0; i < j.names.size(); ++i) {
        if (!j.codings[i]) {
            line += " | " + j.names[i] + " -";
            continue;
        }
        char buf[64];
        std::snprintf(buf, sizeof buf, " D %.1f (csnr %u+%u)", j.d[i], unsigned(j.codings[i]->frame.csnroffst),
                      unsigned(j.codings[i]->frame.onset_finer_steps));
        line += " | " + j.names[i] + buf;
        if (j.codings[i]->frame.bytes == kept && kept_name == "?") kept_name = j.names[i];
    }
    if (kept_name == "?" && any_switch(kept_switches)) {
        // Not one of the candidates the signal offers: the detectors' blocks
        // in the channels where they gain (switches_that_gain), or each
        // channel's own detections.
        SwitchCandidate c;
        c.source = SwitchSource::detectors;
        c.block_switch = kept_switches;
        kept_name = candidate_name(c) + " (channels switched apart)";
    }
    line += " || least D: " + j.names[j.least] + ", kept: " + kept_name + "\n";
    std::fputs(line.c_str(), stderr);
}

// A frame whose first block follows an onset the frame before paid for
// with its quieter blocks: that block's long transform holds the onset in
// its first half (the short block's own samples), and the frame's own
// quieter blocks pay for its finer steps the same way. Where they leave
// nothing to pay with, or the coding does not fit so, it stays as it was.
// (Clicks over a -60 dBFS bed late in a frame's last block: their worst
// window before the onset 3.7 dB better at 192 kbit/s in stereo, 5.7 dB at
// 640 kbit/s in 5.1.)
void pay_for_the_onset_before(Coding& c, const PcmAudio& audio, std::uint64_t first_block, std::uint32_t channels,
                              const FrameSwitches& s) {
    const std::optional<std::array<bool, 6>> loud =
        blocks_as_loud_as_the_onset(c.blocks, frame_signal(audio, first_block));
    if (!loud) return;
    FramePlan plan = c.plan;
    plan.as_loud_as_onset = *loud;
    FrameAllocation allocation = *c.allocation;
    allocation.mark_onset_blocks(c.blocks, plan);
    const std::optional<SnrOffsets> offsets = fit_snr_offsets(c.blocks, plan, s.bitrate_kbps, s.dialnorm_db, channels,
                                                              allocation, OnsetSteps::paid_by_the_frame);
    if (!offsets) return;
    c.plan = std::move(plan);
    c.as_loud_as_onset = *loud;
    c.allocation = std::move(allocation);
    c.frame = FittedFrame{{}, offsets->csnroffst, offsets->onset_finer_steps};
    c.paid = true;
}

// The signal's long transforms that the long coding's analysis made: each
// block's long transform of a channel is, to rounding, the one the limits
// would make of the frame's signal over that block's 512 samples (the same
// samples; the limits' own quicker transform, mdct_long_quick), unless the
// dense transform is asked for or the block opens the stream with that
// channel primed short.
const BlockTransforms& signal_transforms(const Coding& long_only, std::uint32_t fbw, BlockTransforms& out) {
    const bool same = !dense_mdct_requested();
    for (std::size_t b = 0; b < 6; ++b) {
        out[b].assign(fbw, nullptr);
        for (std::uint32_t ch = 0; ch < fbw && same; ++ch) {
            if (long_only.blocks[b].block_switch[ch] == 0) out[b][ch] = &long_only.analysed[b][ch];
        }
    }
    return out;
}

// The samples at the end of a frame's span that the next frame hears a
// first block following an onset with: the last block's own 256 (the
// second half of its synthesis, which the next frame's first block
// overlaps) and the 256 before them.
constexpr std::size_t k_frame_end = 512;

// What a frame's codings are made in, kept from frame to frame on each
// thread (a thread codes one frame at a time; frames coded on several
// threads each have their own). A coding holds six blocks' coefficients,
// exponents, plan and bit allocation (some 25 KB a channel), and its error
// as heard as much again; made anew for every frame with an onset, copied,
// zero-filled and freed, they cost about a fifth of the time the trial adds
// to an encode. Each frame writes every value it reads; only the storage
// carries over (some 2 MB a thread in 5.1).
struct TrialStore {
    // The detectors' short blocks: every frame's coding where none switch.
    Coding switched;
    Coding long_only;
    HeardError long_error;
    Sounds signal;
    BlockTransforms signal_transforms;
    ShortCodings codings;
    WeighedRuns weighed;
    std::optional<FrameHearing> hearing;  // made by the first frame that switches
    // A first block following the onset the frame before left: the signal
    // and the codings' errors led by that frame's last samples.
    Sounds led_signal;
    BlockTransforms led_signal_transforms;
    std::array<Sounds, ShortCodings::k_most + 1> led_errors;
    std::array<BlockTransforms, ShortCodings::k_most + 1> led_error_transforms;

    // The frame's hearing of its long coding and signal (FrameHearing),
    // over what the frame before heard.
    FrameHearing& hear(const Sounds& long_error_samples, std::size_t last_short_block,
                       const BlockTransforms* long_error_transforms) {
        if (hearing) {
            hearing->hear(long_error_samples, signal, last_short_block, &signal_transforms, long_error_transforms);
        } else {
            hearing.emplace(long_error_samples, signal, last_short_block, &signal_transforms, long_error_transforms);
        }
        return *hearing;
    }
};

TrialStore& trial_store() {
    thread_local const std::unique_ptr<TrialStore> store = std::make_unique<TrialStore>();
    return *store;
}

// A sound of the frame's span led by the 256 samples before it, as the
// frame before left them in `at_end` (SwitchHistory::signal_at_end or
// error_at_end): the signal, or (with `error`) a coding's error, to which
// the error the frame before's last block left over the span's first 256
// samples (that block's own) is added. Into `out`.
void led_by(const std::vector<std::vector<double>>& at_end, const Sounds& x, bool error, Sounds& out) {
    constexpr std::size_t k_lead = k_frame_end / 2;
    out.resize(x.size());
    for (std::size_t ch = 0; ch < x.size(); ++ch) {
        std::vector<double>& y = out[ch];
        y.assign(k_lead, 0.0);
        if (ch < at_end.size()) std::copy(at_end[ch].begin(), at_end[ch].begin() + k_lead, y.begin());
        y.insert(y.end(), x[ch].begin(), x[ch].end());
        if (!error || ch >= at_end.size()) continue;
        for (std::size_t n = 0; n < k_lead; ++n) y[k_lead + n] += at_end[ch][k_lead + n];
    }
}

// The frame, coded long in `plain`, coded again with its first block
// following the onset the frame before left in its last block (`before`):
// that block's long transform holds the onset in its first half, and coded
// finer (as after short blocks), from the bits left over or, where the
// onset follows quiet, paid for by the frame's quieter blocks, it takes the
// onset's pre-echo down. Which of these codings the hearing keeps over
// `plain` (keep_coding), over the trial's storage: none where none pays.
//
// The codings are heard led by the 256 samples before the span, signal and
// error, as the frame before left them (led_by): the onset lies in the
// span's first 256 samples, every window of the span holds it, and only
// windows reaching back past the span hear the quiet before it. Each
// coding's error over those first 256 samples is heard with the error the
// frame before's last block left there: the two transforms' aliasing
// cancels only as far as both code alike (a first block coded above the end
// the block before dropped leaves that block's alias, a pre-echo mirrored
// before the onset). The onset is judged up to the end of the first block;
// the hearing's six long transforms cover the lead and the frame's first
// five blocks, its windows every sample.
std::optional<std::size_t> follow_onset_before(TrialStore& store, const Coding& plain, const PcmAudio& audio,
                                               std::uint64_t first_block, std::uint32_t channels,
                                               const FrameSwitches& s, bool first_of_stream,
                                               const SwitchHistory& before) {
    const std::uint32_t fbw = channels == 6 ? 5 : channels;
    // Its blocks as analysed are in `following`; planned the cheapest way, its
    // first block would be coded as any other.
    Coding& following = store.long_only;
    // The exponent sets it shares with `plain` (all but the first block's,
    // mostly) keep their curves, and its plan reuses the runs plain's
    // weighed.
    if (!fit_blocks(following, audio, first_block, channels, s, true, first_of_stream, false, &*plain.allocation,
                    &store.weighed)) {
        return std::nullopt;
    }
    error_of(plain, channels, store.long_error);
    frame_signal(audio, first_block, store.signal);
    Sounds& signal = store.led_signal;
    led_by(before.signal_at_end, store.signal, false, signal);
    ShortCodings& codings = store.codings;
    codings.clear();
    const bool may_pay = onset_follows_quiet(signal, 1);
    codings.add(following, channels, may_pay);
    if (may_pay) {
        // The same blocks and exponents.
        following.allocation = *codings.kept_aside(0)->allocation;
        pay_for_the_onset_before(following, audio, first_block, channels, s);
        if (following.paid) codings.add(following, channels, false);
    }
    // The led span's stretches after its first are the frame's first five
    // blocks': their long transforms stand for the hearing's own, of the
    // signal as analysed and of each error as coefficients (the frame
    // before's last block, coded long, adds nothing to the first block's
    // transform).
    auto led_transforms = [&](const BlockTransforms& frame, BlockTransforms& led) {
        led[0].assign(frame[0].size(), nullptr);
        for (std::size_t b = 1; b < led.size(); ++b) led[b] = frame[b - 1];
    };
    led_transforms(signal_transforms(plain, fbw, store.signal_transforms), store.led_signal_transforms);
    std::array<Sounds, ShortCodings::k_most + 1>& errors = store.led_errors;
    std::array<BlockTransforms, ShortCodings::k_most + 1>& transforms = store.led_error_transforms;
    led_by(before.error_at_end, store.long_error.samples, true, errors[0]);
    led_transforms(store.long_error.transforms, transforms[0]);
    FrameHearing hearing(errors[0], signal, 1, &store.led_signal_transforms, &transforms[0]);
    for (std::size_t i = 0; i < codings.count; ++i) {
        led_by(before.error_at_end, codings.errors[i].samples, true, errors[i + 1]);
        led_transforms(codings.errors[i].transforms, transforms[i + 1]);
        hearing.add(errors[i + 1], &transforms[i + 1]);
    }
    return hearing.keep();
}

// Codes a frame. Where the detectors switch any block, the frame is coded
// long as well, and the short blocks are kept only when they pay. The short
// blocks may be coded more than one way, and the one heard best of those
// that pay is kept (keep_coding): with their runs to the rate's own end and
// the onset's finer steps from unused bits; where the onset follows quiet,
// also with steps the frame's quieter blocks pay for; and where the rate
// leaves the end of short runs a choice and the onset reaches past it, with
// the runs to the top (its steps paid for by the frame where the onset
// follows quiet); and, where some switched channels' short blocks take
// something out before the onset and others' do not, with only the former
// switched (switches_that_gain); and with each channel switched only in the
// blocks where its own detector fires. Each further coding reuses the
// frame's analysis (the short coding's, or for those last two the long
// transforms' with the switched channels' short ones made anew), and one
// that does not fit is no choice. A frame the detectors switch nothing in,
// whose first block holds an onset the frame before kept long blocks
// around, is coded with that block following the onset as well
// (follow_onset_before).
std::vector<std::uint8_t> encode_blocks(const PcmAudio& audio, std::uint64_t first_block, std::uint32_t channels,
                                        const FrameSwitches& s, SwitchHistory* history) {
    const std::uint32_t fbw = channels == 6 ? 5 : channels;
    const bool after_short_block = history != nullptr && history->last_block_short;
    const bool first_of_stream = history != nullptr && !history->stream_started && s.block_switching;
    TrialStore& store = trial_store();
    BlockSwitches detected;
    // The detectors fired in the frame's last block, whatever the frame keeps.
    bool detected_in_last_block = false;
    // The frame's first block may follow an onset the frame before kept long
    // blocks around (below).
    bool follow_the_onset_before = false;
    auto kept = [&](Coding& c) {
        packed(c, channels, s);
        if (history != nullptr) {
            history->last_block_short = has_short_transforms(c.blocks[5]);
            history->last_onset_paid = history->last_block_short && c.paid;
            // Only the long coding of a frame the trial coded both ways
            // has its error at hand.
            history->onset_in_long_last_block =
                &c == &store.long_only && !history->last_block_short && detected_in_last_block;
            if (history->onset_in_long_last_block) {
                const Sounds& e = store.long_error.samples;
                history->signal_at_end.resize(e.size());
                history->error_at_end.resize(e.size());
                for (std::size_t ch = 0; ch < e.size(); ++ch) {
                    history->signal_at_end[ch].assign(store.signal[ch].end() - k_frame_end, store.signal[ch].end());
                    history->error_at_end[ch].assign(e[ch].end() - k_frame_end, e[ch].end());
                }
            }
            history->stream_started = true;
        }
        if (s.block_switching && trace_switch()) {
            BlockSwitches kept_switches;
            for (std::size_t b = 0; b < 6; ++b) kept_switches[b] = c.blocks[b].block_switch;
            trace_frame(audio, first_block, channels, s, detected, after_short_block, first_of_stream,
                        follow_the_onset_before, c.frame.bytes, kept_switches);
        }
        return std::move(c.frame.bytes);
    };
    // Both codings start from one analysis: the blocks without a transient
    // are the same in each.
    LongAnalysis analysis = analyse_long(audio, first_block, s);
    // The exponent runs each plan of the frame weighs, for the others (only
    // a frame with short blocks is planned more than once).
    WeighedRuns& weighed = store.weighed;
    weighed.clear();
    detected_in_last_block =
        std::any_of(analysis.detected[5].begin(), analysis.detected[5].end(), [](std::uint8_t f) { return f != 0; });
    Coding& switched = store.switched;
    // The frame before left an onset in its last block to this frame's first
    // block's long transform: this frame is also coded with that block
    // following the onset (finer, as after short blocks), its steps from the
    // bits left over or paid for by the frame's quieter blocks, and the
    // hearing keeps whichever takes its pre-echo out without a cost heard
    // elsewhere (keep_coding).
    const bool onset_before = history != nullptr && history->onset_in_long_last_block && !after_short_block;
    follow_the_onset_before = onset_before && !analysis.transient;
    if (follow_the_onset_before) {
        for (std::size_t b = 0; b < 6; ++b) copy_analysis(analysis.blocks[b], store.long_only.blocks[b]);
    }
    if (analysis.transient) {
        with_short_blocks(analysis, audio, first_block, switched.blocks);
    } else {
        switched.blocks = std::move(analysis.blocks);
    }
    code_blocks(switched, audio, first_block, channels, s, after_short_block, first_of_stream,
                analysis.transient || follow_the_onset_before ? &weighed : nullptr);
    for (std::size_t b = 0; b < 6; ++b) detected[b] = switched.blocks[b].block_switch;
    if (!switched.switched) {
        if (history != nullptr && history->last_onset_paid && !switched.cheapest) {
            pay_for_the_onset_before(switched, audio, first_block, channels, s);
        }
        if (follow_the_onset_before && !switched.cheapest) {
            const std::optional<std::size_t> k =
                follow_onset_before(store, switched, audio, first_block, channels, s, first_of_stream, *history);
            if (k) return kept(store.codings.to_pack(*k, store.long_only));
        }
        return kept(switched);
    }
    // The long analysis stays as it was for the codings that switch
    // channels apart (below); the long coding codes a copy.
    Coding& long_only = store.long_only;
    for (std::size_t b = 0; b < 6; ++b) copy_analysis(analysis.blocks[b], long_only.blocks[b]);
    code_blocks(long_only, audio, first_block, channels, s, after_short_block, first_of_stream, &weighed);
    const HeardError& long_error = store.long_error;
    error_of(long_only, channels, store.long_error);
    const Sounds& signal = store.signal;
    frame_signal(audio, first_block, store.signal);
    std::size_t last_short = 0;
    for (std::size_t b = 0; b < 6; ++b) {
        if (has_short_transforms(switched.blocks[b])) last_short = b;
    }
    const bool may_pay = !switched.cheapest && onset_follows_quiet(switched.blocks, signal);
    const bool to_the_top = short_run_end_is_a_choice(s.bitrate_kbps, fbw) && !switched.cheapest &&
                            onset_reaches_past_the_end(switched.blocks, switched.analysed, switched.plan, fbw);
    ShortCodings& codings = store.codings;
    codings.clear();
    codings.add(switched, channels, may_pay || to_the_top);
    const std::optional<std::array<bool, 6>> loud =
        may_pay ? blocks_as_loud_as_the_onset(switched.blocks, signal) : std::nullopt;
    const bool paid = loud.has_value();
    const OnsetSteps onset_steps = paid ? OnsetSteps::paid_by_the_frame : OnsetSteps::from_unused_bits;
    if (paid) {
        // The blocks as loud as the onset change which blocks code finer,
        // not the exponents: the first short coding's allocation (its curves
        // and the tallies its fit kept) serves again with the blocks marked
        // anew.
        switched.as_loud_as_onset = *loud;
        switched.plan.as_loud_as_onset = *loud;
        if (const Coding* first = codings.kept_aside(0)) {
            switched.allocation = *first->allocation;
            switched.allocation->mark_onset_blocks(switched.blocks, switched.plan);
        } else {
            switched.allocation.emplace(switched.blocks, switched.plan, fbw, channels == 6);
        }
        const std::optional<SnrOffsets> offsets =
            fit_snr_offsets(switched.blocks, switched.plan, s.bitrate_kbps, s.dialnorm_db, channels,
                            *switched.allocation, OnsetSteps::paid_by_the_frame);
        if (offsets) {
            switched.frame = FittedFrame{{}, offsets->csnroffst, offsets->onset_finer_steps};
            switched.paid = true;
            codings.add(switched, channels, to_the_top);
        }
    }
    // The runs the top leaves as they were keep their curves.
    const Coding* last_aside = codings.kept_aside(codings.count - 1);
    const FrameAllocation* earlier = last_aside != nullptr ? &*last_aside->allocation : nullptr;
    // Its blocks and coupling are the first short coding's, whose
    // bandwidth it keeps.
    if (to_the_top) codings.keep_shared_blocks(switched);
    // Its onset's steps are paid for as the frame's onset was found to be
    // (whether or not the coding to the rate's end fitted so).
    switched.paid = onset_steps == OnsetSteps::paid_by_the_frame;
    if (to_the_top && plan_exponents_and_fit(switched, channels, s, s.exponent_adaptation, true, ShortRunEnd::top,
                                             onset_steps, earlier, &weighed)) {
        codings.add(switched, channels, false);
    }
    signal_transforms(long_only, fbw, store.signal_transforms);
    FrameHearing& hearing = store.hear(long_error.samples, last_short, &long_error.transforms);
    for (std::size_t i = 0; i < codings.count; ++i) hearing.add(codings.errors[i].samples, &codings.errors[i].transforms);
    // Channels whose onset is weak or absent need not pay for the others';
    // and a channel whose onset comes later than another's (5.1 with its
    // surrounds 10 ms late) switches at its own.
    if (fbw > 1) {
        const Coding* first_short = codings.kept_aside(0);
        const FrameAllocation* first_short_allocation =
            first_short != nullptr ? &*first_short->allocation : &*switched.allocation;
        auto add_apart = [&](const BlockSwitches& switches) {
            SwitchCandidate c;
            c.source = SwitchSource::detectors;
            c.block_switch = switches;
            if (code_candidate(codings.next_apart(), audio, first_block, channels, s, c, analysis.blocks,
                               after_short_block, first_of_stream, signal, first_short_allocation, &weighed)) {
                const HeardError& e = codings.errors[codings.count];
                codings.add_apart(channels);
                hearing.add(e.samples, &e.transforms);
            }
        };
        const std::optional<BlockSwitches> alone = switches_that_gain(detected, hearing);
        if (alone) add_apart(*alone);
        if (analysis.detected != detected && (!alone || analysis.detected != *alone)) add_apart(analysis.detected);
    }
    if (const std::optional<std::size_t> k = hearing.keep()) {
        return kept(codings.to_pack(*k, switched));
    }
    return kept(long_only);
}

}  // namespace

std::vector<std::uint8_t> encode_frame(const PcmAudio& audio, std::uint64_t frame_index, std::uint32_t bitrate_kbps,
                                       std::int32_t dialnorm_db, std::uint32_t channels, bool coupling,
                                       bool block_switching, bool exponent_adaptation,
                                       bool hierarchical_transient_detector, bool coupling_coordinate_reuse,
                                       SwitchHistory* history) {
    if (channels != 1 && channels != 2 && channels != 6) {
        throw std::runtime_error("non-silent milestone currently supports mono/stereo/canonical 5.1 only");
    }
    const FrameSwitches s{bitrate_kbps,    dialnorm_db,         coupling, block_switching, exponent_adaptation,
                          hierarchical_transient_detector, coupling_coordinate_reuse};
    return encode_blocks(audio, 6 * frame_index, channels, s, history);
}

std::vector<std::uint8_t> encode_frame_window(const PcmAudio& window, const Ac3EncoderOptions& options,
                                              SwitchHistory* history) {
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
    return encode_blocks(window, 1, window.channels, s, history);
}

}  // namespace tq::ac3
