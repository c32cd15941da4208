/*
 * Formats the Input line texts and prints the end-of-run summary. The summary is built only from
 * its arguments and the run statistics, and nothing is kept between calls.
 */
#include "dts/multichannel/multichannel_report.h"

#include <iomanip>

#include "dts/program_info.h"

namespace tq::dts {

std::string multichannel_stream_input_text(std::uint32_t sample_rate, const char* format_name,
                                           const ChannelLayout& layout, std::uint64_t samples,
                                           const char* container) {
    return std::to_string(sample_rate) + " Hz, " + format_name + ", " + std::string(layout.name) + ", " +
           std::to_string(samples) + " samples/channel (" + container + ")";
}

std::string multichannel_memory_input_text(std::uint32_t sample_rate, const ChannelLayout& layout,
                                           std::uint64_t samples, const std::string& label) {
    return std::to_string(sample_rate) + " Hz, " + std::string(layout.name) + ", " + std::to_string(samples) +
           " samples/channel (" + label + ")";
}

void print_multichannel_report(std::ostream& out, const std::string& input_text, std::int32_t bit_rate,
                               std::uint32_t sample_rate, const ChannelLayout& layout,
                               const MultichannelRunStats& stats, std::uint32_t padded_samples) {
    out << kBanner << "\n";
    out << "Input: " << input_text << "\n";
    out << "Output: " << bit_rate << " bit/s nominal, ";
    // With no frames, smallest_frame still holds its start value of 65535, so a literal 0 is
    // printed instead.
    if (stats.frames == 0) {
        out << 0;
    } else {
        out << stats.smallest_frame;
        // For example, frames of 2012 and 2013 bytes print "2012-2013", while a run of 2048-byte
        // frames prints just "2048".
        if (stats.largest_frame != stats.smallest_frame) out << "-" << stats.largest_frame;
    }
    out << " bytes/frame, " << stats.frames << " DTS frames\n";
    out << "Path: adaptive multichannel Core (AMODE " << static_cast<unsigned>(layout.amode)
        << (layout.has_lfe ? " + LFF2" : "") << ")\n";
    // Skipped on an empty run, where active_band_min would still be the uint32 maximum.
    if (stats.frames > 0) {
        // These stream flags are not restored, so later floating-point output on `out` is also
        // fixed with two decimals.
        out << std::fixed << std::setprecision(2);
        out << "Realized average bitrate: " << stats.realized_bitrate(sample_rate) << " bit/s\n";
        out << "Active band-groups min/avg/max: " << stats.active_band_min << "/" << stats.average_active_bands()
            << "/" << stats.active_band_max << "\n";
    }
    // The count comes from the caller; the report neither checks nor derives it.
    if (padded_samples != 0) out << "Final frame zero-padded by " << padded_samples << " samples/channel\n";
}

}  // namespace tq::dts
