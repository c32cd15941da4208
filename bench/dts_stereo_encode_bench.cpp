// tq-dts's stereo paths as main runs them: encode_stereo_stream from a 24-bit
// stereo WAVE file on disk to a .dts file, with the default rate-optimised
// ADPCM frames, the --production-candidate policy (span24 frames) or a forced
// --experimental-span24 mode. The input (pink noise under two tones per
// channel, 48 kHz) is written to a temporary file before the clock runs; the
// encoder streams it block by block, so the peak RSS is what the encoder
// holds, whatever the input's length. A hash of the output bytes shows that a
// faster build still writes the same stream.
//
// Variants: TQ_BENCH_DTS_STEREO=<kbit/s>:<seconds>[:<policy>], the policy
// "production" or a span24 mode name, none for the default path: the default
// path at 768 and 1411.2 kbit/s on 60 seconds and at 768 kbit/s on 10 minutes
// (memory stays flat); the production policy at 768, 1024 (two-scale spans)
// and 1411.2 kbit/s; each forced mode at 1411.2 kbit/s, the largest frames.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "dts/encoder_options.h"
#include "dts/input/pcm_input.h"
#include "dts/stereo/stereo_drivers.h"
#include "testing/signals.h"
#include "testing/temp_dir.h"
#include "testing/wav_fixture.h"

namespace {

constexpr std::uint32_t kRate = 48000;

// Writes `seconds` of a one-second stereo loop as a 24-bit WAVE file, a second
// at a time.
void write_input(const std::string& path, std::size_t seconds) {
    std::vector<std::vector<double>> loop;
    for (std::size_t ch = 0; ch < 2; ++ch) {
        std::vector<double> x = tq::testing::pink_noise(kRate, 0.3, 7 + ch);
        const auto low = tq::testing::sine(220.0 * static_cast<double>(ch + 1), kRate, kRate, 0.3);
        const auto high = tq::testing::sine(2500.0 + 700.0 * static_cast<double>(ch), kRate, kRate, 0.1);
        for (std::size_t n = 0; n < kRate; ++n) x[n] += low[n] + high[n];
        loop.push_back(std::move(x));
    }
    std::vector<std::int32_t> samples;
    for (std::size_t n = 0; n < kRate; ++n)
        for (std::size_t ch = 0; ch < 2; ++ch) samples.push_back(tq::testing::quantize_sample(loop[ch][n], 24));
    const std::vector<std::uint8_t> second = tq::testing::pcm_bytes(samples, 24);

    const std::uint32_t data_bytes = static_cast<std::uint32_t>(second.size() * seconds);
    std::vector<std::uint8_t> header;
    const auto put = [&](const char* id) { header.insert(header.end(), id, id + 4); };
    put("RIFF");
    tq::testing::put_u32le(header, 36 + data_bytes);
    put("WAVE");
    put("fmt ");
    tq::testing::put_u32le(header, 16);
    tq::testing::put_u16le(header, 1);
    tq::testing::put_u16le(header, 2);
    tq::testing::put_u32le(header, kRate);
    tq::testing::put_u32le(header, kRate * 6);
    tq::testing::put_u16le(header, 6);
    tq::testing::put_u16le(header, 24);
    put("data");
    tq::testing::put_u32le(header, data_bytes);

    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
    for (std::size_t s = 0; s < seconds; ++s)
        out.write(reinterpret_cast<const char*>(second.data()), static_cast<std::streamsize>(second.size()));
    if (!out.flush()) {
        std::fprintf(stderr, "cannot write the benchmark input %s\n", path.c_str());
        std::exit(1);
    }
}

// FNV-1a over the file's bytes.
std::uint64_t file_hash(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::uint64_t hash = 0xcbf29ce484222325ull;
    char buffer[65536];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        for (std::streamsize i = 0; i < in.gcount(); ++i) {
            hash ^= static_cast<unsigned char>(buffer[i]);
            hash *= 0x100000001b3ull;
        }
    }
    return hash;
}

}  // namespace

int main(int argc, char** argv) {
    if (tq::bench::print_variants_if_asked(argc, argv,
                                           {"TQ_BENCH_DTS_STEREO=768:60", "TQ_BENCH_DTS_STEREO=1411.2:60",
                                            "TQ_BENCH_DTS_STEREO=768:600",
                                            "TQ_BENCH_DTS_STEREO=768:60:production",
                                            "TQ_BENCH_DTS_STEREO=1024:60:production",
                                            "TQ_BENCH_DTS_STEREO=1411.2:60:production",
                                            "TQ_BENCH_DTS_STEREO=1411.2:60:absolute",
                                            "TQ_BENCH_DTS_STEREO=1411.2:60:absolute-tmode",
                                            "TQ_BENCH_DTS_STEREO=1411.2:60:absolute-jump",
                                            "TQ_BENCH_DTS_STEREO=1411.2:60:candidate",
                                            "TQ_BENCH_DTS_STEREO=1411.2:60:candidate-jump",
                                            "TQ_BENCH_DTS_STEREO=1411.2:60:log",
                                            "TQ_BENCH_DTS_STEREO=1411.2:60:mask"})) {
        return 0;
    }
    const char* setting = std::getenv("TQ_BENCH_DTS_STEREO");
    const std::string variant = setting != nullptr ? setting : "768:60";
    const std::size_t first_colon = variant.find(':');
    const std::size_t second_colon = variant.find(':', first_colon + 1);
    const std::string rate_text = variant.substr(0, first_colon);
    const std::size_t seconds =
        static_cast<std::size_t>(std::atoi(variant.substr(first_colon + 1, second_colon - first_colon - 1).c_str()));
    const std::string policy = second_colon == std::string::npos ? "" : variant.substr(second_colon + 1);

    tq::testing::TempDir dir;
    const std::string input_path = dir.file("in.wav");
    write_input(input_path, seconds);

    tq::dts::EncoderOptions options;
    options.bitrate = tq::dts::parse_bitrate(rate_text);
    std::string path_name = "default path";
    if (policy == "production") {
        options.production_candidate = true;
        path_name = "--production-candidate";
    } else if (!policy.empty()) {
        // The mode words as the option scan reads them.
        const char* words[] = {"tq-dts", "in.wav", "out.dts", "--experimental-span24", policy.c_str()};
        options = tq::dts::parse_options(5, words);
        options.bitrate = tq::dts::parse_bitrate(rate_text);
        path_name = "--experimental-span24 " + policy;
    }
    std::ifstream input(input_path, std::ios::binary);
    const tq::dts::PcmInputInfo info = tq::dts::probe_input(input, tq::dts::raw_pcm_settings(options));
    const std::string output_path = dir.file("out.dts");
    std::ofstream output(output_path, std::ios::binary);

    std::cout.setstate(std::ios::failbit);  // the driver's report, as under --quiet
    const double start = tq::bench::cpu_seconds();
    tq::dts::encode_stereo_stream(input, output, info, options);
    output.flush();
    const double cpu = tq::bench::cpu_seconds() - start;
    std::cout.clear();
    const bool written = static_cast<bool>(output);
    output.close();

    tq::bench::print_result("dts_stereo_encode (48 kHz, " + path_name + ")", rate_text + " kbit/s",
                            static_cast<double>(seconds), cpu);
    char detail[200];
    std::snprintf(detail, sizeof detail, "%zu s of input; %.3f ms per 1024-sample frame; output hash %016llx",
                  seconds, cpu * 1000.0 / ((static_cast<double>(seconds) * kRate + 1023.0) / 1024.0),
                  static_cast<unsigned long long>(file_hash(output_path)));
    tq::bench::print_detail(detail);
    return written ? 0 : 1;
}
