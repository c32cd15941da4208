#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "dts/qmf/qmf_analysis_bank.h"
#include "dts/qmf/qmf_kernels.h"
#include "dts/qmf/qmf_prototype.h"
#include "dts/qmf/qmf_reference_synthesis.h"
#include "numeric/det_math.h"
#include "platform/cpu_features.h"
#include "platform/executable_path.h"
#include "testing/process.h"
#include "testing/signals.h"

namespace {

using namespace tq::dts;

// One derivation shared by the tests; each test copies it to get a bank with
// an empty history.
const QmfAnalysisBank& derived_bank() {
    static const QmfAnalysisBank bank;
    return bank;
}

// The synthesis bank from the textbook cosine-modulated (pseudo-QMF) formula,
// written directly as 32 FIR filters of 512 taps:
//   f_j[n] = sqrt(2)/4 x p[n] x cos((2j+1) pi/64 (n - 255.5) + (-1)^j pi/4)
// with the lowpass prototype p[n] = c[n] x (-1)^floor(n/64): the table holds
// the prototype with every other 64-tap segment negated, the form a decoder's
// fast synthesis consumes. An impulse in band j at block b adds f_j to the
// output from sample 32 b on.
class TextbookSynthesis {
public:
    TextbookSynthesis() {
        const auto& c = qmf_prototype();
        for (std::size_t j = 0; j < kQmfBands; ++j) {
            const double phase = (j % 2 == 0 ? 1.0 : -1.0) * tq::dm::kPi / 4.0;
            for (std::size_t n = 0; n < kQmfPrototypeTaps; ++n) {
                const double p = ((n / 64) % 2 == 0) ? c[n] : -c[n];
                const double arg = static_cast<double>(2 * j + 1) * tq::dm::kPi / 64.0 * (static_cast<double>(n) - 255.5);
                filters_[j][n] = std::sqrt(2.0) / 4.0 * p * tq::dm::cos(arg + phase);
            }
        }
    }

    const std::array<double, kQmfPrototypeTaps>& filter(std::size_t band) const { return filters_[band]; }

    // Slot-major subband blocks in, (blocks + 15) x 32 samples out.
    std::vector<double> run(const std::vector<double>& subbands) const {
        const std::size_t blocks = subbands.size() / kQmfBands;
        std::vector<double> out((blocks + kQmfHistoryBlocks - 1) * kQmfBands, 0.0);
        for (std::size_t b = 0; b < blocks; ++b)
            for (std::size_t j = 0; j < kQmfBands; ++j) {
                const double x = subbands[b * kQmfBands + j];
                for (std::size_t n = 0; n < kQmfPrototypeTaps; ++n) out[b * kQmfBands + n] += x * filters_[j][n];
            }
        return out;
    }

private:
    std::array<std::array<double, kQmfPrototypeTaps>, kQmfBands> filters_{};
};

// Analyses a signal frame by frame (zero-padding the last), slot-major output.
std::vector<double> analyse(QmfAnalysisBank& bank, std::vector<double> pcm) {
    pcm.resize((pcm.size() + kQmfFrameSamples - 1) / kQmfFrameSamples * kQmfFrameSamples, 0.0);
    std::vector<double> subbands(pcm.size());
    for (std::size_t f = 0; f < pcm.size(); f += kQmfFrameSamples) {
        bank.analyze_channel_frame(pcm.data() + f, std::span<double, kQmfFrameSamples>(subbands.data() + f, kQmfFrameSamples));
    }
    return subbands;
}

std::vector<double> test_signal(std::size_t frames, std::uint64_t seed) {
    std::vector<double> x = tq::testing::white_noise(frames, 0.5, seed);
    const std::vector<double> tone = tq::testing::sine(997.0, 48000.0, frames, 0.45);
    for (std::size_t n = 0; n < frames; ++n) x[n] += tone[n];
    return x;
}

std::uint64_t fnv1a(const std::vector<double>& values) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (double v : values) {
        const std::uint64_t bits = std::bit_cast<std::uint64_t>(v);
        for (int i = 0; i < 8; ++i) {
            h ^= (bits >> (8 * i)) & 0xff;
            h *= 0x100000001b3ull;
        }
    }
    return h;
}

TEST(QmfAnalysisBank, GainAndBasisCheck) {
    const QmfAnalysisBank& bank = derived_bank();
    EXPECT_NEAR(bank.gain(), 1023.91252, 0.5e-5);  // 9 significant digits
    EXPECT_LT(bank.basis_validation_error(), 2e-8);
    EXPECT_GT(bank.basis_validation_error(), 0.0);  // the table has 8 digits: never exact
}

TEST(QmfReferenceSynthesis, IsTheTextbookCosineModulatedBank) {
    const TextbookSynthesis textbook;
    QmfReferenceSynthesis synthesis;
    EXPECT_LT(synthesis.inverse_error(), 1e-10);
    double worst = 0.0;
    for (std::size_t j = 0; j < kQmfBands; ++j) {
        synthesis.reset();
        QmfVector32 in{};
        in[j] = 1.0;
        for (std::size_t t = 0; t < kQmfHistoryBlocks + 1; ++t) {
            QmfVector32 out;
            synthesis.synthesize_block(in, out);
            in[j] = 0.0;
            for (std::size_t i = 0; i < kQmfBands; ++i) {
                const std::size_t n = t * kQmfBands + i;
                const double expected = n < kQmfPrototypeTaps ? textbook.filter(j)[n] : 0.0;
                worst = std::max(worst, std::fabs(out[i] - expected));
            }
        }
    }
    EXPECT_LT(worst, 1e-15);
}

TEST(QmfAnalysisBank, SilenceGivesZeros) {
    QmfAnalysisBank bank = derived_bank();
    const std::vector<double> silence(kQmfFrameSamples, 0.0);
    std::vector<double> out(kQmfFrameSamples, 1.0);
    for (int frame = 0; frame < 2; ++frame) {
        bank.analyze_channel_frame(silence.data(), std::span<double, kQmfFrameSamples>(out));
        for (std::size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], 0.0) << "frame " << frame << " sample " << i;
    }
}

// An impulse in the last block of a frame reaches that frame's last slot and
// the first 15 slots of the next frame: the history carries across frames.
TEST(QmfAnalysisBank, ImpulseSpansSixteenBlocksAcrossFrames) {
    QmfAnalysisBank bank = derived_bank();
    std::vector<double> pcm(3 * kQmfFrameSamples, 0.0);
    pcm[kQmfFrameSamples - 1] = -1.0;
    const std::vector<double> subbands = analyse(bank, pcm);
    for (std::size_t slot = 0; slot < 3 * kQmfFrameSlots; ++slot) {
        double energy = 0.0;
        for (std::size_t b = 0; b < kQmfBands; ++b) energy += subbands[slot * kQmfBands + b] * subbands[slot * kQmfBands + b];
        const bool reached = slot >= kQmfFrameSlots - 1 && slot < kQmfFrameSlots - 1 + kQmfHistoryBlocks;
        if (reached) {
            EXPECT_GT(energy, 0.0) << "slot " << slot;
        } else {
            EXPECT_EQ(energy, 0.0) << "slot " << slot;
        }
    }
}

TEST(QmfAnalysisBank, TextbookSynthesisReturnsScaledDelayedInput) {
    QmfAnalysisBank bank = derived_bank();
    const std::vector<double> x = test_signal(3000, 11);  // the last frame is zero-padded
    const std::vector<double> y = TextbookSynthesis().run(analyse(bank, x));
    ASSERT_GE(y.size(), 3 * kQmfFrameSamples);
    // Before the delay only the reconstruction error comes out.
    double worst = 0.0;
    for (std::size_t n = 0; n < 3 * kQmfFrameSamples; ++n) {
        const double input = (n >= kQmfDelaySamples && n - kQmfDelaySamples < x.size()) ? x[n - kQmfDelaySamples] : 0.0;
        worst = std::max(worst, std::fabs(y[n] - input * kQmfInputScale));
    }
    // The 8-digit table makes the bank perfect only to about 1e-7 of full
    // scale (6.3e-8 measured on this signal); a wrong delay, scale or matrix
    // is off by the order of the signal itself.
    EXPECT_LT(worst / kQmfInputScale, 2e-7);
}

// A 100 Hz square wave at full scale puts 1.43 x 2^23 into subband 0, more
// than a decoder holds. The frame analysis hands the coders exactly the
// bank's samples, clamped to -2^23 .. 2^23 - 1; the filter's state is the
// input, so later frames are untouched by the clamp.
TEST(QmfAnalysisBank, FrameSamplesKeepToTheCoreSubbandRange) {
    QmfAnalysisBank framed = derived_bank();
    QmfAnalysisBank blockwise = derived_bank();
    std::vector<double> pcm(3 * kQmfFrameSamples);
    for (std::size_t n = 0; n < pcm.size(); ++n) pcm[n] = (n * 100) % 48000 < 24000 ? 0.999 : -0.999;
    const std::vector<double> subbands = analyse(framed, pcm);
    std::size_t clamped = 0;
    for (std::size_t block = 0; block < pcm.size() / kQmfBands; ++block) {
        std::array<double, kQmfBands> in, out;
        for (std::size_t n = 0; n < kQmfBands; ++n) in[n] = pcm[block * kQmfBands + n] * kQmfInputScale;
        blockwise.analyze_block(in, out);
        for (std::size_t b = 0; b < kQmfBands; ++b) {
            const double expected = std::clamp(out[b], -8388608.0, 8388607.0);
            clamped += expected != out[b];
            ASSERT_EQ(subbands[block * kQmfBands + b], expected) << "block " << block << " band " << b;
        }
    }
    EXPECT_GT(clamped, 10u);
}

TEST(QmfAnalysisBank, NullInputIsRefused) {
    QmfAnalysisBank bank = derived_bank();
    std::vector<double> out(kQmfFrameSamples);
    try {
        bank.analyze_channel_frame(nullptr, std::span<double, kQmfFrameSamples>(out));
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "null PCM input");
    }
}

// The three kernels on the bank's own matrices and history blocks of a real signal.
TEST(QmfAnalysisBank, KernelsAgreeOnItsMatrices) {
    const QmfAnalysisBank& bank = derived_bank();
    std::vector<QmfKernel> kernels{polyphase_kernel_scalar, polyphase_kernel_sse2};
    if (tq::platform::cpu_has_avx2()) kernels.push_back(polyphase_kernel_avx2);
    const std::vector<double> x = test_signal(kQmfHistoryBlocks * kQmfBands, 5);
    for (std::size_t k = 0; k < kQmfHistoryBlocks; ++k) {
        QmfVector32 block;
        for (std::size_t n = 0; n < kQmfBands; ++n) block[n] = x[k * kQmfBands + n] * kQmfInputScale;
        QmfVector32 reference;
        polyphase_kernel_scalar(reference.data(), bank.analysis_matrix(k)[0].data(), block.data());
        for (QmfKernel kernel : kernels) {
            QmfVector32 out;
            kernel(out.data(), bank.analysis_matrix(k)[0].data(), block.data());
            for (std::size_t i = 0; i < kQmfBands; ++i)
                ASSERT_EQ(std::bit_cast<std::uint64_t>(out[i]), std::bit_cast<std::uint64_t>(reference[i]))
                    << polyphase_kernel_name(kernel) << " matrix " << k << " row " << i;
        }
    }
}

// The digest of a fresh bank's derivation and analysis of a fixed signal.
std::uint64_t analysis_digest() {
    QmfAnalysisBank bank = derived_bank();
    std::vector<double> values = analyse(bank, test_signal(3 * kQmfFrameSamples, 21));
    values.push_back(bank.gain());
    values.push_back(bank.basis_validation_error());
    return fnv1a(values);
}

// The child of the next test (disabled in ordinary runs): prints which kernel
// this process uses and the digest of its analysis.
TEST(QmfKernelSelection, DISABLED_PrintsAnalysisDigest) {
    std::printf("QMF-DIGEST kernel=%s digest=%016llx\n", polyphase_kernel_name(select_polyphase_kernel()),
                static_cast<unsigned long long>(analysis_digest()));
}

// The kernel is chosen once per process from TQ_DTS_QMF_SIMD, so each choice
// runs in its own process; all must give the same bits, also when glibc is
// told to use its code paths for processors without AVX2 and FMA.
TEST(QmfKernelSelection, SameOutputUnderEveryChoice) {
    const std::string self = tq::platform::executable_path();
    ASSERT_FALSE(self.empty());
    char expected_digest[32];
    std::snprintf(expected_digest, sizeof expected_digest, "%016llx", static_cast<unsigned long long>(analysis_digest()));
    const struct {
        const char* simd;  // nullptr: unset
        bool old_cpu_libm;
    } runs[] = {
        {nullptr, false}, {"scalar", false}, {"sse2", false}, {"avx2", false}, {"AVX2", false},
        {"bogus", false}, {nullptr, true},   {"scalar", true}, {"sse2", true},
    };
    for (const auto& run : runs) {
        tq::testing::ProcessOptions options;
        if (run.simd) options.env.emplace_back("TQ_DTS_QMF_SIMD", run.simd);
        else options.unset_env.push_back("TQ_DTS_QMF_SIMD");
        if (run.old_cpu_libm) options.env.emplace_back("GLIBC_TUNABLES", "glibc.cpu.hwcaps=-AVX2,-FMA");
        else options.unset_env.push_back("GLIBC_TUNABLES");
        const std::string label = std::string(run.simd ? run.simd : "(unset)") + (run.old_cpu_libm ? " -AVX2,-FMA" : "");
        const auto result = tq::testing::run_process({self, "--gtest_also_run_disabled_tests", "--gtest_filter=QmfKernelSelection.DISABLED_PrintsAnalysisDigest"}, options);
        ASSERT_EQ(result.exit_code, 0) << label << "\n" << result.out << result.err;
        const std::size_t at = result.out.find("QMF-DIGEST ");
        ASSERT_NE(at, std::string::npos) << label << "\n" << result.out;
        const std::string line = result.out.substr(at, result.out.find('\n', at) - at);
        const char* kernel = polyphase_kernel_name(
            choose_polyphase_kernel(run.simd, tq::platform::cpu_has_sse2(), tq::platform::cpu_has_avx2()));
        EXPECT_EQ(line, std::string("QMF-DIGEST kernel=") + kernel + " digest=" + expected_digest) << label;
    }
}

TEST(QmfKernelSelection, FixedForTheProcess) {
    const QmfKernel first = select_polyphase_kernel();
    const char* old = std::getenv("TQ_DTS_QMF_SIMD");
    const std::string saved = old ? old : "";
    setenv("TQ_DTS_QMF_SIMD", first == polyphase_kernel_scalar ? "avx2" : "scalar", 1);
    EXPECT_EQ(select_polyphase_kernel(), first);
    if (old) setenv("TQ_DTS_QMF_SIMD", saved.c_str(), 1);
    else unsetenv("TQ_DTS_QMF_SIMD");
}

}  // namespace
