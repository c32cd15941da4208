/*
 * Checks the adaptive bit allocator end to end. Synthetic PCM is turned into QMF subband blocks,
 * then the tests check four things. The allocator's bit count must match what the payload writer
 * and a frame reader find. Its greedy search must agree, bit for bit, between heap and linear scan
 * and with a plain reference loop. Each band's candidate, bound and heap order must follow the
 * stated rules. The configuration and shape errors must arrive in a fixed order. Results are
 * compared with exact double equality throughout, since the allocator is expected to be
 * deterministic.
 */
#include "dts/band_allocation/adaptive_allocator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "dts/band_allocation/adaptive_payload.h"
#include "dts/band_allocation/allocation_bits.h"
#include "dts/band_allocation/upgrade_candidates.h"
#include "dts/bitstream/core_frame_serializer.h"
#include "dts/bitstream/dts_bit_writer.h"
#include "dts/bitstream/payload_writer.h"
#include "dts/qmf/qmf_analysis_bank.h"
#include "numeric/det_math.h"
#include "testing/dts_core_reader.h"
#include "testing/expect_throw.h"
#include "testing/signals.h"

namespace {

using namespace tq::dts;
using tq::testing::expect_throw_message;

using Blocks = std::vector<std::vector<double>>;  // one 1024-value subband block per channel

// Exact equality, including every double, because the heap and scan searches must produce
// bit-identical quantisers.
bool same_quantizer(const QuantizerChoice& a, const QuantizerChoice& b) {
    return a.abits == b.abits && a.scale_index == b.scale_index && a.scale == b.scale && a.step == b.step &&
           a.scaled_step == b.scaled_step;
}

bool same_band(const BandAllocation& a, const BandAllocation& b) {
    return same_quantizer(a.quantizer, b.quantizer) && a.rms == b.rms && a.peak == b.peak &&
           a.current_mse == b.current_mse && a.weight == b.weight;
}

bool same_header(const PrimaryAudioHeader& a, const PrimaryAudioHeader& b) {
    return a.SUBFS == b.SUBFS && a.SUBS == b.SUBS && a.VQSUB == b.VQSUB && a.JOINX == b.JOINX && a.THUFF == b.THUFF &&
           a.SHUFF == b.SHUFF && a.BHUFF == b.BHUFF && a.SEL == b.SEL;
}

// Every field, bit for bit.
bool same_allocation(const AdaptiveAllocation& a, const AdaptiveAllocation& b) {
    // Sizes are compared at every nesting level before indexing, so a shape mismatch returns false
    // instead of reading out of range.
    if (!same_header(a.header, b.header) || a.used_bits != b.used_bits || a.budget_bits != b.budget_bits ||
        a.coded_bands != b.coded_bands || a.weighted_error != b.weighted_error ||
        a.perceptual_error != b.perceptual_error || a.psycho_weighting != b.psycho_weighting ||
        a.subframes.size() != b.subframes.size())
        return false;
    for (std::size_t s = 0; s < a.subframes.size(); ++s) {
        if (a.subframes[s].size() != b.subframes[s].size()) return false;
        for (std::size_t c = 0; c < a.subframes[s].size(); ++c) {
            if (a.subframes[s][c].size() != b.subframes[s][c].size()) return false;
            for (std::size_t k = 0; k < a.subframes[s][c].size(); ++k)
                if (!same_band(a.subframes[s][c][k], b.subframes[s][c][k])) return false;
        }
    }
    return true;
}


// The second frame of each channel's QMF analysis (the first still fills the
// filter's history). Channel c gets `pcm[c % pcm.size()]`.
Blocks analyse(const std::vector<std::vector<double>>& pcm, std::size_t channels) {
    // Each channel needs 2048 PCM samples: the first 1024 only prime the filter, and the second
    // 1024 produce the block that is kept.
    Blocks blocks(channels, std::vector<double>(1024));
    for (std::size_t c = 0; c < channels; ++c) {
        // A fresh bank per channel keeps one channel's filter history out of the next channel.
        QmfAnalysisBank bank;
        // Passing fewer signals than channels reuses them cyclically. One signal for two channels
        // gives left = right exactly.
        const std::vector<double>& x = pcm[c % pcm.size()];
        std::array<double, 1024> scratch;
        bank.analyze_channel_frame(x.data(), scratch);
        bank.analyze_channel_frame(x.data() + 1024, std::span<double, 1024>(blocks[c]));
    }
    return blocks;
}

std::vector<double> two_tones(std::uint64_t seed) {
    // The seed shifts both tone frequencies and the noise seed. For example, seed 2 gives 514 Hz
    // and 5622 Hz tones with noise seed 13.
    const double f1 = 440.0 + 37.0 * static_cast<double>(seed);
    std::vector<double> a = tq::testing::sine(f1, 48000.0, 2048, 0.4);
    const std::vector<double> b = tq::testing::sine(5000.0 + 311.0 * static_cast<double>(seed), 48000.0, 2048, 0.2);
    const std::vector<double> n = tq::testing::white_noise(2048, 0.01, seed + 11);
    for (std::size_t i = 0; i < a.size(); ++i) a[i] += b[i] + n[i];
    return a;
}

// Music-like stereo: tones plus noise, channels differ.
Blocks music_blocks(std::size_t channels, std::uint64_t seed) {
    std::vector<std::vector<double>> pcm;
    for (std::size_t c = 0; c < channels; ++c) {
        // The noise seed seed × 7 + c and the tone seed seed + c differ per channel, so no two
        // channels of one frame are equal.
        std::vector<double> x = tq::testing::pink_noise(2048, 0.3, seed * 7 + c);
        const std::vector<double> t = two_tones(seed + c);
        for (std::size_t i = 0; i < x.size(); ++i) x[i] += 0.5 * t[i];
        pcm.push_back(std::move(x));
    }
    return analyse(pcm, channels);
}

// Fairness defaults to 0, which leaves every channel factor at 1 in the reference search.
AdaptiveTuning tuning_with(double fairness = 0.0) {
    AdaptiveTuning t = stereo_adaptive_tuning();
    t.alloc.channel_fairness = fairness;
    return t;
}

// The side-information cost when no band is coded: 45 bits per channel plus 7, then four subframes
// of 5 + 32 and 160 per channel + 16. For one channel: 52 + 4 × 213 = 904. For two channels: 97 +
// 4 × 405 = 1717.
std::uint32_t uncoded_bits(std::uint32_t channels) { return 45 * channels + 7 + 4 * (5 + 32 * channels + 160 * channels + 16); }

// ---------------------------------------------------------------------------
// Bit accounting

TEST(AdaptiveAllocatorBits, UncodedSideInformationPerChannelCount) {
    // Stereo: 97 header bits + 4 x (5 + 64 + 320 + 16) = 1717.
    EXPECT_EQ(uncoded_bits(2), 1717u);
    // With silence no band rises above the floor, so only the side information is spent, whatever
    // the budget. budget_bits still reports the budget as given.
    for (std::uint32_t channels = 1; channels <= 5; ++channels) {
        const Blocks silence(channels, std::vector<double>(1024, 0.0));
        const AdaptiveAllocation a = allocate_adaptive_bits(silence, 100000, tuning_with());
        EXPECT_EQ(a.used_bits, uncoded_bits(channels)) << channels;
        EXPECT_EQ(count_allocation_bits(a), uncoded_bits(channels)) << channels;
        EXPECT_EQ(subframe_side_info_bits(a), 5 + 32 * channels + 160 * channels + 16) << channels;
        EXPECT_EQ(a.coded_bands, 0u);
        EXPECT_EQ(a.weighted_error, 0.0);
        EXPECT_EQ(a.budget_bits, 100000u);
    }
    // With no subframes or channels, only the fixed 5 + 16 per-subframe bits remain.
    AdaptiveAllocation none;
    EXPECT_EQ(subframe_side_info_bits(none), 21u);
}

// The allocator's count is the number of bits the payload writer emits for
// the payload built from the allocation, and a decoder-side reader finds
// every band's ABITS, scale and codes where the allocation put them.
TEST(AdaptiveAllocatorBits, CountEqualsBitsWrittenAndReadBack) {
    struct Case {
        std::uint32_t channels;
        std::uint32_t budget;
    };
    // 1717 + 46 is exactly enough for one first step on two channels. The other budgets range up
    // to well above side information. The budget also seeds the signal, so each case codes a
    // different frame.
    for (const Case& k : {Case{2, 1717 + 46}, Case{2, 4000}, Case{2, 16216}, Case{2, 29900}, Case{1, 9000},
                          Case{3, 20000}, Case{5, 28000}}) {
        SCOPED_TRACE(::testing::Message() << k.channels << " channels, budget " << k.budget);
        const Blocks blocks = music_blocks(k.channels, k.budget);
        const AdaptiveAllocation a = allocate_adaptive_bits(blocks, k.budget, tuning_with());
        EXPECT_LE(a.used_bits, k.budget);
        EXPECT_GT(a.coded_bands, 0u);
        EXPECT_EQ(count_allocation_bits(a), a.used_bits);

        const CorePayload payload = build_adaptive_payload(blocks, a);
        DtsBitWriter writer;
        write_baseline_payload(writer, payload);
        EXPECT_EQ(writer.bit_count, a.used_bits);

        // Whole frame through the serialiser, read back independently.
        DtsCoreFrame frame;
        // The channel mode the serialiser is given for 1, 2, 3 and 5 channels, the counts these
        // cases use.
        frame.AMODE = k.channels == 1 ? 0 : k.channels == 2 ? 2 : k.channels == 3 ? 5 : 9;
        // Payload bits plus 104 header bits, rounded up to bytes, plus one spare byte, and never
        // below 96 bytes. For example, 4000 payload bits give (4000 + 104 + 7) / 8 + 1 = 514
        // bytes.
        const std::uint32_t target = (a.used_bits + 104 + 7) / 8 + 1;
        frame.FSIZE = static_cast<std::uint16_t>(std::max<std::uint32_t>(target, 96));
        frame.payload = payload;
        serialize_core_frame(frame, frame.FSIZE);
        // The serialiser must place exactly the allocator's counted payload after the 104 header
        // bits.
        EXPECT_EQ(frame.bit_count, 104u + a.used_bits);
        const tq::testing::DtsCoreFrameFields read = tq::testing::read_dts_core_frame(frame.frame_bytes);
        ASSERT_EQ(read.subframes.size(), 4u);
        EXPECT_EQ(read.payload_end_bit, 104u + a.used_bits);
        // The spare byte and any rounding must be filled with zero bits after the payload.
        EXPECT_TRUE(read.zero_after_payload);
        for (std::uint32_t c = 0; c < k.channels; ++c) EXPECT_EQ(read.primary.bhuff[c], 6u);
        for (std::uint32_t s = 0; s < 4; ++s) {
            for (std::uint32_t c = 0; c < k.channels; ++c) {
                for (std::uint32_t b = 0; b < 32; ++b) {
                    const QuantizerChoice& q = a.subframes[s][c][b].quantizer;
                    ASSERT_EQ(read.subframes[s].abits[c][b], q.abits);
                    if (q.abits == 0) continue;
                    ASSERT_EQ(read.subframes[s].scales[c][b], q.scale_index);
                    // Sample i of band b in subframe s sits at slot 8s + i. For example, s = 1, i
                    // = 2, b = 5 reads blocks[c][32 × 10 + 5] = blocks[c][325].
                    for (std::uint32_t i = 0; i < 8; ++i)
                        ASSERT_EQ(read.subframes[s].codes[0][c][8 * b + i],
                                  nfe_quantize(blocks[c][32 * (8 * s + i) + b], q));
                }
            }
        }
    }
}

TEST(AdaptiveAllocatorBits, BudgetAtSideInformationAndOneBelow) {
    const Blocks blocks = music_blocks(2, 3);
    // A budget of exactly the side information codes nothing. Every code in the payload is then 0.
    const AdaptiveAllocation a = allocate_adaptive_bits(blocks, 1717, tuning_with());
    EXPECT_EQ(a.used_bits, 1717u);
    EXPECT_EQ(a.coded_bands, 0u);
    const CorePayload payload = build_adaptive_payload(blocks, a);
    for (const CoreSubframe& sub : payload.subframes)
        for (const auto& codes : sub.codes)
            EXPECT_TRUE(std::all_of(codes.begin(), codes.end(), [](std::int32_t v) { return v == 0; }));
    // One bit less than the side information cannot hold even an uncoded frame, so the allocator
    // throws instead of returning.
    expect_throw_message<std::runtime_error>([&] { allocate_adaptive_bits(blocks, 1716, tuning_with()); },
                                             "target payload budget is smaller than DTS side information");
    // 45 spare bits: the cheapest first step costs 8 x 5 + 6 = 46.
    EXPECT_EQ(allocate_adaptive_bits(blocks, 1717 + 45, tuning_with()).coded_bands, 0u);
    // The first fitting step must be taken as soon as its full cost fits.
    EXPECT_EQ(allocate_adaptive_bits(blocks, 1717 + 46, tuning_with()).coded_bands, 1u);
}

// The count of every ABITS and scale index, for each channel count and for
// headers the allocator does not make itself, is what the writer emits.
TEST(AdaptiveAllocatorBits, CountEqualsWriterForEveryAbitsAndHeader) {
    struct Case {
        std::uint32_t channels;
        std::uint8_t bhuff0;  // channel 0's ABITS coding (6: the allocator's own)
        std::uint8_t shuff0;  // channel 0's scale coding (5: the allocator's own)
    };
    for (const Case& k : {Case{1, 6, 5}, Case{2, 6, 5}, Case{3, 6, 5}, Case{4, 6, 5}, Case{5, 6, 5}, Case{2, 5, 5},
                          Case{3, 6, 6}}) {
        SCOPED_TRACE(::testing::Message() << k.channels << " channels, BHUFF " << int{k.bhuff0} << ", SHUFF "
                                          << int{k.shuff0});
        AdaptiveAllocation a;
        a.header = adaptive_allocation_header(k.channels);
        a.header.BHUFF[0] = k.bhuff0;
        a.header.SHUFF[0] = k.shuff0;
        a.subframes = init_band_allocations(4, k.channels);
        const std::uint8_t top = k.bhuff0 == 5 ? 15 : 26;  // 4-bit ABITS stop at 15
        std::uint32_t n = 0;
        for (AdaptiveSubframe& sub : a.subframes)
            for (AdaptiveChannelBands& bands : sub)
                for (BandAllocation& band : bands) {
                    // pick cycles through 0..top − 7, and pick + 7 gives ABITS 8..top. For top 26
                    // that is 0 (uncoded) and 8..26 over every 20 bands. (n × 7) % 63 spreads the
                    // scale indices over 0..62.
                    const std::uint32_t pick = n++ % (top - 6u);  // 0, then 8..top
                    if (pick == 0) continue;
                    band.quantizer = make_quantizer_choice(static_cast<std::uint8_t>(pick + 7), (n * 7) % 63);
                }
        const Blocks zeros(k.channels, std::vector<double>(1024, 0.0));
        DtsBitWriter writer;
        writer.counting_only = true;
        write_baseline_payload(writer, build_adaptive_payload(zeros, a));
        // Covers headers the allocator never builds: BHUFF 5 and SHUFF 6 on channel 0.
        EXPECT_EQ(count_allocation_bits(a), writer.bit_count);
    }

    // Bands the writer refuses are refused by the count as well.
    AdaptiveAllocation a;
    a.header = adaptive_allocation_header(2);
    a.subframes = init_band_allocations(4, 2);
    AdaptiveAllocation bad = a;
    // ABITS 5 lies below the 8..26 range the allocator uses. The count must refuse it with
    // std::invalid_argument rather than price it.
    bad.subframes[1][1][3].quantizer = make_quantizer_choice(5, 10);
    EXPECT_THROW(count_allocation_bits(bad), std::invalid_argument);
    bad = a;
    bad.subframes[3][0][31].quantizer.scale_index = 4;  // uncoded with a scale
    EXPECT_THROW(count_allocation_bits(bad), std::invalid_argument);
}

TEST(AdaptiveAllocatorBits, ShapeErrors) {
    AdaptiveAllocation a = allocate_adaptive_bits(music_blocks(2, 1), 5000, tuning_with());
    AdaptiveAllocation bad = a;
    // Removing one level at a time (subframe, channel, band) checks that each mismatch has its own
    // message.
    bad.subframes.pop_back();
    expect_throw_message<std::invalid_argument>([&] { count_allocation_bits(bad); },
                                                "allocation subframe count mismatch");
    bad = a;
    bad.subframes[2].pop_back();
    expect_throw_message<std::invalid_argument>([&] { count_allocation_bits(bad); },
                                                "allocation channel count mismatch");
    bad = a;
    bad.subframes[1][1].pop_back();
    expect_throw_message<std::invalid_argument>([&] { count_allocation_bits(bad); },
                                                "allocation band count mismatch");
}

// ---------------------------------------------------------------------------
// The search

// The greedy rule spelled out without any of the allocator's shortcuts:
// every step rebuilds every band's candidate with its channel factor and
// applies the fitting one that comes first.
AdaptiveAllocation reference_greedy(const Blocks& blocks, std::uint32_t budget, const AdaptiveTuning& tuning) {
    // The huge budget is only there to fill in each band's rms, peak and weight. The quantisers
    // are then reset to uncoded, so the greedy search below starts from nothing.
    AdaptiveAllocation a = allocate_adaptive_bits(blocks, 100000000, tuning);  // for the band statistics
    const auto channels = static_cast<std::uint32_t>(blocks.size());
    double largest = 0.0;
    for (auto& sub : a.subframes)
        for (auto& ch : sub)
            for (BandAllocation& band : ch) {
                band.quantizer = QuantizerChoice{};
                largest = std::max(largest, band.rms);
            }
    for (std::uint32_t s = 0; s < 4; ++s)
        for (std::uint32_t c = 0; c < channels; ++c)
            for (std::uint32_t b = 0; b < 32; ++b) {
                double sum = 0.0;
                for (std::uint32_t i = 0; i < 8; ++i) {
                    const double x = blocks[c][32 * (8 * s + i) + b];
                    sum += x * x;
                }
                // An uncoded band's error is its mean square over its 8 samples; 0.125 is 1/8.
                a.subframes[s][c][b].current_mse = sum * 0.125;
            }
    // The silence floor is a fraction of the largest band rms across every subframe and channel.
    const double floor = largest * tuning.alloc.relative_silence_floor;
    const SubbandFrameView view(blocks);
    auto distortion = [&](std::uint32_t c) {
        double d = 0.0;
        for (std::uint32_t s = 0; s < 4; ++s)
            for (const BandAllocation& band : a.subframes[s][c]) d += band.weight * band.current_mse;
        return d;
    };
    std::vector<double> start(channels);
    for (std::uint32_t c = 0; c < channels; ++c) start[c] = distortion(c);
    // The search starts from the side-information cost, since that is spent with nothing coded.
    std::uint32_t used = uncoded_bits(channels);
    for (;;) {
        // Each channel's factor compares its remaining share of its own starting distortion with
        // the mean share, clamps the ratio to 0.25..4 and raises it to the fairness power. For
        // example, a channel at 0.5 of its start with a mean share of 0.25 has ratio 2, which
        // gives factor 4 at fairness 2. Channels with no starting distortion keep 1.
        std::vector<double> k(channels, 1.0);
        const double fairness = tuning.alloc.channel_fairness;
        if (fairness > 0 && channels > 1) {
            double sum = 0.0;
            int n = 0;
            for (std::uint32_t c = 0; c < channels; ++c)
                if (start[c] > 1e-30) {
                    sum += distortion(c) / start[c];
                    ++n;
                }
            const double m = n > 0 ? sum / n : 0.0;
            if (m > 1e-30)
                for (std::uint32_t c = 0; c < channels; ++c)
                    if (start[c] > 1e-30)
                        k[c] = tq::dm::pow(std::min(std::max(distortion(c) / start[c] / m, 0.25), 4.0), fairness);
        }
        std::optional<AdaptiveUpgrade> best;
        for (std::uint32_t s = 0; s < 4; ++s)
            for (std::uint32_t c = 0; c < channels; ++c)
                for (std::uint32_t b = 0; b < 32; ++b) {
                    auto up = make_upgrade_candidate(a, floor, tuning.alloc, view, s, c, b, k[c]);
                    // A candidate that would overrun the budget is skipped; the loop ends when no
                    // candidate fits at all.
                    if (!up || used + up->extra_bits > budget) continue;
                    // The strict comparison keeps the earliest place in (subframe, channel, band)
                    // order on an exact tie. This is the tie rule the allocator must reproduce.
                    if (!best || up->priority > best->priority) best = up;
                }
        if (!best) break;
        BandAllocation& band = a.subframes[best->subframe][best->channel][best->band];
        band.quantizer = best->quantizer;
        band.current_mse = best->new_mse;
        used += best->extra_bits;
    }
    a.used_bits = used;
    return a;
}

void expect_same_bands(const AdaptiveAllocation& a, const AdaptiveAllocation& b) {
    ASSERT_EQ(a.subframes.size(), b.subframes.size());
    for (std::size_t s = 0; s < a.subframes.size(); ++s)
        for (std::size_t c = 0; c < a.subframes[s].size(); ++c)
            for (std::size_t band = 0; band < 32; ++band)
                ASSERT_TRUE(same_band(a.subframes[s][c][band], b.subframes[s][c][band])) << s << " " << c << " " << band;
    EXPECT_EQ(a.used_bits, b.used_bits);
}

// Frames for the search comparisons, including identical channels, whose
// candidates tie exactly across channels.
std::vector<Blocks> search_frames() {
    std::vector<Blocks> frames = {music_blocks(2, 5), music_blocks(3, 6)};
    // Identical channels make every tie across channels exact, so the tie order is what decides
    // the result.
    frames.push_back(analyse({two_tones(9)}, 2));  // left = right
    return frames;
}

TEST(AdaptiveAllocatorSearch, HeapAndScanAgreeBitForBit) {
    for (const Blocks& blocks : search_frames()) {
        const auto channels = static_cast<std::uint32_t>(blocks.size());
        // Spares from a handful of steps up to far more than the frame can use, so the heap and
        // scan searches are compared both while the budget binds and once it no longer does.
        for (std::uint32_t spare : {83u, 4000u, 14500u, 28000u, 1000000u}) {
            const std::uint32_t budget = uncoded_bits(channels) + spare;
            SCOPED_TRACE(::testing::Message() << blocks.size() << " channels, budget " << budget);
            AdaptiveAllocation heap, scan;
            AdaptiveTuning scan_tuning = tuning_with();
            // scan_search selects the linear scan over all bands instead of the heap. Both must
            // yield the same allocation.
            scan_tuning.alloc.scan_search = true;
            heap = allocate_adaptive_bits(blocks, budget, tuning_with());
            scan = allocate_adaptive_bits(blocks, budget, scan_tuning);
            EXPECT_TRUE(same_allocation(heap, scan));
            expect_same_bands(heap, scan);
        }
    }
}

TEST(AdaptiveAllocatorSearch, MatchesTheGreedyRuleStepByStep) {
    for (const Blocks& blocks : search_frames()) {
        for (double fairness : {0.0, 1.0, 2.0}) {
            // 2400 spare bits per channel over 1717. For three channels, whose own side
            // information is 2530 bits, this still leaves 6387 bits to spend.
            const std::uint32_t budget = 1717 + 2400 * static_cast<std::uint32_t>(blocks.size());
            SCOPED_TRACE(::testing::Message() << blocks.size() << " channels, fairness " << fairness);
            const AdaptiveAllocation got = allocate_adaptive_bits(blocks, budget, tuning_with(fairness));
            expect_same_bands(got, reference_greedy(blocks, budget, tuning_with(fairness)));
        }
    }
}

TEST(AdaptiveAllocatorSearch, IdenticalChannelsTieToTheLowerChannel) {
    // Left = right: every candidate of channel 1 ties with channel 0's, so
    // channel 0 is never behind and at most one step ahead in each band.
    const Blocks blocks = analyse({two_tones(4)}, 2);
    // Budgets for one first step of 46 bits, for three such steps, and a larger one.
    for (std::uint32_t budget : {1717u + 46u, 1717u + 92u + 46u, 9001u}) {
        const AdaptiveAllocation a = allocate_adaptive_bits(blocks, budget, tuning_with());
        std::uint32_t ahead = 0;
        for (std::uint32_t s = 0; s < 4; ++s)
            for (std::uint32_t b = 0; b < 32; ++b) {
                const int l = a.subframes[s][0][b].quantizer.abits;
                const int r = a.subframes[s][1][b].quantizer.abits;
                // Channel 0 wins every tie, so in each band it either matches channel 1 or leads
                // by the one step channel 1 has not yet taken. That step is 0 to 8 for the first
                // step and +1 after that.
                EXPECT_TRUE(l == r || (r == 0 && l == 8) || l == r + 1) << s << " " << b;
                ahead += l != r ? 1u : 0u;
            }
        EXPECT_LE(ahead, 1u);
    }
    // With room for exactly one step, only the tie-winning band of channel 0 is coded.
    const AdaptiveAllocation one = allocate_adaptive_bits(blocks, 1717 + 46, tuning_with());
    EXPECT_EQ(one.coded_bands, 1u);
}

TEST(AdaptiveAllocatorSearch, ScanVariableValues) {
    struct Case {
        const char* value;
        bool scan;
    };
    // Only "1", "10" and "1abc" request the scan. Unset, empty, "0", "yes" and a leading space do
    // not.
    for (const Case& k : {Case{nullptr, false}, Case{"", false}, Case{"0", false}, Case{"yes", false},
                          Case{" 1", false}, Case{"1", true}, Case{"10", true}, Case{"1abc", true}}) {
        EXPECT_EQ(allocator_scan_requested(k.value), k.scan) << (k.value ? k.value : "(unset)");
    }
}

TEST(AdaptiveAllocatorSearch, FairnessEvensOutTheChannels) {
    // A loud and a quiet channel: fairness lifts the channel whose remaining
    // share of its own distortion is the larger.
    std::vector<double> loud = two_tones(2);
    std::vector<double> quiet = tq::testing::pink_noise(2048, 0.02, 77);
    const Blocks blocks = analyse({loud, quiet}, 2);
    // For each channel, the weighted remaining distortion divided by the weighted energy (rms
    // squared). Spread is the larger ratio over the smaller, so 1 means both channels kept the
    // same share.
    auto spread = [&](const AdaptiveAllocation& a) {
        std::array<double, 2> d{}, e{};
        for (std::uint32_t s = 0; s < 4; ++s)
            for (std::uint32_t c = 0; c < 2; ++c)
                for (const BandAllocation& band : a.subframes[s][c]) {
                    d[c] += band.weight * band.current_mse;
                    e[c] += band.weight * band.rms * band.rms;
                }
        const double r0 = d[0] / e[0], r1 = d[1] / e[1];
        return std::max(r0, r1) / std::min(r0, r1);
    };
    const std::uint32_t budget = 6000;
    const AdaptiveAllocation plain = allocate_adaptive_bits(blocks, budget, tuning_with(0.0));
    // Fairness 2 at the same budget must narrow the spread and still keep the count exact and
    // within budget.
    const AdaptiveAllocation fair = allocate_adaptive_bits(blocks, budget, tuning_with(2.0));
    EXPECT_LT(spread(fair), spread(plain));
    EXPECT_LE(fair.used_bits, budget);
    EXPECT_EQ(count_allocation_bits(fair), fair.used_bits);
}

// ---------------------------------------------------------------------------
// Bands and candidates

// A frame of constant bands: band b of channel 0 holds `level[b]` in every
// sample of every subframe.
Blocks constant_bands(const std::vector<std::pair<std::uint32_t, double>>& levels) {
    // A constant band has rms equal to its level, so the silence floor can be placed exactly.
    Blocks blocks(1, std::vector<double>(1024, 0.0));
    for (const auto& [band, level] : levels)
        for (std::uint32_t t = 0; t < 32; ++t) blocks[0][32 * t + band] = level;
    return blocks;
}

TEST(AdaptiveAllocatorBands, SilenceFloorAndMaximumAbits) {
    AdaptiveTuning tuning = tuning_with();
    // The floor is 0.5 × the largest rms of 1000, which is 500. Band 5 at exactly 500 stays
    // uncoded, so only an rms above the floor is coded. Band 6 at 501 goes to the maximum of 26.
    tuning.alloc.relative_silence_floor = 0.5;
    // rms 1000, exactly 500 (at the floor) and 501 (above it).
    const Blocks blocks = constant_bands({{0, 1000.0}, {5, 500.0}, {6, 501.0}});
    const AdaptiveAllocation a = allocate_adaptive_bits(blocks, 1000000, tuning);
    const SubbandFrameView view(blocks);
    for (std::uint32_t s = 0; s < 4; ++s) {
        EXPECT_EQ(a.subframes[s][0][0].quantizer.abits, 26);
        EXPECT_EQ(a.subframes[s][0][5].quantizer.abits, 0);
        EXPECT_EQ(a.subframes[s][0][6].quantizer.abits, 26);
        // Bands 0 and 6 are at the maximum ABITS, band 5 is at the floor and band 7 is silent, so
        // none of them has a further candidate.
        for (std::uint32_t b : {0u, 5u, 6u, 7u})
            EXPECT_FALSE(make_upgrade_candidate(a, 500.0, tuning.alloc, view, s, 0, b, 1.0)) << b;
    }
    // Two coded bands in each of four subframes.
    EXPECT_EQ(a.coded_bands, 8u);

    tuning.alloc.min_abits = 10;
    tuning.alloc.max_abits = 12;
    const AdaptiveAllocation capped = allocate_adaptive_bits(blocks, 1000000, tuning);
    EXPECT_EQ(capped.subframes[3][0][0].quantizer.abits, 12);
    // One band alone: its first step goes straight to min ABITS.
    const AdaptiveAllocation first = allocate_adaptive_bits(blocks, 1 * 45 + 7 + 4 * (5 + 32 + 160 + 16) + 8 * 7 + 6, tuning);
    EXPECT_EQ(first.coded_bands, 1u);
    EXPECT_EQ(first.subframes[0][0][0].quantizer.abits, 10);
}

TEST(AdaptiveAllocatorBands, CandidateOfABandThatGainsNothing) {
    // A band taken as coded without error at ABITS 8: its next step gains
    // nothing, yet keeps a small positive priority.
    const Blocks blocks = constant_bands({{3, 285.0}});
    const SubbandFrameView view(blocks);
    AdaptiveAllocation a = allocate_adaptive_bits(blocks, 1717, stereo_adaptive_tuning());
    BandAllocation& band = a.subframes[0][0][3];
    // The band is forced to ABITS 8 with zero error. Its next step to 9 gains nothing, yet must
    // still be offered at the 8 extra bits one step costs.
    band.quantizer = choose_quantizer_at(&blocks[0][3], 1, 8);
    band.current_mse = 0.0;
    const auto up = make_upgrade_candidate(a, 0.0, stereo_adaptive_tuning().alloc, view, 0, 0, 3, 1.0);
    ASSERT_TRUE(up);
    EXPECT_EQ(up->quantizer.abits, 9);
    EXPECT_EQ(up->extra_bits, 8u);
    EXPECT_GT(up->priority, 0.0);
    // The priority must be exactly the formula's value for a zero current error.
    EXPECT_EQ(up->priority, upgrade_priority(band.rms, 0.0, 1.0, band.weight, 8));
}

// The bound a band waits with on the heap: the candidate's extra bits, a
// priority no lower than the candidate's, none exactly where the candidate is
// none for want of a step, and not sound where the weight is negative.
TEST(AdaptiveAllocatorBands, BoundOfEveryBandHoldsItsCandidate) {
    const Blocks blocks = music_blocks(3, 4);
    const SubbandFrameView view(blocks);
    AdaptiveTuning tuning = tuning_with();
    // A cap of 12 leaves many bands with no further step, so the case where bound and candidate
    // are both absent occurs often.
    tuning.alloc.max_abits = 12;
    std::uint32_t compared = 0;
    for (std::uint32_t spare : {0u, 6000u, 20000u, 1000000u}) {
        const AdaptiveAllocation a = allocate_adaptive_bits(blocks, uncoded_bits(3) + spare, tuning);
        double largest = 0.0;
        for (const auto& sub : a.subframes)
            for (const auto& ch : sub)
                for (const BandAllocation& band : ch) largest = std::max(largest, band.rms);
        const double floor = largest * tuning.alloc.relative_silence_floor;
        for (std::uint32_t s = 0; s < 4; ++s)
            for (std::uint32_t c = 0; c < 3; ++c)
                for (std::uint32_t b = 0; b < 32; ++b) {
                    SCOPED_TRACE(::testing::Message() << spare << ": " << s << "/" << c << "/" << b);
                    const BandAllocation& state = a.subframes[s][c][b];
                    // The bound must exist exactly when the candidate does, charge the same bits,
                    // and never rank below it.
                    const auto bound = bound_band_upgrade(state, floor, tuning.alloc, s, c, b, 1.0);
                    const auto up = make_upgrade_candidate(a, floor, tuning.alloc, view, s, c, b, 1.0);
                    ASSERT_EQ(bound.has_value(), up.has_value());
                    if (!up) continue;
                    ++compared;
                    EXPECT_TRUE(bound->sound);
                    EXPECT_EQ(bound->upgrade.extra_bits, up->extra_bits);
                    EXPECT_GE(bound->upgrade.priority, up->priority);
                    EXPECT_EQ(bound->upgrade.subframe, s);
                    EXPECT_EQ(bound->upgrade.channel, c);
                    EXPECT_EQ(bound->upgrade.band, b);
                    BandAllocation negative = state;
                    // A negative weight must mark the bound as not sound.
                    negative.weight = -1.0;
                    EXPECT_FALSE(bound_band_upgrade(negative, floor, tuning.alloc, s, c, b, 1.0)->sound);
                }
    }
    // Makes sure the loop actually compared many places instead of passing because every candidate
    // was absent.
    EXPECT_GT(compared, 600u);
}

// One candidate for every (subframe, channel, band) of a frame, in that
// order, with priorities from `priority()`.
template <typename Priority>
std::vector<AdaptiveUpgrade> upgrades_at_every_place(std::uint32_t channels, Priority priority) {
    std::vector<AdaptiveUpgrade> all;
    for (std::uint32_t s = 0; s < 4; ++s)
        for (std::uint32_t c = 0; c < channels; ++c)
            for (std::uint32_t b = 0; b < 32; ++b) {
                AdaptiveUpgrade u;
                u.subframe = s;
                u.channel = c;
                u.band = b;
                u.priority = priority();
                all.push_back(u);
            }
    return all;
}

TEST(AdaptiveAllocatorBands, CandidateOrderAndHeap) {
    std::mt19937 random(5);
    // Many exact ties.
    std::vector<AdaptiveUpgrade> all = upgrades_at_every_place(2, [&] { return static_cast<double>(random() % 5); });
    std::vector<AdaptiveUpgrade> shuffled = all;
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    UpgradeHeap heap;
    for (const AdaptiveUpgrade& u : shuffled) heap.push(u);
    std::vector<AdaptiveUpgrade> popped;
    while (!heap.empty()) {
        popped.push_back(heap.top());
        heap.pop();
    }
    // stable_sort keeps the build order among equal priorities. That build order is the tie order
    // the heap must follow.
    std::stable_sort(all.begin(), all.end(),
                     [](const AdaptiveUpgrade& a, const AdaptiveUpgrade& b) { return a.priority > b.priority; });
    // Ties come out in (subframe, channel, band) order, the order `all` was built in.
    ASSERT_EQ(popped.size(), all.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(popped[i].priority, all[i].priority) << i;
        EXPECT_EQ(popped[i].subframe, all[i].subframe) << i;
        EXPECT_EQ(popped[i].channel, all[i].channel) << i;
        EXPECT_EQ(popped[i].band, all[i].band) << i;
    }

    // A band's next step put in with replace_top comes out where pop then
    // push would have put it.
    UpgradeHeap replaced, pushed;
    // The comma operator pushes each candidate into both heaps, so they start equal.
    for (const AdaptiveUpgrade& u : shuffled) replaced.push(u), pushed.push(u);
    for (int step = 0; step < 300 && !pushed.empty(); ++step) {
        ASSERT_EQ(replaced.top().priority, pushed.top().priority);
        ASSERT_EQ(replaced.top().band, pushed.top().band);
        ASSERT_EQ(replaced.top().subframe, pushed.top().subframe);
        AdaptiveUpgrade next = pushed.top();
        // The replacement's priority lies in −1..3, so it can land above, below or level with the
        // rest.
        next.priority = static_cast<double>(random() % 5) - 1.0;
        pushed.pop();
        // Every third step pops without a replacement, so the two heaps also shrink in step.
        if (step % 3 == 2) {
            replaced.pop();
            continue;
        }
        pushed.push(next);
        replaced.replace_top(next);
    }
}

// Priorities of every kind (signed zeros, negatives, subnormals, infinities)
// at places up to subframe 3, channel 4, band 31 come out of the heap in
// upgrade_comes_first order.
TEST(AdaptiveAllocatorBands, HeapOrdersEveryKindOfPriority) {
    const double inf = std::numeric_limits<double>::infinity();
    const double tiny = std::numeric_limits<double>::denorm_min();
    // Signed zeros, subnormals, the smallest normal, infinities and huge values, spread over 4 × 5
    // × 32 = 640 places. upgrade_comes_first defines the order they must pop in.
    const std::array<double, 12> priorities = {0.0,  -0.0, 1.0,  -1.0, tiny, -tiny,
                                               1e300, -1e300, inf, -inf, 0.5, 2.2250738585072014e-308};
    std::mt19937 random(9);
    std::vector<AdaptiveUpgrade> all =
        upgrades_at_every_place(5, [&] { return priorities[random() % priorities.size()]; });
    std::shuffle(all.begin(), all.end(), random);
    UpgradeHeap heap;
    for (const AdaptiveUpgrade& u : all) heap.push(u);
    std::sort(all.begin(), all.end(), upgrade_comes_first);
    for (const AdaptiveUpgrade& u : all) {
        ASSERT_FALSE(heap.empty());
        const AdaptiveUpgrade& t = heap.top();
        ASSERT_TRUE(t.priority == u.priority && t.subframe == u.subframe && t.channel == u.channel &&
                    t.band == u.band)
            << t.priority << " " << t.subframe << "/" << t.channel << "/" << t.band << " instead of " << u.priority
            << " " << u.subframe << "/" << u.channel << "/" << u.band;
        heap.pop();
    }
    EXPECT_TRUE(heap.empty());
}

TEST(AdaptiveAllocatorBands, WeightsAndErrors) {
    const Blocks blocks = music_blocks(2, 8);
    const AdaptiveAllocation a = allocate_adaptive_bits(blocks, 12000, tuning_with());
    EXPECT_FALSE(a.psycho_weighting);
    double weighted = 0.0;
    PsychoBandMse mse(4, std::vector<std::vector<double>>(2));
    for (std::uint32_t s = 0; s < 4; ++s)
        for (std::uint32_t c = 0; c < 2; ++c)
            for (std::uint32_t b = 0; b < 32; ++b) {
                const BandAllocation& band = a.subframes[s][c][b];
                // Bands up to 20 weigh 1; above that the weight falls linearly to 0.65 at band 31.
                // For example, band 26 gets 1 − 6/11 × 0.35 ≈ 0.809.
                const double expected = b <= 20 ? 1.0 : 1.0 + (b - 20.0) / 11.0 * (0.65 - 1.0);
                EXPECT_EQ(band.weight, expected);
                weighted += band.weight * band.current_mse;
                mse[s][c].push_back(band.current_mse);
            }
    EXPECT_EQ(a.subframes[0][0][31].weight, 0.65);
    EXPECT_EQ(a.weighted_error, weighted);
    // The perceptual error is reported from a psychoacoustic analysis even while psycho weighting
    // is off.
    const PsychoFrame psycho = analyze_psycho_without_history(blocks, PsychoConfig{});
    EXPECT_EQ(a.perceptual_error, psycho_weighted_error(psycho, mse));

    // The caller's psychoacoustic frame gives the same result as the
    // allocator's own analysis when it is the same frame.
    EXPECT_TRUE(same_allocation(allocate_adaptive_bits_with_psycho(blocks, 12000, psycho, tuning_with()), a));

    AdaptiveTuning weighted_tuning = tuning_with();
    // With psycho weighting on, each band's weight is the analysis's perceptual weight instead of
    // the band-index ramp.
    weighted_tuning.alloc.psycho_weighting = 1;
    const AdaptiveAllocation p = allocate_adaptive_bits(blocks, 12000, weighted_tuning);
    EXPECT_TRUE(p.psycho_weighting);
    for (std::uint32_t s = 0; s < 4; ++s)
        for (std::uint32_t c = 0; c < 2; ++c)
            for (std::uint32_t b = 0; b < 32; ++b)
                EXPECT_EQ(p.subframes[s][c][b].weight, psycho.subframes[s][c][b].perceptual_weight);
}

TEST(AdaptiveAllocatorBands, TuningBlockPsychoSettingsAreUsed) {
    // The allocator's own analysis runs with the tuning block's psycho
    // settings, not with defaults.
    const Blocks blocks = music_blocks(2, 12);
    AdaptiveTuning tuning = tuning_with();
    tuning.psycho.masking_strength = 0.9;
    tuning.psycho.high_band_floor = 0.3;
    const AdaptiveAllocation a = allocate_adaptive_bits(blocks, 9000, tuning);
    const PsychoFrame psycho = analyze_psycho_without_history(blocks, tuning.psycho);
    EXPECT_TRUE(same_allocation(allocate_adaptive_bits_with_psycho(blocks, 9000, psycho, tuning), a));
    // Changing the tuning's psycho settings must change the result, which shows they reach the
    // analysis.
    EXPECT_NE(a.perceptual_error, allocate_adaptive_bits(blocks, 9000, tuning_with()).perceptual_error);
    // A zero ATH floor is refused with std::invalid_argument.
    tuning.psycho.ath_floor = 0.0;
    expect_throw_message<std::invalid_argument>([&] { allocate_adaptive_bits(blocks, 9000, tuning); },
                                                "invalid psycho ATH floor");
}

TEST(AdaptiveAllocatorBands, HeaderOfTheResult) {
    const AdaptiveAllocation a = allocate_adaptive_bits(music_blocks(3, 2), 8000, tuning_with());
    // Four subframes, and for each channel 32 subbands, 32 VQ-start bands, ABITS coding 6 and
    // scale coding 5.
    EXPECT_EQ(a.header.SUBFS, 4);
    EXPECT_EQ(a.header.SUBS, std::vector<std::uint8_t>(3, 32));
    EXPECT_EQ(a.header.VQSUB, std::vector<std::uint8_t>(3, 32));
    EXPECT_EQ(a.header.BHUFF, std::vector<std::uint8_t>(3, 6));
    EXPECT_EQ(a.header.SHUFF, std::vector<std::uint8_t>(3, 5));
}

// ---------------------------------------------------------------------------
// Errors

TEST(AdaptiveAllocatorErrors, ConfigurationInCheckOrder) {
    const Blocks two = music_blocks(2, 1);
    struct Case {
        void (*change)(AdaptiveAllocConfig&);
        const char* message;
    };
    // Cases that break two fields expect the message of the earlier check. The order is ABITS
    // range, then silence floor, then high-band weight, then fairness.
    const Case cases[] = {
        {[](AdaptiveAllocConfig& c) { c.min_abits = 7; }, "adaptive ABITS range must be 8..26"},
        {[](AdaptiveAllocConfig& c) { c.max_abits = 27; }, "adaptive ABITS range must be 8..26"},
        {[](AdaptiveAllocConfig& c) { c.min_abits = 12, c.max_abits = 11; }, "adaptive ABITS range must be 8..26"},
        {[](AdaptiveAllocConfig& c) { c.min_abits = 7, c.relative_silence_floor = -1; },
         "adaptive ABITS range must be 8..26"},
        {[](AdaptiveAllocConfig& c) { c.relative_silence_floor = 1.0; }, "invalid relative silence floor"},
        {[](AdaptiveAllocConfig& c) { c.relative_silence_floor = -1e-9; }, "invalid relative silence floor"},
        {[](AdaptiveAllocConfig& c) { c.relative_silence_floor = std::nan(""); }, "invalid relative silence floor"},
        {[](AdaptiveAllocConfig& c) { c.relative_silence_floor = 2, c.high_band_weight = 0; },
         "invalid relative silence floor"},
        {[](AdaptiveAllocConfig& c) { c.high_band_weight = 0.0; }, "invalid high-band weight"},
        {[](AdaptiveAllocConfig& c) { c.high_band_weight = 1.0000001; }, "invalid high-band weight"},
        {[](AdaptiveAllocConfig& c) { c.high_band_weight = 0.5, c.channel_fairness = 3; },
         "invalid channel fairness strength"},
        {[](AdaptiveAllocConfig& c) { c.channel_fairness = -0.1; }, "invalid channel fairness strength"},
        {[](AdaptiveAllocConfig& c) { c.channel_fairness = std::nan(""); }, "invalid channel fairness strength"},
    };
    for (const Case& k : cases) {
        AdaptiveTuning tuning = tuning_with();
        k.change(tuning.alloc);
        expect_throw_message<std::invalid_argument>([&] { allocate_adaptive_bits(two, 9000, tuning); }, k.message);
    }
    // Channels first of all, even before a bad config.
    AdaptiveTuning bad = tuning_with();
    // An invalid ABITS range passed together with 0 or 6 channels must still report the channel
    // count, which is checked before the configuration.
    bad.alloc.min_abits = 3;
    const Blocks none;
    const Blocks six(6, std::vector<double>(1024, 0.0));
    expect_throw_message<std::invalid_argument>([&] { allocate_adaptive_bits(none, 9000, bad); },
                                                "adaptive allocation requires 1..5 channels");
    expect_throw_message<std::invalid_argument>([&] { allocate_adaptive_bits(six, 9000, tuning_with()); },
                                                "adaptive allocation requires 1..5 channels");
}

TEST(AdaptiveAllocatorErrors, PsychoOverrideShape) {
    const Blocks two = music_blocks(2, 1);
    PsychoFrame psycho = analyze_psycho_without_history(two, PsychoConfig{});
    PsychoFrame three = psycho;
    three.subframes.pop_back();
    // The override must have 4 subframes, and each subframe must have as many channels as the
    // blocks.
    expect_throw_message<std::invalid_argument>(
        [&] { allocate_adaptive_bits_with_psycho(two, 9000, three, tuning_with()); },
        "psycho override must contain 4 subframes");
    PsychoFrame mono = psycho;
    mono.subframes[2].pop_back();
    expect_throw_message<std::invalid_argument>(
        [&] { allocate_adaptive_bits_with_psycho(two, 9000, mono, tuning_with()); },
        "psycho override channel count mismatch");
}

// ---------------------------------------------------------------------------
// The payload

TEST(AdaptivePayload, CodesQuantisersAndSideInformation) {
    const Blocks blocks = music_blocks(2, 21);
    const AdaptiveAllocation a = allocate_adaptive_bits(blocks, 8000, tuning_with());
    const CorePayload p = build_adaptive_payload(blocks, a);
    EXPECT_TRUE(same_header(p.header, a.header));
    EXPECT_EQ(p.LFF, 0);
    ASSERT_EQ(p.subframes.size(), 4u);
    std::uint32_t uncoded = 0;
    for (std::uint32_t s = 0; s < 4; ++s) {
        const CoreSubframe& sub = p.subframes[s];
        EXPECT_EQ(sub.side.SSC, 1);
        EXPECT_TRUE(sub.lfe_codes.empty());
        for (std::uint32_t c = 0; c < 2; ++c) {
            // 32 bands × 8 samples per channel and subframe, stored band-major: band b's samples
            // are at 8b..8b + 7.
            ASSERT_EQ(sub.codes[c].size(), 256u);
            ASSERT_EQ(sub.quantizers[c].size(), 32u);
            for (std::uint32_t b = 0; b < 32; ++b) {
                const QuantizerChoice& q = a.subframes[s][c][b].quantizer;
                EXPECT_EQ(sub.quantizers[c][b].abits, q.abits);
                EXPECT_EQ(sub.quantizers[c][b].scaled_step, q.scaled_step);
                EXPECT_EQ(sub.side.ABITS[c][b], q.abits);
                EXPECT_EQ(sub.side.SCALES[c][b], q.scale_index);
                EXPECT_EQ(sub.side.PMODE[c][b], 0);
                for (std::uint32_t i = 0; i < 8; ++i) {
                    const double x = blocks[c][32 * (8 * s + i) + b];
                    // Uncoded bands carry code 0 instead of a quantised value.
                    EXPECT_EQ(sub.codes[c][8 * b + i], q.abits ? nfe_quantize(x, q) : 0);
                }
                uncoded += q.abits == 0 ? 1u : 0u;
            }
        }
    }
    // An 8000-bit budget is small enough that at least one band stays uncoded, so the zero-code
    // branch above is exercised.
    EXPECT_GT(uncoded, 0u);  // some bands stay uncoded at this budget
}

TEST(AdaptivePayload, Errors) {
    const Blocks two = music_blocks(2, 1);
    const AdaptiveAllocation a = allocate_adaptive_bits(two, 5000, tuning_with());
    const Blocks none;
    expect_throw_message<std::invalid_argument>([&] { build_adaptive_payload(none, a); },
                                                "DTS adaptive payload requires 1..5 channels");
    AdaptiveAllocation bad = a;
    bad.subframes.pop_back();
    expect_throw_message<std::invalid_argument>([&] { build_adaptive_payload(two, bad); },
                                                "Phase-7 adaptive payload requires four subframes");
    bad = a;
    // SUBFS other than 4 is refused with the same message as a missing subframe.
    bad.header.SUBFS = 3;
    expect_throw_message<std::invalid_argument>([&] { build_adaptive_payload(two, bad); },
                                                "Phase-7 adaptive payload requires four subframes");
    bad = a;
    bad.subframes[1].pop_back();
    expect_throw_message<std::invalid_argument>([&] { build_adaptive_payload(two, bad); },
                                                "adaptive allocation channel mismatch");
    bad = a;
    bad.subframes[3][0].pop_back();
    expect_throw_message<std::invalid_argument>([&] { build_adaptive_payload(two, bad); },
                                                "adaptive allocation band mismatch");
    // One block against a two-channel allocation passes the subframe checks but fails on the
    // header's per-channel vectors.
    const Blocks mono(1, two[0]);
    expect_throw_message<std::invalid_argument>([&] { build_adaptive_payload(mono, a); },
                                                "primary header channel vector size mismatch");
}

}  // namespace
