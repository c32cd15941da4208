// Stereo test inputs for the end-to-end tests of the stereo path, and the
// measurements made on what a real decoder makes of our streams.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "dts/qmf/qmf_analysis_bank.h"
#include "numeric/det_math.h"
#include "testing/dts_core_reader.h"
#include "testing/judges.h"
#include "testing/process.h"
#include "testing/signals.h"
#include "testing/temp_dir.h"
#include "testing/wav_fixture.h"

namespace tq::dts::testing {

// The eight sample rate / bit rate pairs of the stereo path, with the -b
// value that selects the bit rate and the frame header's codes for both.
struct RatePair {
    std::uint32_t sample_rate;
    std::int32_t bit_rate;
    const char* option;   // the -b value
    std::uint32_t sfreq;  // SFREQ code
    std::uint32_t rate;   // RATE code
};

inline constexpr RatePair kPairs[] = {
    {44100, 768000, "768", 8, 15},     {44100, 1024000, "1024", 8, 17}, {44100, 1152000, "1152", 8, 18},
    {44100, 1411200, "1411.2", 8, 22}, {48000, 768000, "768", 13, 15},  {48000, 1024000, "1024", 13, 17},
    {48000, 1152000, "1152", 13, 18},  {48000, 1411200, "1411.2", 13, 22},
};

// Bytes of the first n frames of a constant-bitrate stream.
inline std::uint64_t stream_bytes(std::uint64_t n, const RatePair& p) {
    return n * static_cast<std::uint64_t>(p.bit_rate) * 1024 / (8ull * p.sample_rate);
}

// A stereo input as the encoder sees it: 24-bit samples, and the same samples
// as doubles (v x 2^-23, exactly what the PCM reader produces).
struct StereoInput {
    std::uint32_t sample_rate = 48000;
    std::vector<std::int32_t> interleaved;        // 24-bit values
    std::vector<std::vector<double>> channels;  // L, R

    std::vector<std::uint8_t> wav() const {
        tq::testing::WavShape shape;
        shape.sample_rate = sample_rate;
        shape.bits_per_sample = 24;
        return tq::testing::make_wav(shape, interleaved);
    }
};

inline StereoInput make_stereo_input(std::uint32_t rate, const std::vector<double>& left,
                                     const std::vector<double>& right) {
    StereoInput in;
    in.sample_rate = rate;
    in.channels.assign(2, {});
    for (std::size_t n = 0; n < left.size(); ++n) {
        for (std::size_t c = 0; c < 2; ++c) {
            const std::int32_t v = tq::testing::quantize_sample(c == 0 ? left[n] : right[n], 24);
            in.interleaved.push_back(v);
            in.channels[c].push_back(v * (1.0 / 8388608.0));
        }
    }
    return in;
}

// Two tones per channel: L 440 Hz and 3 kHz, R 1 kHz and 7 kHz, about -7 dBFS.
inline StereoInput two_tone_input(std::uint32_t rate, std::size_t frames) {
    std::vector<double> l(frames), r(frames);
    const double w = 2.0 * 3.14159265358979323846 / rate;
    for (std::size_t n = 0; n < frames; ++n) {
        const double t = static_cast<double>(n);
        l[n] = 0.35 * tq::dm::sin(440.0 * w * t) + 0.15 * tq::dm::sin(3000.0 * w * t + 0.4);
        r[n] = 0.30 * tq::dm::sin(1000.0 * w * t + 1.0) + 0.12 * tq::dm::sin(7000.0 * w * t);
    }
    return make_stereo_input(rate, l, r);
}

// Independent pink noise per channel, peak 0.5.
inline StereoInput pink_noise_input(std::uint32_t rate, std::size_t frames) {
    return make_stereo_input(rate, tq::testing::pink_noise(frames, 0.5, 11), tq::testing::pink_noise(frames, 0.5, 23));
}

// FFmpeg decodes every stream without a word on standard error (every frame
// parses to its DSYNC), all in one FFmpeg run. FFmpeg's probe recognises a raw
// DTS stream only from a run of at least five frames and by the look of the
// bytes it reads, so short streams (under 20 frames here) are named as DTS on
// the command line; longer ones go through the probe. Nothing is checked when
// FFmpeg is not installed.
inline void expect_clean_decodes(const std::vector<std::string>& paths) {
    if (!tq::testing::have_tool("ffmpeg") || paths.empty()) return;
    std::vector<tq::testing::DecodeInput> inputs;
    for (const std::string& path : paths) {
        inputs.push_back({path, {}});
        if (tq::testing::split_dts_core_stream(tq::testing::read_file_bytes(path)).size() < 20)
            inputs.back().input_flags = {"-f", "dts"};
    }
    std::vector<tq::testing::DecodedAudio> decoded;
    const auto r = tq::testing::ffmpeg_decode_all(inputs, &decoded);
    std::string names;
    for (const std::string& path : paths) names += path + " ";
    EXPECT_EQ(r.exit_code, 0) << names;
    EXPECT_EQ(r.err, "") << names;
}

inline void expect_clean_decode(const std::string& path) { expect_clean_decodes({path}); }

// Analysis and the decoder's synthesis together delay the signal this much.
inline constexpr std::size_t kCodecDelay = kQmfDelaySamples;

struct ChannelQuality {
    double snr_db = 0.0;
    double level_error_db = 0.0;  // decoded minus input RMS level over the compared span
};

// Per channel: the decoded signal, shifted back by the codec delay, against
// the input. The compared span leaves out `skip` samples at both ends.
inline std::vector<ChannelQuality> measure_quality(const StereoInput& in, const std::vector<double>& decoded,
                                                   std::size_t skip = 64) {
    const auto out = tq::testing::deinterleave(decoded, 2);
    std::vector<ChannelQuality> q;
    for (std::size_t c = 0; c < 2; ++c) {
        const auto& ref = in.channels[c];
        const std::size_t end = std::min(ref.size(), out[c].size() - kCodecDelay) - skip;
        std::vector<double> aligned(out[c].begin() + static_cast<std::ptrdiff_t>(kCodecDelay), out[c].end());
        q.push_back({tq::testing::snr_db(ref, out[c], kCodecDelay, skip),
                     tq::testing::rms_dbfs(aligned, skip, end) - tq::testing::rms_dbfs(ref, skip, end)});
    }
    return q;
}

}  // namespace tq::dts::testing
