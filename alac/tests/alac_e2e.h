// Test helpers for running tq-alac end to end: integer test signals, WAVE
// fixtures for every depth and FFmpeg as the judge of the decoded samples.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "testing/judges.h"
#include "testing/process.h"
#include "testing/signals.h"
#include "testing/temp_dir.h"
#include "testing/wav_fixture.h"

namespace alac_test {

inline tq::testing::ProcessResult run_alac(const std::vector<std::string>& args,
                                           const tq::testing::ProcessOptions& options = {}) {
    std::vector<std::string> argv = {TQ_ALAC_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    return tq::testing::run_process(argv, options);
}

enum class SignalKind { tones, silence, noise, silence_then_noise };

inline const char* signal_name(SignalKind kind) {
    switch (kind) {
        case SignalKind::tones: return "tones";
        case SignalKind::silence: return "silence";
        case SignalKind::noise: return "noise";
        case SignalKind::silence_then_noise: return "silence_then_noise";
    }
    return "?";
}

// Interleaved samples in the signed range of `bits` valid bits.
//   tones: a different sine per channel at half scale plus a little noise;
//   noise: uniform over the whole range (incompressible);
//   silence_then_noise: 512 silent frames, then full-scale noise.
inline std::vector<std::int32_t> make_signal(SignalKind kind, int bits, int channels, std::size_t frames,
                                             std::uint64_t seed = 7) {
    std::vector<std::int32_t> out(frames * static_cast<std::size_t>(channels), 0);
    const std::int64_t lo = -(std::int64_t{1} << (bits - 1));
    const std::int64_t hi = (std::int64_t{1} << (bits - 1)) - 1;
    const auto full_scale = [&](tq::testing::TestRandom& rng) {
        const std::uint64_t span = static_cast<std::uint64_t>(hi - lo) + 1;
        return static_cast<std::int32_t>(lo + static_cast<std::int64_t>(rng.next_u64() % span));
    };
    tq::testing::TestRandom rng(seed);
    for (int c = 0; c < channels; ++c) {
        const auto tone = tq::testing::sine(220.0 * (c + 1) + 31.0 * c, 44100.0, frames, 0.5);
        for (std::size_t i = 0; i < frames; ++i) {
            std::int32_t& s = out[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)];
            switch (kind) {
                case SignalKind::tones: {
                    const double dither = 8.0 * rng.next_uniform() / static_cast<double>(hi);
                    s = tq::testing::quantize_sample(tone[i] + dither, bits);
                    break;
                }
                case SignalKind::silence: break;
                case SignalKind::noise: s = full_scale(rng); break;
                case SignalKind::silence_then_noise: s = i < 512 ? 0 : full_scale(rng); break;
            }
        }
    }
    return out;
}

// A WAVE file of `bits` valid bits in the container tq-alac reads for it
// (20 bits in 24); extensible with a speaker mask above two channels.
inline std::vector<std::uint8_t> make_input_wav(const std::vector<std::int32_t>& samples, int bits, int channels,
                                                std::uint32_t rate = 44100, int container = 0) {
    tq::testing::WavShape shape;
    shape.sample_rate = rate;
    shape.channels = static_cast<std::uint16_t>(channels);
    shape.bits_per_sample = static_cast<std::uint16_t>(container != 0 ? container : (bits == 20 ? 24 : bits));
    shape.valid_bits = static_cast<std::uint16_t>(bits);
    shape.extensible = channels > 2 || bits != shape.bits_per_sample;
    static const std::uint32_t masks[9] = {0, 0x4, 0x3, 0x7, 0x107, 0x37, 0x3F, 0x13F, 0xFF};
    shape.channel_mask = masks[channels];
    return tq::testing::make_wav(shape, samples);
}

// FFmpeg's raw output format for a depth, and the same samples as it prints
// them: 20-bit samples come out left-justified in 32 bits.
inline const char* ffmpeg_format(int bits) {
    return bits == 16 ? "s16le" : bits == 24 ? "s24le" : "s32le";
}

inline std::string expected_ffmpeg_bytes(const std::vector<std::int32_t>& samples, int bits) {
    std::string out;
    const int bytes = bits == 16 ? 2 : bits == 24 ? 3 : 4;
    const int shift = bits == 20 ? 12 : 0;
    out.reserve(samples.size() * static_cast<std::size_t>(bytes));
    for (std::int32_t s : samples) {
        const auto u = static_cast<std::uint32_t>(s) << shift;
        for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(u >> (8 * i)));
    }
    return out;
}

inline tq::testing::ProcessResult ffmpeg_raw(const std::string& path, int bits) {
    return tq::testing::run_process(
        {"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", ffmpeg_format(bits), "-"});
}

// Several files decoded in one ffmpeg run (an ffmpeg start costs far more than
// decoding a short file), file i in ffmpeg's raw format for bits[i]; each
// file's bytes go to (*decoded)[i]. The result's stderr holds the errors of
// every input.
inline tq::testing::ProcessResult ffmpeg_raw_all(const std::vector<std::string>& paths, const std::vector<int>& bits,
                                                 std::vector<std::string>* decoded) {
    tq::testing::TempDir dir;
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
    for (const std::string& path : paths) argv.insert(argv.end(), {"-i", path});
    for (std::size_t i = 0; i < paths.size(); ++i)
        argv.insert(argv.end(), {"-map", std::to_string(i) + ":a:0", "-f", ffmpeg_format(bits[i]),
                                 dir.file("decoded" + std::to_string(i) + ".raw")});
    auto r = tq::testing::run_process(argv);
    decoded->clear();
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const auto bytes = tq::testing::read_file_bytes(dir.file("decoded" + std::to_string(i) + ".raw"));
        decoded->emplace_back(bytes.begin(), bytes.end());
    }
    return r;
}

// The stream fields ffprobe reports for the first audio stream, by name.
inline std::map<std::string, std::string> ffprobe_stream(const std::string& path) {
    const auto r = tq::testing::run_process(
        {"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
         "stream=codec_name,sample_rate,channels,bits_per_raw_sample,duration_ts,nb_frames", "-of",
         "default=nw=1", path});
    std::map<std::string, std::string> fields;
    std::size_t at = 0;
    while (at < r.out.size()) {
        std::size_t end = r.out.find('\n', at);
        if (end == std::string::npos) end = r.out.size();
        const std::string line = r.out.substr(at, end - at);
        const std::size_t eq = line.find('=');
        if (eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
        at = end + 1;
    }
    return fields;
}

inline std::string read_text(const std::string& path) {
    const auto bytes = tq::testing::read_file_bytes(path);
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace alac_test
