// tq-dts-wav as a user runs it, on a 10-minute 5.1 48 kHz DTS stream that
// tq-dts makes from generated music-like 24-bit input: decoding to 24-bit
// .wav and .flac (seconds of audio per CPU second, `flac -5` on the decoded
// WAVE as a yardstick), extraction to .dts and muxing to .mka (MB of input per
// CPU second), from the raw stream and from a 16-bit little-endian carrier.
// Each run is a child process; its own CPU time and peak RSS are reported
// beside the input's size, since the whole input is held in memory.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_program_run.h"
#include "bench/bench_support.h"
#include "bench/bench_wav_input.h"
#include "testing/process.h"
#include "testing/temp_dir.h"

namespace {

constexpr double kMiB = 1024.0 * 1024.0;

double file_mib(const std::string& path) { return static_cast<double>(tq::testing::file_size(path)) / kMiB; }

std::string memory_text(const tq::bench::ProgramRun& run, const std::string& input, const std::string& output) {
    char text[160];
    std::snprintf(text, sizeof text, "input %.1f MiB (%.1f MiB/CPU s); peak RSS %.2f x the input; output %.1f MiB",
                  file_mib(input), run.cpu_seconds > 0 ? file_mib(input) / run.cpu_seconds : 0.0,
                  run.peak_rss_mib / file_mib(input), file_mib(output));
    return text;
}

// The stream in a 16-bit stereo 44.1 kHz PCM WAVE, each byte pair swapped
// (as a DTS-CD rip carries it), written in blocks.
bool write_le16_carrier(const std::string& stream_path, const std::string& carrier_path) {
    std::ifstream in(stream_path, std::ios::binary);
    std::ofstream out(carrier_path, std::ios::binary);
    const std::uint64_t size = tq::testing::file_size(stream_path) & ~std::uint64_t{1};
    if (!in || !out || size + 36 > 0xFFFFFFFFull) return false;
    auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out.put(static_cast<char>(v >> (8 * i)));
    };
    auto u16 = [&](std::uint32_t v) {
        out.put(static_cast<char>(v));
        out.put(static_cast<char>(v >> 8));
    };
    out.write("RIFF", 4);
    u32(static_cast<std::uint32_t>(size + 36));
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(2);
    u32(44100);
    u32(44100 * 4);
    u16(4);
    u16(16);
    out.write("data", 4);
    u32(static_cast<std::uint32_t>(size));
    std::vector<char> block(1 << 20);
    for (std::uint64_t left = size; left > 0;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
        if (!in.read(block.data(), static_cast<std::streamsize>(n))) return false;
        for (std::size_t i = 0; i + 1 < n; i += 2) std::swap(block[i], block[i + 1]);
        out.write(block.data(), static_cast<std::streamsize>(n));
        left -= n;
    }
    return static_cast<bool>(out.flush());
}

}  // namespace

int main(int argc, char** argv) {
    if (tq::bench::print_variants_if_asked(argc, argv, {})) return 0;
    const std::string program = TQ_PROGRAM_EXE;
    const std::string encoder = TQ_DTS_EXE;
    const std::string flac = tq::testing::find_program("flac");
    const double seconds = 10 * tq::bench::kAudioSeconds;

    tq::testing::TempDir dir;
    const std::string pcm = dir.file("in.wav");
    const std::string stream = dir.file("in.dts");
    const std::string carrier = dir.file("carrier.wav");
    if (!tq::bench::write_generated_wav(pcm, {48000, 6, 24, seconds})) {
        std::printf("could not write the 5.1 input\n");
        return 1;
    }
    if (tq::bench::run_program_measured({encoder, pcm, stream, "--quiet"}).exit_code != 0 ||
        !write_le16_carrier(stream, carrier)) {
        std::printf("could not make the DTS input\n");
        return 1;
    }
    tq::testing::write_file_bytes(pcm, {});  // the PCM is not needed any more

    const std::string name = "dtswav_convert (5.1 48 kHz DTS, 10 min)";
    struct Job {
        const char* variant;
        std::string input;
        std::string output;
    };
    const Job jobs[] = {
        {".dts -> .wav", stream, dir.file("out.wav")},   {".dts -> .flac", stream, dir.file("out.flac")},
        {"LE16 carrier -> .flac", carrier, dir.file("out.flac")}, {".dts -> .dts", stream, dir.file("out.dts")},
        {".dts -> .mka", stream, dir.file("out.mka")},   {"LE16 carrier -> .dts", carrier, dir.file("out.dts")},
    };
    for (const Job& job : jobs) {
        const tq::bench::ProgramRun run =
            tq::bench::run_program_measured({program, job.input, job.output, "--overwrite", "--quiet"});
        if (run.exit_code != 0) {
            std::printf("%s [%s] failed with exit code %d\n", name.c_str(), job.variant, run.exit_code);
            continue;
        }
        tq::bench::print_result(name, job.variant, seconds, run.cpu_seconds, run.peak_rss_mib);
        tq::bench::print_detail(memory_text(run, job.input, job.output));
    }
    if (flac.empty()) {
        tq::bench::print_detail("flac is not installed: no yardstick");
        return 0;
    }
    const std::string wav = dir.file("out.wav");
    const std::string yardstick = dir.file("yardstick.flac");
    // The decoded WAVE is plain PCM without a channel mask: flac needs to be told to keep the order.
    const tq::bench::ProgramRun run =
        tq::bench::run_program_measured({flac, "-5", "-f", "-s", "--channel-map=none", "-o", yardstick, wav});
    if (run.exit_code != 0) {
        std::printf("%s [flac -5] failed with exit code %d\n", name.c_str(), run.exit_code);
        return 1;
    }
    tq::bench::print_result(name, "flac -5 on the decoded .wav", seconds, run.cpu_seconds, run.peak_rss_mib);
    tq::bench::print_detail(memory_text(run, wav, yardstick));
    return 0;
}
