// tq-dts's span24 ("24+8") quality frame: 60 seconds of generated stereo
// through the QMF banks and the constant-bitrate sizer, every frame encoded by
// encode_span24_quality_frame, once per search mode (the production-candidate
// settings and the seven forced modes). Counts the frame encoder alone; the
// QMF analysis is reported as a detail.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "dts/bitstream/cbr_frame_sizer.h"
#include "dts/qmf/qmf_analysis_bank.h"
#include "dts/span24/span24_quality_frame.h"
#include "testing/signals.h"

namespace {

// A setting named by TQ_BENCH_SPAN24 fills a Span24QualityConfig. A one-second test loop per
// channel is then replayed frame by frame through one QMF analysis bank per channel into a shared
// subband buffer. Each frame is encoded with the byte target the CBR sizer hands out next, and one
// Span24FrameState carries over between calls, so frames must go through in order. CPU time is
// split between analysis and encoding, and the output bytes are folded into a hash that shows
// whether a build writes the same stream.
struct Setting {
    const char* name;
    std::uint32_t rate, bit_rate;
    bool jump, single_scale;
    std::uint8_t family;
};

// The production settings at two rates (one scale, and two scales at
// 48 kHz / 1024 kbit/s), and the forced modes at 48 kHz / 1411.2 kbit/s, the
// largest frames.
constexpr Setting kSettings[] = {
    {"production", 48000, 1411200, true, true, 0},
    {"production-1024", 48000, 1024000, true, false, 0},
    {"absolute", 48000, 1411200, false, true, 0},
    {"absolute-tmode", 48000, 1411200, false, false, 0},
    {"absolute-jump", 48000, 1411200, true, true, 0},
    {"candidate", 48000, 1411200, false, true, 0},
    {"candidate-jump", 48000, 1411200, true, true, 0},
    {"log", 48000, 1411200, false, true, 1},
    {"mask", 48000, 1411200, false, true, 2},
};

}  // namespace

int main(int argc, char** argv) {
    if (tq::bench::print_variants_if_asked(
            argc, argv,
            {"TQ_BENCH_SPAN24=production", "TQ_BENCH_SPAN24=production-1024", "TQ_BENCH_SPAN24=absolute",
             "TQ_BENCH_SPAN24=absolute-tmode", "TQ_BENCH_SPAN24=absolute-jump", "TQ_BENCH_SPAN24=candidate",
             "TQ_BENCH_SPAN24=candidate-jump", "TQ_BENCH_SPAN24=log", "TQ_BENCH_SPAN24=mask"})) {
        return 0;
    }
    using namespace tq::dts;
    const char* chosen = std::getenv("TQ_BENCH_SPAN24");
    // With the variable unset, the production setting runs.
    const std::string wanted = chosen != nullptr ? chosen : "production";
    const Setting* setting = nullptr;
    // Names in kSettings are distinct, so at most one entry matches.
    for (const Setting& s : kSettings)
        if (wanted == s.name) setting = &s;
    if (setting == nullptr) {
        std::fprintf(stderr, "unknown TQ_BENCH_SPAN24 setting %s\n", wanted.c_str());
        return 1;
    }
    Span24QualityConfig config;
    // Both abits limits are the same for every setting; only jump, single_scale and
    // priority_family vary between settings.
    config.max_abits_8 = 26;
    config.max_abits_24 = 26;
    config.jump = setting->jump;
    config.single_scale = setting->single_scale;
    config.priority_family = setting->family;

    const std::size_t rate = setting->rate;
    const std::size_t total_samples = static_cast<std::size_t>(tq::bench::kAudioSeconds) * rate;
    // Rounds up so that a partial last frame is still encoded; its missing samples are zero-filled
    // in the copy loop below.
    const std::size_t frames = (total_samples + kQmfFrameSamples - 1) / kQmfFrameSamples;

    // A one-second loop per channel (tones, pink noise, clicks every 0.2 s),
    // so that the peak RSS shows the encoder, not the input.
    std::array<std::vector<double>, 2> loop;
    for (std::size_t ch = 0; ch < 2; ++ch) {
        std::vector<double> x = tq::testing::pink_noise(rate, 0.25, 3 + ch);
        const std::vector<double> tone = tq::testing::sine(ch == 0 ? 440.0 : 1250.0, static_cast<double>(rate), rate, 0.3);
        for (std::size_t n = 0; n < rate; ++n) {
            x[n] += tone[n];
            // At 48 kHz the period rate / 5 is 9600 samples, so each click is 64 samples
            // alternating +0.3 and -0.3, starting 4800 samples into each 0.2 s period.
            const std::size_t at = n % (rate / 5);
            if (at >= rate / 10 && at < rate / 10 + 64) x[n] += (at % 2 == 0 ? 0.3 : -0.3);
        }
        loop[ch] = std::move(x);
    }

    // Channel 0 fills the first kQmfFrameSamples of subbands and channel 1 the next, the layout
    // handed to the encoder as two channels.
    std::array<QmfAnalysisBank, 2> banks;
    CbrFrameSizer sizer(static_cast<std::int32_t>(rate), static_cast<std::int32_t>(setting->bit_rate), 1024);
    Span24FrameState state;
    std::vector<double> pcm(kQmfFrameSamples);
    std::vector<double> subbands(2 * kQmfFrameSamples);
    double qmf_cpu = 0.0, encode_cpu = 0.0;
    std::uint64_t checksum = 0;
    for (std::size_t f = 0; f < frames; ++f) {
        const double before_qmf = tq::bench::cpu_seconds();
        for (std::size_t ch = 0; ch < 2; ++ch) {
            for (std::size_t n = 0; n < kQmfFrameSamples; ++n) {
                const std::size_t at = f * kQmfFrameSamples + n;
                // at % rate replays the one-second loop; samples past total_samples are zeros.
                pcm[n] = at < total_samples ? loop[ch][at % rate] : 0.0;
            }
            banks[ch].analyze_channel_frame(
                pcm.data(), std::span<double, kQmfFrameSamples>(subbands.data() + ch * kQmfFrameSamples, kQmfFrameSamples));
        }
        const double before_encode = tq::bench::cpu_seconds();
        // Asked once per frame, in frame order, so the sequence of targets follows the stream.
        const std::uint16_t target = sizer.next_frame_bytes();
        const Span24QualityFrame r =
            encode_span24_quality_frame(subbands, 2, state, setting->rate, setting->bit_rate, target, config);
        encode_cpu += tq::bench::cpu_seconds() - before_encode;
        // The analysis time is whatever elapsed before the encode clock started for this frame.
        qmf_cpu += before_encode - before_qmf;
        // Each byte is folded in by multiplying by the 64-bit FNV prime and then xoring, so any
        // changed or reordered byte changes the hash.
        for (const std::uint8_t byte : r.frame_bytes) checksum = checksum * 1099511628211ull ^ byte;
    }

    char variant[96];
    std::snprintf(variant, sizeof variant, "%s, %zu Hz, %u bit/s", setting->name, rate, setting->bit_rate);
    tq::bench::print_result("dts_span24_quality_frame (2 ch)", variant, tq::bench::kAudioSeconds, encode_cpu);
    char detail[160];
    // Milliseconds per frame are encode_cpu * 1000 / frames. The QMF figure is audio seconds per
    // analysis CPU second, so 2.0 means twice real time.
    std::snprintf(detail, sizeof detail, "%.3f ms per frame; QMF analysis alone %.1fx real time; output hash %016llx",
                  encode_cpu * 1000.0 / static_cast<double>(frames), tq::bench::kAudioSeconds / qmf_cpu,
                  static_cast<unsigned long long>(checksum));
    tq::bench::print_detail(detail);
    return 0;
}
