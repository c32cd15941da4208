/*
 * Formats the text a stereo encoding run prints after its last frame. Two helpers build the input
 * description: one for a file stream with its sample format and container, one for in-memory
 * channels with a label. stereo_path_label classifies the run from the frame counters in
 * StereoRunStats. print_stereo_report writes the banner, input, output, path, bit rate, span24 and
 * padding lines in that fixed order, leaving out the lines whose condition fails.
 */
#include "dts/stereo/stereo_report.h"

#include <iomanip>

#include "dts/program_info.h"

namespace tq::dts {

std::string stereo_stream_input_text(std::uint32_t sample_rate, const char* format_name, std::uint64_t samples,
                                     const char* container) {
    return std::to_string(sample_rate) + " Hz, " + format_name + ", stereo, " + std::to_string(samples) +
           " samples (" + container + ")";
}

std::string stereo_memory_input_text(std::uint32_t sample_rate, std::uint64_t samples, const std::string& label) {
    return std::to_string(sample_rate) + " Hz, stereo, " + std::to_string(samples) + " samples (" + label + ")";
}

// An experimental mode takes precedence over the counters. With zero frames written, both equality
// tests are guarded off, so the result is "mixed", the same as for a run that used both encoders.
std::string stereo_path_label(const StereoRunStats& stats, const std::string* experimental_mode) {
    if (experimental_mode != nullptr) return "EXPERIMENTAL 24+8 rate-aware (" + *experimental_mode + ")";
    if (stats.frames_written > 0 && stats.span24_frames == stats.frames_written)
        return "PRODUCTION-CANDIDATE 24+8 rate-aware";
    if (stats.frames_written > 0 && stats.rate_optimized_frames == stats.frames_written) return "legacy ADPCM rate";
    return "mixed";
}

void print_stereo_report(std::ostream& out, const std::string& input_text, std::int32_t bit_rate,
                         std::uint32_t sample_rate, std::uint64_t padded_samples, const StereoRunStats& stats,
                         const std::string* experimental_mode) {
    out << kBanner << "\n";
    out << "Input: " << input_text << "\n";
    out << "Output: " << bit_rate << " bit/s nominal, ";
    // smallest_frame still holds its 65535 start value when nothing was written, so 0 is printed
    // in its place.
    if (stats.frames_written == 0) {
        out << 0;
    } else {
        out << stats.smallest_frame;
        // When every frame has the same size, a single number is printed instead of a range.
        if (stats.largest_frame != stats.smallest_frame) out << "-" << stats.largest_frame;
    }
    out << " bytes/frame, " << stats.frames_written << " DTS frames\n";
    out << "Path: " << stereo_path_label(stats, experimental_mode) << "\n";
    if (stats.frames_written > 0) {
        // Each frame codes 1024 samples per channel, so bits per frame times frames per second
        // gives the rate. For example, 1000 frames of 2731 bytes at 48000 Hz give 2731 × 8 × 48000
        // / 1024 = 1024125.00 bit/s.
        const double realized = static_cast<double>(stats.bytes_written) * 8.0 * static_cast<double>(sample_rate) /
                                (static_cast<double>(stats.frames_written) * 1024.0);
        // std::fixed and the precision of 2 remain set on `out` after this function returns.
        out << "Realized average bitrate: " << std::fixed << std::setprecision(2) << realized << " bit/s\n";
    }
    // Outside experimental mode, the counters are printed even though the span24 encoder leaves
    // them at 0.
    if (stats.span24_frames > 0 && experimental_mode == nullptr) {
        out << "Span24 frames: " << stats.span24_frames << ", predictions: " << stats.span24_predictions
            << ", reinvested bits: " << stats.span24_reinvested_bits << "\n";
    }
    // The padding count comes from the caller; a value of 0 leaves the line out.
    if (padded_samples != 0) out << "Final frame zero-padded by " << padded_samples << " samples/channel\n";
}

}  // namespace tq::dts
