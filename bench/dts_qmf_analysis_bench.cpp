// The 32-band QMF analysis of tq-dts: two banks (a 48 kHz stereo stream, as
// the stereo driver runs them) over 60 seconds of noise and tone, once per
// SIMD kernel. Counts the banks' construction (their matrix derivation) and
// every frame's analysis, not the making of the input.
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "dts/qmf/qmf_analysis_bank.h"
#include "dts/qmf/qmf_kernels.h"
#include "testing/signals.h"

int main(int argc, char** argv) {
    if (tq::bench::print_variants_if_asked(
            argc, argv, {"TQ_DTS_QMF_SIMD=scalar", "TQ_DTS_QMF_SIMD=sse2", "TQ_DTS_QMF_SIMD=avx2"})) {
        return 0;
    }
    using namespace tq::dts;
    constexpr std::size_t kRate = 48000;
    constexpr std::size_t kChannels = 2;
    const std::size_t total_samples = static_cast<std::size_t>(tq::bench::kAudioSeconds) * kRate;
    const std::size_t frames = (total_samples + kQmfFrameSamples - 1) / kQmfFrameSamples;

    // A one-second loop per channel, so that the peak RSS shows the banks,
    // not the input; frames are copied out of it before the clock runs.
    std::vector<std::vector<double>> loop;
    for (std::size_t ch = 0; ch < kChannels; ++ch) {
        std::vector<double> x = tq::testing::pink_noise(kRate, 0.5, 1 + ch);
        const std::vector<double> tone = tq::testing::sine(440.0 * static_cast<double>(ch + 1), kRate, kRate, 0.4);
        for (std::size_t n = 0; n < kRate; ++n) x[n] += tone[n];
        loop.push_back(std::move(x));
    }
    const auto fill_frame = [&](std::size_t ch, std::size_t frame, std::vector<double>& pcm) {
        for (std::size_t n = 0; n < kQmfFrameSamples; ++n) {
            const std::size_t at = frame * kQmfFrameSamples + n;
            pcm[n] = at < total_samples ? loop[ch][at % kRate] : 0.0;  // the last frame is zero-padded
        }
    };
    std::vector<double> pcm(kQmfFrameSamples);
    std::vector<double> subbands(kQmfFrameSamples);
    double checksum = 0.0;
    double analysis_cpu = 0.0;

    const double start = tq::bench::cpu_seconds();
    std::vector<QmfAnalysisBank> banks(kChannels);
    const double construction_cpu = tq::bench::cpu_seconds() - start;
    for (std::size_t f = 0; f < frames; ++f) {
        for (std::size_t ch = 0; ch < kChannels; ++ch) {
            fill_frame(ch, f, pcm);
            const double before = tq::bench::cpu_seconds();
            banks[ch].analyze_channel_frame(pcm.data(), std::span<double, kQmfFrameSamples>(subbands));
            analysis_cpu += tq::bench::cpu_seconds() - before;
            checksum += subbands[f % kQmfFrameSamples];
        }
    }
    const double total_cpu = construction_cpu + analysis_cpu;

    const std::string kernel = std::string("kernel=") + polyphase_kernel_name(select_polyphase_kernel());
    tq::bench::print_result("dts_qmf_analysis (2 ch, 48 kHz)", kernel, tq::bench::kAudioSeconds, total_cpu);
    char detail[160];
    std::snprintf(detail, sizeof detail, "bank construction %.1f ms per channel; analysis alone %.1fx real time (checksum %.6g)",
                  construction_cpu * 1000.0 / kChannels, tq::bench::kAudioSeconds / analysis_cpu, checksum);
    tq::bench::print_detail(detail);
    return 0;
}
