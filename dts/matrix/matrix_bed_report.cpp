/*
 * Formats the matrix surround drivers' console reports. For the streamed bed it writes a header
 * before the passes and a summary after the last frame; for the in-memory bed it writes one
 * "Matrix:" line. Both kinds of "Matrix:" line end through the same helper, which adds the
 * steering maxima, the rear delay, the bass headroom gain in dB when it is not unity, and then the
 * newline. Every function leaves std::fixed and its last precision set on the stream.
 */
#include "dts/matrix/matrix_bed_report.h"

#include <iomanip>

#include "dts/bitrate_format.h"
#include "dts/program_info.h"
#include "numeric/det_math.h"
#include "suite/rights.h"

namespace tq::dts {

namespace {

// One Core frame's samples per channel, used to turn the frame count back into samples for the
// padding line.
constexpr std::uint64_t kFrameSamples = 1024;

// ", max C steer 0.87, max S steer 0.12, rear delay 20.0 ms", then
// ", bass headroom gain -2.87 dB" when the bed was scaled after bass
// management, and the line's end.
void print_steering_tail(std::ostream& out, double max_centre_steer, double max_surround_steer, double rear_delay_ms,
                         float headroom_gain) {
    // std::fixed and precision 2 stay set, so the surround steer reuses them; the delay then drops
    // to 1 decimal, so 0.8749 prints "0.87" and a 20 ms delay prints "20.0".
    out << ", max C steer " << std::fixed << std::setprecision(2) << max_centre_steer << ", max S steer "
        << max_surround_steer << ", rear delay " << std::setprecision(1) << rear_delay_ms << " ms";
    // An exact test against the 1.0f that marks an unscaled bed, so the dB clause appears only
    // when the bed was actually scaled.
    if (headroom_gain != 1.0f) {
        // Precision goes back to 2 here because the rear delay just set it to 1.
        out << ", bass headroom gain " << std::setprecision(2)
            << tq::dm::amplitude_to_db(static_cast<double>(headroom_gain)) << " dB";
    }
    out << "\n";
}

}  // namespace

void print_matrix_stream_header(std::ostream& out, std::uint32_t sample_rate, const std::string& source_label,
                                const EncoderOptions& options) {
    out << kBanner << "\n" << tq::kRightsLine << "\n\n";
    out << "Input:      " << sample_rate << " Hz, 2 ch (2.0, " << source_label << ")\n";
    out << "Mode:       Matrix surround decode -> 5.1 DTS Core\n";
    if (options.bass_management) {
        // Fixed with precision 0 rounds to whole numbers, so a crossover of 80.0 prints "80"; the
        // LFE gain prints the same way because the format carries over.
        out << "Bass:       LR4 bass management, crossover " << std::fixed << std::setprecision(0)
            << options.crossover_hz << " Hz" << (options.thx ? " (THX fixed)" : "") << ", LFE gain "
            << options.lfe_gain_db << " dB\n";
    }
    // The format set above stays on the stream, and the reports that follow rely on it.
    out << "DTS:        " << format_bitrate_kbps(options.bitrate) << " kbps Core\n";
}

void print_matrix_stream_summary(std::ostream& out, const MatrixStreamSummary& summary) {
    const MultichannelRunStats& stats = summary.stats;
    out << "Matrix:     streaming stereo -> L/C/R/S discrete bed; LFE "
        << (summary.bass_managed ? "bass-managed" : "silent");
    print_steering_tail(out, summary.max_centre_steer, summary.max_surround_steer, summary.rear_delay_ms,
                        summary.headroom_gain);
    out << "Processing: stateful streaming matrix preprocess -> " << summary.sample_rate << " Hz\n";
    out << "DTS:        " << format_bitrate_kbps(summary.bit_rate) << " kbps CBR Core, AMODE 9 + LFF2\n";
    out << "Streaming:  " << stats.frames << " DTS frame(s)\n";
    // Realized and band figures are printed only when a frame was written.
    if (stats.frames > 0) {
        out << "Realized:   " << std::fixed << std::setprecision(2)
            << stats.realized_bitrate(summary.sample_rate) / 1000.0 << " kbps average\n";
        out << "Bands:      active min/avg/max " << stats.active_band_min << "/" << stats.average_active_bands() << "/"
            << stats.active_band_max << "\n";
    }
    // Every partial frame is written zero-padded, so frames * 1024 is never below the appended
    // count; for example, 3 frames and 2500 appended samples give 3072 - 2500 = 572 padded samples
    // per channel.
    const std::uint64_t padded = stats.frames * kFrameSamples - summary.appended_samples;
    if (padded != 0) out << "Padding:    " << padded << " final sample(s)/channel\n";
}

void print_matrix_memory_line(std::ostream& out, bool bass_managed, double max_centre_steer, double max_surround_steer,
                              double rear_delay_ms, float headroom_gain) {
    // The wording differs from the streamed line ("from bass management" rather than
    // "bass-managed", and no "streaming").
    out << "Matrix:     stereo -> L/C/R/S discrete bed; LFE " << (bass_managed ? "from bass management" : "silent");
    print_steering_tail(out, max_centre_steer, max_surround_steer, rear_delay_ms, headroom_gain);
}

}  // namespace tq::dts
