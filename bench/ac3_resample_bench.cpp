// tq-ac3's conversion to 48 kHz alone: 60 seconds of 5.1 at each input rate
// other than 48 kHz through a streaming pass's route (the stages the passes
// build, fed in chunks of 4096 frames, then flushed), as every pass runs it.
// Counts the route's construction (its filter design), every frame and the
// flush, not the making of the input; each line's detail gives the output
// frames and a hash of the output samples, so a faster build can show it
// computes the same.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ac3/streaming/pass_route.h"
#include "bench/bench_support.h"
#include "testing/signals.h"

namespace {

constexpr std::uint32_t kChannels = 6;
constexpr std::size_t kChunk = 4096;

// Counts the frames and folds their bits into an FNV-1a hash.
struct HashSink {
    std::uint64_t frames = 0;
    std::uint64_t hash = 1469598103934665603ull;
    void push(const float* frame) { push_frames(frame, 1); }
    void push_frames(const float* samples, std::size_t count) {
        for (std::size_t i = 0; i < count * kChannels; ++i) {
            std::uint32_t bits = 0;
            std::memcpy(&bits, samples + i, sizeof bits);
            hash = (hash ^ bits) * 1099511628211ull;
        }
        frames += count;
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (tq::bench::print_variants_if_asked(argc, argv, {})) return 0;
    for (const std::uint32_t rate : {44100u, 88200u, 96000u, 176400u, 192000u}) {
        // One second of noise and a tone per channel, looped, interleaved.
        std::vector<float> loop(static_cast<std::size_t>(rate) * kChannels);
        for (std::uint32_t c = 0; c < kChannels; ++c) {
            const std::vector<double> noise = tq::testing::white_noise(rate, 0.2, 1 + c);
            const std::vector<double> tone = tq::testing::sine(440.0 * (c + 1), rate, rate, 0.4);
            for (std::size_t i = 0; i < rate; ++i) loop[i * kChannels + c] = static_cast<float>(noise[i] + tone[i]);
        }
        const std::size_t total = static_cast<std::size_t>(tq::bench::kAudioSeconds) * rate;
        std::vector<float> chunk(kChunk * kChannels);

        HashSink sink;
        double cpu = 0.0;
        double before = tq::bench::cpu_seconds();
        tq::ac3::PassRoute<HashSink> route(rate, kChannels, sink);
        cpu += tq::bench::cpu_seconds() - before;
        for (std::size_t start = 0; start < total; start += kChunk) {
            const std::size_t count = total - start < kChunk ? total - start : kChunk;
            for (std::size_t i = 0; i < count; ++i)
                std::memcpy(chunk.data() + i * kChannels, loop.data() + ((start + i) % rate) * kChannels,
                            kChannels * sizeof(float));
            before = tq::bench::cpu_seconds();
            route.deliver_frames(chunk.data(), count, kChannels);
            cpu += tq::bench::cpu_seconds() - before;
        }
        before = tq::bench::cpu_seconds();
        route.flush();
        cpu += tq::bench::cpu_seconds() - before;

        tq::bench::print_result("ac3_resample (5.1, " + std::to_string(rate) + " Hz -> 48 kHz, streaming)", "",
                                tq::bench::kAudioSeconds, cpu);
        char detail[160];
        std::snprintf(detail, sizeof detail, "%llu frames out, hash %016llx",
                      static_cast<unsigned long long>(sink.frames), static_cast<unsigned long long>(sink.hash));
        tq::bench::print_detail(detail);
    }
    return 0;
}
