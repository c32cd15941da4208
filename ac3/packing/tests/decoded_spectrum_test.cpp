// The spectrum the encoder hears its trial codings through, against the
// independent frame reader and the reference synthesis on the same frames:
// what decoded_spectrum rebuilds from the blocks must be what a decoder reads
// out of the packed bytes (mantissa order, coupling, rematrixing), and the
// coding error the switch trial synthesises must be what the reference
// synthesis hears between the decoded and the analysed coefficients. A change
// to the mantissa order or to coupling on one side alone fails here.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "ac3/analysis/block_analysis.h"
#include "ac3/analysis/mdct.h"
#include "ac3/coupling/stereo_coupling.h"
#include "ac3/encoder/switch_trial.h"
#include "ac3/encoder/tests/ac3_round_trip.h"
#include "ac3/packing/decoded_spectrum.h"
#include "ac3/packing/frame_allocation.h"
#include "ac3/packing/frame_packer.h"
#include "ac3/planning/frame_plan.h"
#include "ac3/testing/ac3_frame_reader.h"
#include "ac3/testing/ac3_synthesis.h"
#include "testing/signals.h"

namespace tq::ac3::testing {
namespace {

// One frame coded as the frame encoder codes it, keeping what the trial
// listens to.
struct CodedFrame {
    std::array<BlockAnalysis, 6> blocks;
    FrameSpectrum analysed;
    FramePlan plan;
    FittedFrame frame;
};

CodedFrame code_frame(const PcmAudio& audio, std::uint64_t frame, std::uint32_t kbps, bool paid) {
    const std::uint32_t fbw = audio.channels == 6 ? 5 : audio.channels;
    const bool lfe_on = audio.channels == 6;
    CodedFrame c;
    for (std::uint32_t b = 0; b < 6; ++b) {
        c.blocks[b] = analyse_block(audio, 6 * frame + b, true, true);
        c.analysed[b] = c.blocks[b].coefficients;
    }
    CouplingPlan stereo_plan;
    if (audio.channels == 2) stereo_plan = plan_stereo_coupling(c.blocks, kbps, true, true);
    c.plan = plan_bandwidth(c.blocks, kbps, fbw, lfe_on, stereo_plan);
    plan_frame_exponents(c.blocks, c.plan, fbw, lfe_on, true, kbps);
    // A frame that pays for its onset, block 0 coding as finely as the onset.
    c.plan.as_loud_as_onset[0] = paid;
    c.frame = fit_snr(c.blocks, c.plan, kbps, -31, audio.channels,
                      paid ? OnsetSteps::paid_by_the_frame : OnsetSteps::from_unused_bits);
    return c;
}

// Noise bursts decaying over 6 ms at `onset` added to a channel.
void add_burst(std::vector<double>& x, std::size_t onset, std::uint64_t seed) {
    const std::vector<double> burst = tq::testing::white_noise(3000, 0.8, seed);
    for (std::size_t n = 0; n < burst.size() && onset + n < x.size(); ++n) {
        x[onset + n] += burst[n] * std::exp(-static_cast<double>(n) / 300.0);
    }
}

struct Case {
    const char* name;
    std::uint32_t channels;
    std::uint32_t kbps;
    bool burst;             // a transient inside the frame under test
    bool expect_coupling;   // the frame couples
    bool expect_switching;  // some block uses the short transforms
    bool expect_rematrix;   // some block rematrixes a band
    bool paid = false;      // the onset paid for by the frame
};

// Three frames of a case's signal: tones and noise shared by every channel,
// the second channel at 0.8 of the first (so stereo couples and
// rematrixes), a little noise of each channel's own, and a burst 700 samples
// into frame 1 where the case asks for one, in channels 0 and 2 (L and R in
// 5.1).
PcmAudio case_audio(const Case& c) {
    const std::size_t frames = 3 * 1536;
    std::vector<std::vector<double>> planar;
    std::vector<double> shared = two_tones(frames, 0.3, 440.0, 3100.0);
    const std::vector<double> shared_noise = lowpassed_noise(frames, 0.05, 16000.0, 39);
    for (std::size_t n = 0; n < frames; ++n) shared[n] += shared_noise[n];
    for (std::uint32_t ch = 0; ch < c.channels; ++ch) {
        std::vector<double> x = shared;
        const std::vector<double> own = lowpassed_noise(frames, 0.003, 16000.0, 40 + ch);
        for (std::size_t n = 0; n < frames; ++n) x[n] = (ch == 1 ? 0.8 : 1.0) * x[n] + own[n];
        if (c.burst && (ch == 0 || ch == 2)) add_burst(x, 1536 + 700 + 40 * ch, 90 + ch);
        planar.push_back(std::move(x));
    }
    return make_audio(planar, c.channels == 6 ? kLayout51 : (c.channels == 2 ? kLayoutStereo : kLayoutMono));
}

const std::vector<Case> k_cases = {
    {"stereo 192 coupled", 2, 192, false, true, false, true},
    {"stereo 448 short blocks", 2, 448, true, false, true, true},
    {"stereo 192 short blocks", 2, 192, true, false, true, true},
    {"5.1 448 short blocks", 6, 448, true, false, true, false},
    {"5.1 192 short blocks paid for by the frame", 6, 192, true, false, true, false, true},
    {"stereo 192 short blocks paid for by the frame", 2, 192, true, false, true, true, true},
    {"5.1 192 long blocks", 6, 192, false, false, false, false},
    {"mono 96 short blocks", 1, 96, true, false, true, false},
};

TEST(Ac3DecodedSpectrum, MatchesTheIndependentReaderAndSynthesis) {
    int finer_frames = 0;  // frames whose blocks around an onset send a finer SNR offset
    for (const Case& c : k_cases) {
        SCOPED_TRACE(c.name);
        const PcmAudio audio = case_audio(c);
        const CodedFrame coded = code_frame(audio, 1, c.kbps, c.paid);
        const std::uint32_t fbw = c.channels == 6 ? 5 : c.channels;
        const bool lfe_on = c.channels == 6;

        bool switched = false, rematrixed = false;
        for (const BlockAnalysis& b : coded.blocks) {
            for (std::uint8_t flag : b.block_switch) switched = switched || flag != 0;
            for (std::uint8_t flag : b.rematrix_flags) rematrixed = rematrixed || flag != 0;
        }
        EXPECT_EQ(coded.plan.coupling.enabled, c.expect_coupling);
        EXPECT_EQ(switched, c.expect_switching);
        finer_frames += coded.frame.onset_finer_steps > 0;
        EXPECT_EQ(rematrixed, c.expect_rematrix);

        // The coefficients: the encoder's rebuild against the reader's.
        const test::Ac3FrameRead read = test::read_ac3_frame(coded.frame.bytes);
        ASSERT_EQ(read.nfchans, fbw);
        if (c.paid) {
            // Block 0, away from the onset, reads the onset's finer offset.
            EXPECT_GE(coded.frame.onset_finer_steps, 5);
            EXPECT_EQ(read.blocks[0].csnroffst, std::min(63, coded.frame.csnroffst + coded.frame.onset_finer_steps));
        }
        const DecodedSpectrum decoded = decoded_spectrum(coded.blocks, coded.plan, fbw, lfe_on, coded.frame.csnroffst,
                                                         coded.frame.onset_finer_steps);
        double worst = 0.0;
        std::size_t nonzero = 0;
        std::array<std::vector<std::vector<double>>, 6> reference;
        for (std::uint32_t b = 0; b < 6; ++b) {
            reference[b] = test::ac3_block_coefficients(read, b);
            ASSERT_EQ(decoded[b].size(), fbw);
            for (std::uint32_t ch = 0; ch < fbw; ++ch) {
                for (std::size_t k = 0; k < 256; ++k) {
                    worst = std::max(worst, std::fabs(decoded[b][ch][k] - reference[b][ch][k]));
                    nonzero += reference[b][ch][k] != 0.0;
                }
            }
        }
        // The same arithmetic on both sides (powers of two and the
        // quantiser levels): equal to rounding at most.
        EXPECT_LE(worst, 1e-15);
        EXPECT_GT(nonzero, 100u * fbw);

        // The error the trial hears: the reference synthesis of the read
        // coefficients less that of the analysed ones, over the frame's
        // span (its blocks only, as the trial takes it), with the block
        // switches as read.
        CoefficientErrors coefficient_errors;
        const std::vector<std::vector<double>> error =
            coding_error(coded.blocks, coded.plan, fbw, lfe_on, coded.frame, coded.analysed,
                         FrameAllocation(coded.blocks, coded.plan, fbw, lfe_on), &coefficient_errors);
        ASSERT_EQ(error.size(), fbw);
        // The same error as coefficients: decoded less analysed in every
        // block; and, in each block coded with the long transform, the long
        // transform of the error's stretch over that block gives its own
        // error back, whatever its neighbours (short pairs among them) carry,
        // so the switch decision may read those bands from the coefficients
        // (to the precision of the quick transforms the error is synthesized
        // and, otherwise, analysed with: measured 3.3e-11 of the block's
        // error energy, next to short pairs as elsewhere).
        double worst_coefficient = 0.0, worst_transform = 0.0;
        for (std::uint32_t b = 0; b < 6; ++b) {
            ASSERT_EQ(coefficient_errors.channels, fbw);
            for (std::uint32_t ch = 0; ch < fbw; ++ch) {
                double block_energy = 0.0;
                for (std::size_t k = 0; k < 256; ++k) {
                    const double d = decoded[b][ch][k] - coded.analysed[b][ch][k];
                    worst_coefficient = std::max(worst_coefficient, std::fabs(coefficient_errors.at(b, ch)[k] - d));
                    block_energy += d * d;
                }
                if (coded.blocks[b].block_switch[ch] != 0) continue;
                const Coefficients256 t = mdct_long_quick(std::span<const double, 512>(error[ch].data() + 256 * b, 512));
                double difference = 0.0;
                for (std::size_t k = 0; k < 256; ++k) {
                    difference += (t[k] - coefficient_errors.at(b, ch)[k]) * (t[k] - coefficient_errors.at(b, ch)[k]);
                }
                if (block_energy > 0.0) worst_transform = std::max(worst_transform, difference / block_energy);
            }
        }
        EXPECT_EQ(worst_coefficient, 0.0);
        EXPECT_LE(worst_transform, 1e-9);
        double worst_sample = 0.0, energy = 0.0;
        for (std::uint32_t ch = 0; ch < fbw; ++ch) {
            ASSERT_EQ(error[ch].size(), k_trial_span);
            test::Ac3Synthesis heard, analysed;
            for (std::uint32_t b = 0; b <= 6; ++b) {
                // A seventh, silent block flushes the last block's second half.
                std::vector<double> r(256, 0.0), a(256, 0.0);
                bool short_pair = false;
                if (b < 6) {
                    r = reference[b][ch];
                    a.assign(coded.analysed[b][ch].begin(), coded.analysed[b][ch].end());
                    short_pair = read.blocks[b].channels[ch].blksw != 0;
                }
                const std::array<double, 256> yr = heard.block(r, short_pair);
                const std::array<double, 256> ya = analysed.block(a, short_pair);
                for (std::size_t n = 0; n < 256; ++n) {
                    const double e = yr[n] - ya[n];
                    worst_sample = std::max(worst_sample, std::fabs(error[ch][256 * b + n] - e));
                    energy += e * e;
                }
            }
        }
        std::printf("%s: csnroffst %u (%u finer around the onset), coefficients within %.3g, error samples within "
                    "%.3g (error rms %.3g)\n",
                    c.name, coded.frame.csnroffst, coded.frame.onset_finer_steps, worst, worst_sample,
                    std::sqrt(energy / (fbw * double(k_trial_span))));
        EXPECT_GT(energy, 0.0);
        EXPECT_LE(worst_sample, 1e-12);
    }
    // Both short-block stereo frames code the blocks around their onset
    // finer than the rest (measured: 4 steps at 448 kbit/s, 3 at 192).
    EXPECT_GE(finer_frames, 2);
}

}  // namespace
}  // namespace tq::ac3::testing
