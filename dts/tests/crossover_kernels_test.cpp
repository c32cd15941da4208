/*
 * Checks that the SSE2 kernel, and the AVX2 kernel when the processor reports AVX2, match a scalar
 * per-sample cascade in every bit. Each kernel splits every main channel into a low part, summed
 * across channels into low_sum, and a high part written back over the input. reference builds that
 * cascade from the same starting memories. run_kernel drives a kernel through its raw pointer
 * interface. same_bits compares the mains, low_sum and the whole state record byte for byte. Each
 * run reads the state record and writes it back, so the memories left for the next block are
 * checked too.
 */
#include "dts/matrix/crossover_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/cpu_features.h"
#include "testing/signals.h"

namespace {

using tq::dsp::Biquad;
using tq::CrossoverStates;
using tq::kCrossoverMains;

// One call's inputs and outputs. Each of the kCrossoverMains buffers becomes its own high part,
// low_sum gets one double per sample and sets the sample count, and states carries the section
// memories in and out.
struct CrossoverRun {
    std::vector<std::vector<float>> mains = std::vector<std::vector<float>>(kCrossoverMains);
    std::vector<double> low_sum;
    CrossoverStates states;
};

// The cascade one sample and one channel at a time through run_lr4, the low
// parts summed in channel order: what every kernel must reproduce bit for bit.
void reference(const Biquad& low, const Biquad& high, CrossoverRun& run) {
    const std::size_t n = run.low_sum.size();
    // Each channel gets two Lr4 filters whose two sections share one set of coefficients; states
    // is indexed [section][channel][0 for low, 1 for high].
    tq::dsp::Lr4 lp[kCrossoverMains], hp[kCrossoverMains];
    for (int ch = 0; ch < kCrossoverMains; ++ch) {
        lp[ch] = {{low, low}};
        hp[ch] = {{high, high}};
        for (int j = 0; j < 2; ++j) {
            lp[ch].sections[j].z1 = run.states.z1[j][ch][0];
            lp[ch].sections[j].z2 = run.states.z2[j][ch][0];
            hp[ch].sections[j].z1 = run.states.z1[j][ch][1];
            hp[ch].sections[j].z2 = run.states.z2[j][ch][1];
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        double sum = 0.0;
        for (int ch = 0; ch < kCrossoverMains; ++ch) {
            // The input is read once before the high result overwrites it, so both filters see the
            // same x.
            const double x = run.mains[ch][i];
            sum = sum + tq::dsp::run_lr4(lp[ch], x);
            // Only the high part is narrowed to float, and only on store; the low parts stay
            // double through the sum.
            run.mains[ch][i] = static_cast<float>(tq::dsp::run_lr4(hp[ch], x));
        }
        run.low_sum[i] = sum;
    }
    // The final memories go back into run.states so same_bits can compare the state each kernel
    // leaves behind.
    for (int ch = 0; ch < kCrossoverMains; ++ch) {
        for (int j = 0; j < 2; ++j) {
            run.states.z1[j][ch][0] = lp[ch].sections[j].z1;
            run.states.z2[j][ch][0] = lp[ch].sections[j].z2;
            run.states.z1[j][ch][1] = hp[ch].sections[j].z1;
            run.states.z2[j][ch][1] = hp[ch].sections[j].z2;
        }
    }
}

void run_kernel(tq::CrossoverKernel kernel, const Biquad& low, const Biquad& high, CrossoverRun& run) {
    float* mains[kCrossoverMains];
    for (int ch = 0; ch < kCrossoverMains; ++ch) mains[ch] = run.mains[ch].data();
    kernel(low, high, run.states, mains, run.low_sum.size(), run.low_sum.data());
}

// Zero bytes count as equal without calling memcmp, since data() of an empty vector may be null.
bool same_bytes(const void* a, const void* b, std::size_t bytes) { return bytes == 0 || std::memcmp(a, b, bytes) == 0; }

// The comparison is bitwise rather than numeric, so a NaN that passes through the same way
// matches, while -0.0 against 0.0 does not.
bool same_bits(const CrossoverRun& a, const CrossoverRun& b) {
    for (int ch = 0; ch < kCrossoverMains; ++ch) {
        if (!same_bytes(a.mains[ch].data(), b.mains[ch].data(), a.mains[ch].size() * sizeof(float))) return false;
    }
    return same_bytes(a.low_sum.data(), b.low_sum.data(), a.low_sum.size() * sizeof(double)) &&
           same_bytes(&a.states, &b.states, sizeof(CrossoverStates));
}

// Tones and noise on every channel, starting from memories that include
// values just above and below the flush threshold, a not-a-number on Ls in
// the long run, and lengths that are empty, odd and longer than a run.
TEST(CrossoverKernels, SseAndAvx2MatchTheScalarCascadeBitForBit) {
    std::vector<tq::CrossoverKernel> kernels = {tq::crossover_kernel_sse2};
    if (tq::platform::cpu_has_avx2()) {
        kernels.push_back(tq::crossover_kernel_avx2);
    } else {
        std::printf("AVX2 absent: only the SSE2 crossover kernel is checked\n");
    }
    // Only the first section of each design is taken; the cascade applies it twice per filter.
    const Biquad low = tq::dsp::design_lr4_lowpass(80.0, 48000.0).sections[0];
    const Biquad high = tq::dsp::design_lr4_highpass(80.0, 48000.0).sections[0];
    tq::testing::TestRandom random(23);
    for (std::size_t n : {0u, 1u, 7u, 300u}) {
        SCOPED_TRACE(n);
        CrossoverRun input;
        input.low_sum.assign(n, 0.0);
        for (int ch = 0; ch < kCrossoverMains; ++ch) {
            input.mains[ch].resize(n);
            for (std::size_t i = 0; i < n; ++i) {
                // Each channel gets its own frequency of 0.01 × (ch + 1) radians per sample; for
                // example channel 2 at i = 100 gives 0.5 × sin(3.0) ≈ 0.071 before the noise is
                // added.
                const double tone = 0.5 * std::sin(0.01 * static_cast<double>((ch + 1) * i));
                input.mains[ch][i] = static_cast<float>(tone + 0.2 * random.next_uniform());
            }
            for (int j = 0; j < 2; ++j) {
                for (int f = 0; f < 2; ++f) {
                    // The memory values are picked by (ch + j + f) mod 3 and mod 2. For ch 0, j 0,
                    // f 0 both z1 and z2 take the tiny values, while ch 1, j 0, f 0 takes two
                    // ordinary ones.
                    input.states.z1[j][ch][f] = (ch + j + f) % 3 == 0 ? 2e-290 * random.next_uniform() : 0.1 * random.next_uniform();
                    input.states.z2[j][ch][f] = (ch + j + f) % 2 == 0 ? -3e-291 : 0.1 * random.next_uniform();
                }
            }
        }
        // The NaN sits in channel 3, in the middle of the block, so samples on both sides of it
        // are compared.
        if (n == 300) input.mains[3][150] = std::numeric_limits<float>::quiet_NaN();

        // The reference and each kernel work on their own copy of input, so all of them start from
        // identical samples and memories.
        CrossoverRun expected = input;
        reference(low, high, expected);
        for (tq::CrossoverKernel kernel : kernels) {
            CrossoverRun got = input;
            run_kernel(kernel, low, high, got);
            // The label names the failing kernel, since the same loop runs both.
            EXPECT_TRUE(same_bits(got, expected)) << (kernel == tq::crossover_kernel_sse2 ? "sse2" : "avx2");
        }
    }
}

}  // namespace
