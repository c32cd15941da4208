// Stereo inputs for the matrix surround tests: 16-bit 48 kHz WAVE files
// built from left and right signals, and the edits that damage them.
#pragma once

#include <cstdint>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "dts/encoder_options.h"
#include "dts/input/pcm_input.h"
#include "testing/signals.h"
#include "testing/wav_fixture.h"

namespace tq::dts::testing {

inline std::vector<std::uint8_t> stereo_wav(const std::vector<double>& left, const std::vector<double>& right,
                                            std::uint32_t rate = 48000,
                                            const std::vector<std::uint8_t>& chunks_after_data = {}) {
    tq::testing::WavShape shape;
    shape.sample_rate = rate;
    shape.chunks_after_data = chunks_after_data;
    return tq::testing::make_wav_from_doubles(shape, tq::testing::interleave({left, right}));
}

// A stereo programme that steers: a centred tone, then a surround tone
// (left = -right), then a mostly-left tone, each over a 50 Hz bass; peak
// about 1.5 x `amplitude` per side.
inline std::vector<std::uint8_t> steering_programme_wav(std::size_t frames, double amplitude,
                                                        std::uint32_t rate = 48000) {
    const auto tone = tq::testing::sine(330.0, rate, frames, amplitude);
    const auto bass = tq::testing::sine(50.0, rate, frames, amplitude * 0.5);
    std::vector<double> left(frames);
    std::vector<double> right(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const std::size_t part = 3 * i / frames;
        const double t = tone[i] + bass[i];
        left[i] = t;
        right[i] = part == 0 ? t : (part == 1 ? -t : 0.1 * t);
    }
    return stereo_wav(left, right, rate);
}

// Offset of the "data" chunk's header in a WAVE file made by make_wav.
inline std::size_t data_chunk_offset(const std::vector<std::uint8_t>& wav) {
    for (std::size_t at = 12; at + 8 <= wav.size(); ++at) {
        if (std::memcmp(wav.data() + at, "data", 4) == 0) return at;
    }
    throw std::runtime_error("fixture has no data chunk");
}

inline std::uint32_t data_chunk_size(const std::vector<std::uint8_t>& wav) {
    const std::size_t at = data_chunk_offset(wav) + 4;
    return static_cast<std::uint32_t>(wav[at] | (wav[at + 1] << 8) | (wav[at + 2] << 16)) |
           (static_cast<std::uint32_t>(wav[at + 3]) << 24);
}

inline void set_data_chunk_size(std::vector<std::uint8_t>& wav, std::uint32_t size) {
    const std::size_t at = data_chunk_offset(wav) + 4;
    for (int b = 0; b < 4; ++b) wav[at + b] = static_cast<std::uint8_t>(size >> (8 * b));
}

// The data chunk ends in `extra` bytes of a partial sample frame (the file
// must end with its data chunk).
inline std::vector<std::uint8_t> with_partial_sample_frame(std::vector<std::uint8_t> wav, std::uint32_t extra) {
    set_data_chunk_size(wav, data_chunk_size(wav) + extra);
    wav.insert(wav.end(), extra, 0x11);
    return wav;
}

// The data chunk claims `missing` bytes more than the file holds.
inline std::vector<std::uint8_t> truncated(std::vector<std::uint8_t> wav, std::uint32_t missing) {
    set_data_chunk_size(wav, data_chunk_size(wav) + missing);
    return wav;
}

// An input stream over the bytes and its probed descriptor, as main has them.
struct ProbedInput {
    explicit ProbedInput(const std::vector<std::uint8_t>& bytes, const EncoderOptions& options = {})
        : stream(std::string(bytes.begin(), bytes.end()), std::ios::in | std::ios::binary),
          info(probe_input(stream, raw_pcm_settings(options))) {}
    std::istringstream stream;
    PcmInputInfo info;
};

}  // namespace tq::dts::testing
