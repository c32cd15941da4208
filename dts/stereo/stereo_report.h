// The report a stereo encoding run prints after its last frame.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

namespace tq::dts {

// What the stereo drivers count while they write frames.
struct StereoRunStats {
    std::uint64_t frames_written = 0;
    std::uint64_t bytes_written = 0;
    std::uint16_t smallest_frame = 65535;  // bytes; keeps this start value when no frame was written
    std::uint16_t largest_frame = 0;
    std::uint64_t span24_frames = 0;
    std::uint64_t rate_optimized_frames = 0;
    std::uint64_t span24_predictions = 0;      // summed over span24 frames
    std::uint64_t span24_reinvested_bits = 0;  // summed over span24 frames
};

// The input line's words between "Input: " and the line end, as the stream
// driver shows them: "48000 Hz, s16le, stereo, 96000 samples (WAVE)".
std::string stereo_stream_input_text(std::uint32_t sample_rate, const char* format_name, std::uint64_t samples,
                                     const char* container);

// The same for in-memory channels: "44100 Hz, stereo, 4096 samples (FLAC)".
std::string stereo_memory_input_text(std::uint32_t sample_rate, std::uint64_t samples, const std::string& label);

// The path label: "EXPERIMENTAL 24+8 rate-aware (<mode>)" when
// `experimental_mode` is given; else "PRODUCTION-CANDIDATE 24+8 rate-aware"
// when every frame was a span24 frame, "legacy ADPCM rate" when every frame
// was rate-optimised, "mixed" otherwise (also when no frame was written).
std::string stereo_path_label(const StereoRunStats& stats, const std::string* experimental_mode);

// Prints, line by line: the banner; "Input: " + input_text; the Output line
// (the smallest frame size, "-" and the largest when they differ; "0" when no
// frame was written); the Path line; when frames were written the realised
// average bit rate (fixed notation with two decimals, left set on `out`);
// the Span24 line when span24 frames were written outside the experimental
// mode; the zero-padding line when `padded_samples` (the zeros coded after
// the last input sample) is not 0.
void print_stereo_report(std::ostream& out, const std::string& input_text, std::int32_t bit_rate,
                         std::uint32_t sample_rate, std::uint64_t padded_samples, const StereoRunStats& stats,
                         const std::string* experimental_mode);

}  // namespace tq::dts
