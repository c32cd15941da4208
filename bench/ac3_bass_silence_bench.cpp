// tq-ac3's bass management over digital silence that follows sound: 2 s of
// loud noise then 120 s of exact zeros, against 122 s of noise, in 5.1 at
// 48 kHz, through the chain a streaming pass runs per 1536-frame block (the
// crossover step frame by frame, then the LFE's low-pass over the block),
// in bass-management mode and with generated LFE. Filter states that decayed
// into subnormal numbers in the silence made every later sample slow (the
// LFE low-pass took 3 times the CPU over the silence that it took over
// noise); states are now flushed to 0 once tiny, so the silence should cost
// no more than the noise. Counts the chain's work only, not the making of
// the input; each line's detail gives a hash of the output samples.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ac3/preprocess/bass_chain.h"
#include "bench/bench_support.h"
#include "testing/signals.h"

namespace {

constexpr std::size_t kChannels = 6;
constexpr std::size_t kBlock = 1536;
constexpr std::size_t kRate = 48000;
constexpr double kSeconds = 122.0;

}  // namespace

int main(int argc, char** argv) {
    if (tq::bench::print_variants_if_asked(argc, argv, {})) return 0;
    const auto frames = static_cast<std::size_t>(kSeconds * kRate);
    // One second of loud noise per channel, looped.
    std::vector<float> loop(kRate * kChannels);
    tq::testing::TestRandom random(2026);
    for (float& x : loop) x = static_cast<float>(0.5 * random.next_uniform());

    for (const std::int32_t mode : {tq::ac3::kBassManagement, tq::ac3::kBassGenerateLfe}) {
        for (const bool silence : {false, true}) {
            tq::ac3::PreprocessOptions options;
            options.bass_mode = mode;
            tq::ac3::BassChain chain(options, true);
            std::vector<float> block(kBlock * kChannels);
            std::uint64_t hash = 1469598103934665603ull;
            double cpu = 0.0;
            for (std::size_t start = 0; start < frames; start += kBlock) {
                const std::size_t count = frames - start < kBlock ? frames - start : kBlock;
                for (std::size_t i = 0; i < count; ++i) {
                    const bool quiet = silence && start + i >= 2 * kRate;
                    for (std::size_t c = 0; c < kChannels; ++c)
                        block[i * kChannels + c] = quiet ? 0.0f : loop[((start + i) % kRate) * kChannels + c];
                }
                const double before = tq::bench::cpu_seconds();
                for (std::size_t i = 0; i < count; ++i) chain.redirect_bass(block.data() + i * kChannels);
                chain.finish_lfe_run(block.data() + tq::ac3::kLfeChannel, count, kChannels);
                cpu += tq::bench::cpu_seconds() - before;
                for (std::size_t i = 0; i < count * kChannels; ++i) {
                    std::uint32_t bits = 0;
                    std::memcpy(&bits, block.data() + i, sizeof bits);
                    hash = (hash ^ bits) * 1099511628211ull;
                }
            }
            const std::string name = std::string("ac3_bass_silence (5.1, 48 kHz, ") +
                                     (mode == tq::ac3::kBassManagement ? "--bass-management" : "--generate-lfe") +
                                     (silence ? ", 2 s noise then 120 s silence)" : ", 122 s noise)");
            tq::bench::print_result(name, "", kSeconds, cpu);
            char detail[96];
            std::snprintf(detail, sizeof detail, "hash %016llx", static_cast<unsigned long long>(hash));
            tq::bench::print_detail(detail);
        }
    }
    return 0;
}
