#include "dts/span24/rate_aware_allocator.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "dts/bitstream/frame_header_writer.h"
#include "dts/bitstream/side_info_writer.h"
#include "dts/quant/error_compare.h"
#include "dts/span24/span24_audio.h"
#include "dts/span24/priority_rank.h"
#include "dts/span24/span24_body_writer.h"
#include "dts/span24/span24_code_kernels.h"
#include "numeric/det_math.h"

namespace tq::dts {
namespace {

constexpr double kTwoScaleMseRatio = 0.9975;

// evaluate_span24_upgrade for a span whose peaks are known.
SpanUpgrade evaluate_upgrade(std::span<const double, 24> samples, const Span24Peaks& peaks, std::uint8_t abits,
                             bool single_scale);
constexpr int kMaxScaleIndexGap = 5;

// Largest ABITS a channel's linear BHUFF can send.
std::uint8_t bhuff_abits_limit(std::uint8_t bhuff) { return bhuff == 5 ? 15 : 26; }

std::uint32_t scale_bits(std::uint8_t shuff) {
    if (shuff == 5) return 6;
    if (shuff == 6) return 7;
    throw std::runtime_error("unsupported linear SHUFF in rate-aware allocator");
}

// rate_aware_priority with log2(weight) and log2(added bits) supplied by the
// caller (the allocator reuses them: a band's weight is fixed for the frame
// and bit costs repeat), asked for only where the formula uses them. With
// `quick_log`, families 0 and 2 first try the rank from the C library's double
// logarithms (rank_if_clear; `quick_log2_weight` gives log2(weight) that way),
// much cheaper than det_math's long-double one, and compute the exact score
// only where the rank could differ.
template <typename WeightLog, typename QuickWeightLog, typename BitsLog>
std::uint64_t priority_with_logs(std::uint8_t family, double weight, double masking, double old_mse, double new_mse,
                                 std::uint32_t added_bits, WeightLog log2_weight, QuickWeightLog quick_log2_weight,
                                 BitsLog log2_bits, bool quick_log) {
    if (!(old_mse > new_mse && new_mse >= 0.0 && added_bits != 0)) return 0;
    if (family == 0) {
        const double drop = old_mse - new_mse;
        if (!(weight > 0.0) || !(drop > 0.0)) return 0;
        if (quick_log) {
            const std::uint64_t rank = rank_if_clear(quick_log2_weight() + std::log2(drop) - log2_bits());
            if (rank != 0) return rank;
        }
        return rank_of_score(log2_weight() + tq::dm::log2(drop) - log2_bits());
    }
    if (family == 1) {
        const double r = (old_mse + 1e-30) / (new_mse + 1e-30);
        if (!(r > 1.0 && weight > 0.0)) return 0;
        return rank_of_score(log2_weight() + tq::dm::log2(tq::dm::log2(r) + 1e-18) - log2_bits());
    }
    const double quotient = (old_mse - new_mse) / std::max(1e-30, masking);
    if (!(quotient > 0.0)) return 0;
    if (quick_log) {
        const std::uint64_t rank = rank_if_clear(std::log2(quotient) - log2_bits());
        if (rank != 0) return rank;
    }
    return rank_of_score(tq::dm::log2(quotient) - log2_bits());
}

// Mean squared error of the band's 24-sample span as the payload codes it now:
// each sample's squared error, summed in sample order.
double current_long_mse(std::span<const double, 24> x, std::uint8_t abits, std::uint8_t tmode,
                        std::uint8_t first_scale, std::uint8_t second_scale) {
    const NfeBlockQuantizer first(make_quantizer_choice(abits, first_scale));
    const NfeBlockQuantizer second(make_quantizer_choice(abits, tmode != 0 ? second_scale : first_scale));
    const std::size_t split = tmode != 0 ? 8u * tmode : 24u;
    std::int32_t codes[24];
    double squares[24];
    code_block_samples(x.data(), split, first, codes, squares);
    if (split < 24) code_block_samples(x.data() + split, 24 - split, second, codes + split, squares + split);
    double sum = 0.0;
    for (const double square : squares) sum += square;
    return sum / 24.0;
}

// The allocator's working state for one frame. Every band of either span has
// a slot holding its current candidate upgrade. A band's candidate depends
// only on the band's own coding and on the bits still free; since the free
// bits only shrink, a candidate that does not fit now never will, and a
// band's candidate changes only when that band is upgraded. So a heap of the
// candidates, ordered by is_better_upgrade (a strict order: no two candidates
// share a band), yields exactly the best fitting upgrade of each step. Since
// no two queued candidates share a span and band, is_better_upgrade between
// them comes down to the higher priority, then the lower slot index (the
// 24-sample span's slots first, then by channel, then by band). The queue is
// a tournament over the slots in index order: each inner node holds the
// better of its two children (the left one on equal priority, as it holds the
// lower indices), so the root is the best queued candidate. A node holds the
// winner as one 128-bit number, its priority above its index's complement, so
// the better of two is the larger number and a slot's new priority is played
// up its path against siblings read straight from the tree with one compare
// and select per level.
class RateAwareAllocation {
public:
    RateAwareAllocation(const SubbandFrameView& subbands, const PsychoFrame& psycho, Span24Payload& payload,
                        const Span24QualityConfig& config, std::uint32_t bits, std::uint32_t budget)
        : payload_(payload), config_(config), bits_(bits), budget_(budget) {
        const PrimaryAudioHeader& header = payload.header;
        channels_ = static_cast<std::uint32_t>(header.SUBS.size());
        slots_.resize(2 * std::size_t{channels_} * kSpan24Bands);
        channel_scale_bits_.resize(channels_);
        channel_side_bits_.resize(channels_);
        side_bits_known_.assign(channels_, 0);
        for (std::uint32_t c = 0; c < channels_; ++c) channel_scale_bits_[c] = scale_bits(header.SHUFF[c]);
        for (std::uint32_t c = 0; c < channels_; ++c) {
            for (std::uint32_t b = 0; b < header.VQSUB[c]; ++b) {
                BandSlot& longer = slot(true, c, b);
                BandSlot& shorter = slot(false, c, b);
                span24_long_samples(subbands, c, b, longer.samples24);
                span24_short_samples(subbands, c, b, shorter.samples8);
                longer.peaks24 = span24_peaks(longer.samples24);
                shorter.peak8 = block_peak(shorter.samples8.data(), 8);
                const PsychoBand& r0 = psycho.subframes[0][c][b];
                const PsychoBand& r1 = psycho.subframes[1][c][b];
                const PsychoBand& r2 = psycho.subframes[2][c][b];
                const PsychoBand& r3 = psycho.subframes[3][c][b];
                longer.weight = r0.perceptual_weight + r1.perceptual_weight + r2.perceptual_weight;
                longer.masking = (r0.masking_threshold + r1.masking_threshold + r2.masking_threshold) / 3.0;
                shorter.weight = r3.perceptual_weight;
                shorter.masking = r3.masking_threshold;
                longer.present = shorter.present = true;
            }
        }
    }

    void run() {
        leaves_ = 2;
        while (leaves_ < slots_.size()) leaves_ *= 2;
        tree_.assign(2 * std::size_t{leaves_}, Entry{});
        for (std::uint32_t i = 0; i < leaves_; ++i) tree_[leaves_ + i] = entry(0, i);
        for (std::size_t i = 0; i < slots_.size(); ++i) refresh(i);
        for (std::size_t n = leaves_ - 1; n >= 1; --n) tree_[n] = better(tree_[2 * n], tree_[2 * n + 1]);
        while (bits_ < budget_) {
            const std::uint32_t index = index_of(tree_[1]);
            if (priority_of(tree_[1]) == 0) break;
            const UpgradeCandidate& best = slots_[index].candidate;
            if (best.added_bits > budget_ - bits_) {  // never fits again: the free bits only shrink
                tree_[leaves_ + index] = entry(0, index);
                replay(index);
                continue;
            }
            apply(best);
            bits_ += best.added_bits;
            slots_[index].current = best.coded_mse;  // what measuring the upgraded band would give
            refresh(index);
            replay(index);
        }
    }

private:
    struct BandSlot {
        bool present = false;
        std::array<double, 24> samples24{};
        std::array<double, 8> samples8{};
        Span24Peaks peaks24;  // of samples24, for the quantiser choices at every ABITS
        double peak8 = 0.0;   // of samples8
        double weight = 0.0;
        double masking = 0.0;
        // The band's current error, once known: measured from the payload at
        // the start, then the error of each upgrade applied.
        bool current_known = false;
        double current = 0.0;
        bool log2_weight_known = false;
        double log2_weight = 0.0;
        bool quick_log2_weight_known = false;
        double quick_log2_weight = 0.0;  // std::log2, for rank_if_clear
        UpgradeCandidate candidate;
    };

    // A queued slot: priority (0: nothing queued) in the upper 64 bits, the
    // complement of the slot index in the lower ones, so that the larger
    // entry has the higher priority or, on equal priority, the lower index.
    __extension__ using Entry = unsigned __int128;
    static Entry entry(std::uint64_t priority, std::uint32_t index) {
        return (static_cast<Entry>(priority) << 64) | static_cast<std::uint32_t>(~index);
    }
    static std::uint64_t priority_of(Entry e) { return static_cast<std::uint64_t>(e >> 64); }
    static std::uint32_t index_of(Entry e) { return ~static_cast<std::uint32_t>(e); }
    static Entry better(Entry a, Entry b) { return a > b ? a : b; }
    // Replays the matches on slot `index`'s path after its priority changed.
    void replay(std::size_t index) {
        std::size_t n = leaves_ + index;
        Entry up = tree_[n];
        for (; n > 1; n /= 2) {
            up = better(up, tree_[n ^ 1]);
            tree_[n / 2] = up;
        }
    }

    std::size_t slot_index(bool long_span, std::uint32_t c, std::uint32_t b) const {
        return (long_span ? 0 : std::size_t{channels_} * kSpan24Bands) + std::size_t{c} * kSpan24Bands + b;
    }
    BandSlot& slot(bool long_span, std::uint32_t c, std::uint32_t b) { return slots_[slot_index(long_span, c, b)]; }

    std::uint32_t free_bits() const { return budget_ - bits_; }

    std::uint64_t priority(BandSlot& s, double current, double new_mse, std::uint32_t added_bits) {
        return priority_with_logs(
            config_.priority_family, s.weight, s.masking, current, new_mse, added_bits,
            [&] {
                if (!s.log2_weight_known) {
                    s.log2_weight = tq::dm::log2(s.weight);
                    s.log2_weight_known = true;
                }
                return s.log2_weight;
            },
            [&] {
                if (!s.quick_log2_weight_known) {
                    s.quick_log2_weight = std::log2(s.weight);
                    s.quick_log2_weight_known = true;
                }
                return s.quick_log2_weight;
            },
            [&] {
                static const std::array<double, 512> table = [] {
                    std::array<double, 512> out{};
                    for (std::size_t n = 1; n < out.size(); ++n) out[n] = tq::dm::log2(static_cast<double>(n));
                    return out;
                }();
                if (added_bits >= table.size()) return tq::dm::log2(static_cast<double>(added_bits));
                return table[added_bits];
            },
            true);
    }

    // Finds the slot's candidate for the bits free now and queues it (the
    // caller replays its matches).
    void refresh(std::size_t index) {
        BandSlot& s = slots_[index];
        s.candidate.valid = false;
        tree_[leaves_ + index] = entry(0, static_cast<std::uint32_t>(index));
        if (!s.present) return;
        const bool long_span = index < std::size_t{channels_} * kSpan24Bands;
        const std::size_t within = long_span ? index : index - std::size_t{channels_} * kSpan24Bands;
        const auto c = static_cast<std::uint32_t>(within / kSpan24Bands);
        const auto b = static_cast<std::uint32_t>(within % kSpan24Bands);
        if (long_span) {
            long_candidate(s, c, b);
        } else {
            short_candidate(s, c, b);
        }
        if (s.candidate.valid) tree_[leaves_ + index] = entry(s.candidate.priority, static_cast<std::uint32_t>(index));
    }

    // The 24-sample span: ABITS a + 1 (with jump: up to the maximum), the
    // first new ABITS that lowers the error by more than the tolerance; it
    // counts when it fits the free bits now. The added bits grow by at least
    // 24 - 18 per ABITS step (TMODE code and second scale change by at most
    // 2 + 7 either way), so once the cheapest possible coding of a step does
    // not fit, no larger step does.
    // Both set the slot's candidate (left invalid when there is none).
    void long_candidate(BandSlot& s, std::uint32_t c, std::uint32_t b) {
        const SubframeSideInfo& side = payload_.subframes[0].side;
        const std::uint8_t a = side.ABITS[c][b];
        if (a == 0 || a >= config_.max_abits_24) return;
        const std::uint8_t old_tmode = side.TMODE[c][b];
        if (!s.current_known) {
            s.current = current_long_mse(s.samples24, a, old_tmode, side.SCALES[c][b], side.SCALES2[c][b]);
            s.current_known = true;
        }
        const double current = s.current;
        const std::uint8_t thuff = payload_.header.THUFF[c];
        const std::array<std::int64_t, 4>& sides = side_bits_of(c);
        const auto side_bits = [&](std::uint8_t tmode) -> std::int64_t {
            return tmode < sides.size() ? sides[tmode] : std::int64_t{tmode_code_length(thuff, tmode)};  // throws
        };
        const std::int64_t old_side = side_bits(old_tmode);
        std::int64_t cheapest_side = side_bits(0);
        if (!config_.single_scale) cheapest_side = std::min({cheapest_side, side_bits(1), side_bits(2)});
        const std::uint8_t top = config_.jump ? config_.max_abits_24 : static_cast<std::uint8_t>(a + 1);
        for (unsigned next = a + 1u; next <= top; ++next) {
            const std::int64_t codes = 24 * static_cast<std::int64_t>(next - a);
            if (codes + cheapest_side - old_side > std::int64_t{free_bits()}) break;
            const SpanUpgrade u =
                evaluate_upgrade(s.samples24, s.peaks24, static_cast<std::uint8_t>(next), config_.single_scale);
            if (!u.valid || !error_clearly_below(u.mse, current)) continue;
            const std::int64_t added = codes + side_bits(u.tmode) - old_side;
            if (added <= 0) continue;
            if (added > std::int64_t{free_bits()}) break;
            UpgradeCandidate& candidate = s.candidate;
            candidate.long_span = true;
            candidate.channel = c;
            candidate.band = b;
            candidate.abits = u.abits;
            candidate.tmode = u.tmode;
            candidate.first_scale = u.first_scale;
            candidate.second_scale = u.second_scale;
            candidate.first = u.first;
            candidate.second = u.second;
            candidate.codes = u.codes;
            candidate.added_bits = static_cast<std::uint32_t>(added);
            candidate.coded_mse = u.coded_mse;
            candidate.priority = priority(s, current, u.mse, candidate.added_bits);
            candidate.valid = candidate.priority != 0;
            return;
        }
    }

    // A channel's TMODE code plus second-scale bits for each TMODE 0..3, found
    // when a band of the channel first asks for them.
    const std::array<std::int64_t, 4>& side_bits_of(std::uint32_t c) {
        if (!side_bits_known_[c]) {
            const std::uint8_t thuff = payload_.header.THUFF[c];
            for (std::uint8_t tmode = 0; tmode < 4; ++tmode)
                channel_side_bits_[c][tmode] = std::int64_t{tmode_code_length(thuff, tmode)} +
                                               (tmode != 0 ? std::int64_t{channel_scale_bits_[c]} : 0);
            side_bits_known_[c] = 1;
        }
        return channel_side_bits_[c];
    }

    // The 8-sample span: 8 bits per ABITS step, exactly what writing the
    // payload with the band's new ABITS, scale and codes adds (its ABITS and
    // scale fields keep their widths).
    void short_candidate(BandSlot& s, std::uint32_t c, std::uint32_t b) {
        const SubframeSideInfo& side = payload_.subframes[1].side;
        const std::uint8_t a = side.ABITS[c][b];
        if (a == 0 || a >= config_.max_abits_8) return;
        if (!s.current_known) {
            s.current = quantization_mse(s.samples8.data(), 8, make_quantizer_choice(a, side.SCALES[c][b]));
            s.current_known = true;
        }
        const double current = s.current;
        const std::uint8_t top = config_.jump ? config_.max_abits_8 : static_cast<std::uint8_t>(a + 1);
        for (unsigned next = a + 1u; next <= top; ++next) {
            const std::uint32_t added = 8 * (next - a);
            if (added > free_bits()) break;
            const auto abits = static_cast<std::uint8_t>(next);
            const QuantizerChoice q = choose_baseline_quantizer_for_peak(s.peak8, abits, abits);
            // The codes and quantization_mse's error in one pass.
            Span24BandCodes codes;
            double squares[8];
            code_block_samples(s.samples8.data(), 8, NfeBlockQuantizer(q), codes.data(), squares);
            double sum = 0.0;
            for (const double square : squares) sum += square;
            const double mse = sum / 8;
            if (!error_clearly_below(mse, current)) continue;
            UpgradeCandidate& candidate = s.candidate;
            candidate.long_span = false;
            candidate.tmode = 0;
            candidate.second_scale = 0;
            candidate.channel = c;
            candidate.band = b;
            candidate.abits = abits;
            candidate.first_scale = q.scale_index;
            candidate.first = q;
            candidate.codes[0] = codes;
            candidate.added_bits = added;
            candidate.coded_mse = mse;
            candidate.priority = priority(s, current, mse, added);
            candidate.valid = candidate.priority != 0;
            return;
        }
    }

    void apply(const UpgradeCandidate& u) {
        const std::uint32_t c = u.channel;
        const std::uint32_t b = u.band;
        if (u.long_span) {
            Span24Subframe& sub = payload_.subframes[0];
            sub.side.ABITS[c][b] = u.abits;
            sub.side.TMODE[c][b] = u.tmode;
            sub.side.SCALES[c][b] = u.first_scale;
            sub.side.SCALES2[c][b] = u.tmode != 0 ? u.second_scale : 0;
            for (std::size_t k = 0; k < 3; ++k) sub.codes[k][c][b] = u.codes[k];
        } else {
            Span24Subframe& sub = payload_.subframes[1];
            sub.side.ABITS[c][b] = u.abits;
            sub.side.SCALES[c][b] = u.first_scale;
            sub.codes[0][c][b] = u.codes[0];
        }
    }

    Span24Payload& payload_;
    const Span24QualityConfig& config_;
    std::uint32_t bits_;
    std::uint32_t budget_;
    std::uint32_t channels_ = 0;
    std::vector<std::uint32_t> channel_scale_bits_;
    std::vector<std::array<std::int64_t, 4>> channel_side_bits_;
    std::vector<std::uint8_t> side_bits_known_;
    std::vector<BandSlot> slots_;
    std::uint32_t leaves_ = 0;              // slots rounded up to a power of 2
    std::vector<Entry> tree_;  // 1: root; n: children 2n, 2n + 1; leaves_ + i: slot i
};

}  // namespace

SpanUpgrade evaluate_span24_upgrade(std::span<const double, 24> samples, std::uint8_t abits, bool single_scale) {
    return evaluate_upgrade(samples, span24_peaks(samples), abits, single_scale);
}

namespace {

SpanUpgrade span_upgrade(std::uint8_t abits, const Span24Coding& stored) {
    const Span24Quantizers& q = stored.quantizers;
    SpanUpgrade u;
    u.valid = true;
    u.abits = abits;
    u.tmode = q.tmode;
    u.first_scale = q.first.scale_index;
    u.second_scale = q.tmode != 0 ? q.second.scale_index : 0;
    u.mse = q.mse;
    u.coded_mse = stored.coded_mse;
    u.first = q.first;
    u.second = q.second;
    u.codes = stored.codes;
    return u;
}

SpanUpgrade evaluate_upgrade(std::span<const double, 24> samples, const Span24Peaks& peaks, std::uint8_t abits,
                             bool single_scale) {
    const Span24SplitCoder coder(samples, peaks, abits);
    const Span24Coding* stored = &coder.whole();
    if (single_scale) return span_upgrade(abits, *stored);
    const double m0 = stored->quantizers.mse;
    Span24Coding splits[2];
    {
        for (std::uint8_t tmode = 1; tmode <= 2; ++tmode) {
            // The scale gap rules a split out before it is coded.
            const Span24Quantizers split = coder.quantizers(tmode);
            const int gap = static_cast<int>(split.first.scale_index) - static_cast<int>(split.second.scale_index);
            if (std::abs(gap) >= kMaxScaleIndexGap) continue;
            Span24Coding& candidate = splits[tmode - 1];
            coder.code(split, candidate);
            const Span24Quantizers& c = candidate.quantizers;
            if (!(c.mse < kTwoScaleMseRatio * m0)) continue;
            const Span24Quantizers& s = stored->quantizers;
            bool replace;
            if (error_clearly_below(c.mse, s.mse)) {
                replace = true;
            } else if (error_clearly_below(s.mse, c.mse)) {
                replace = false;
            } else if (c.tmode != s.tmode) {
                replace = c.tmode < s.tmode;
            } else if (c.first.scale_index != s.first.scale_index) {
                replace = c.first.scale_index < s.first.scale_index;
            } else {
                replace = c.second.scale_index < s.second.scale_index;
            }
            if (replace) stored = &candidate;
        }
    }
    return span_upgrade(abits, *stored);
}

}  // namespace

std::uint64_t rate_aware_priority(std::uint8_t family, double weight, double masking, double old_mse,
                                  double new_mse, std::uint32_t added_bits) {
    return priority_with_logs(
        family, weight, masking, old_mse, new_mse, added_bits, [&] { return tq::dm::log2(weight); },
        [] { return 0.0; }, [&] { return tq::dm::log2(static_cast<double>(added_bits)); }, false);
}

bool is_better_upgrade(const UpgradeCandidate& a, const UpgradeCandidate& b) {
    if (!a.valid) return false;
    if (!b.valid) return true;
    if (a.priority != b.priority) return a.priority > b.priority;
    if (a.long_span != b.long_span) return a.long_span;
    if (a.channel != b.channel) return a.channel < b.channel;
    if (a.band != b.band) return a.band < b.band;
    if (a.abits != b.abits) return a.abits < b.abits;
    if (a.tmode != b.tmode) return a.tmode < b.tmode;
    if (a.first_scale != b.first_scale) return a.first_scale < b.first_scale;
    return a.second_scale < b.second_scale;
}

void run_rate_aware_allocator(const SubbandFrameView& subbands, const PsychoFrame& psycho, Span24Payload& payload,
                              const DtsCoreFrame& frame, const Span24QualityConfig& config) {
    const auto channels = static_cast<std::uint32_t>(payload.header.SUBS.size());
    if (subbands.channels() != channels) throw std::invalid_argument("rate-aware allocator channel mismatch");
    if (psycho.subframes.size() != kPsychoSubframes ||
        std::any_of(psycho.subframes.begin(), psycho.subframes.end(),
                    [&](const PsychoSubframe& row) { return row.size() < channels; }))
        throw std::invalid_argument("rate-aware allocator psycho shape mismatch");

    DtsBitWriter header_counter;
    header_counter.counting_only = true;
    write_frame_header(header_counter, frame);
    const std::uint64_t frame_bits = 8ull * frame.FSIZE;
    const std::uint64_t fixed = std::uint64_t{config.reserved_bits} + header_counter.bit_count;
    if (frame_bits <= fixed) return;
    const auto budget = static_cast<std::uint32_t>(frame_bits - fixed);
    const std::uint32_t bits = measure_span24_frame_bits(payload);
    if (bits >= budget) return;

    for (std::uint32_t c = 0; c < channels; ++c) {
        const std::uint8_t limit = bhuff_abits_limit(payload.header.BHUFF[c]);
        if (config.max_abits_24 > limit || config.max_abits_8 > limit)
            throw std::invalid_argument("ABITS does not fit selected linear BHUFF");
    }
    RateAwareAllocation allocation(subbands, psycho, payload, config, bits, budget);
    allocation.run();
}

}  // namespace tq::dts
