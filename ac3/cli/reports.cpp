/*
 * Formats the console report. The lines cover the banner, input, mode, bitrate, bass settings,
 * downmix, matrix steering and streaming totals. Layout codes 1..4 map to short and long names,
 * and any other code reads "unknown". Each line starts with a label padded to a shared
 * twelve-column width. Printers that need decimals switch to fixed notation and unset it
 * afterward.
 */
#include "ac3/cli/reports.h"

#include <cctype>
#include <ostream>

#include "numeric/det_math.h"
#include "suite/rights.h"

namespace tq::ac3 {

void print_banner(std::ostream& out) {
    out << "TQ-AC3 1.0.1.0 - Quillmoor AC-3 Audio Encoder\n" << kRightsLine << "\n\n";
}

// Layout code 3 is 5.1 and code 4 is 7.1; codes outside 1..4 give "unknown".
std::string layout_short_name(std::uint32_t layout) {
    switch (layout) {
        case 1: return "1.0";
        case 2: return "2.0";
        case 3: return "5.1";
        case 4: return "7.1";
        default: return "unknown";
    }
}

std::string layout_long_name(std::uint32_t layout) {
    switch (layout) {
        case 1: return "mono";
        case 2: return "stereo";
        case 3: return "5.1";
        case 4: return "7.1";
        default: return "unknown";
    }
}

std::string container_name(const std::string& path) {
    // Only the text after the last dot is the extension. No dot, or an unrecognised extension,
    // falls back to "WAVE", so "Song.FLAC" gives FLAC and "take.wav" gives WAVE.
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos) return "WAVE";
    std::string ext = path.substr(dot + 1);
    // The cast to unsigned char keeps tolower defined for bytes above 127.
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == "flac") return "FLAC";
    if (ext == "rf64") return "RF64";
    return "WAVE";
}

void print_input_line(std::ostream& out, std::uint32_t rate, std::uint32_t channels, std::uint32_t layout,
                      const std::string& path) {
    out << "Input:      " << rate << " Hz, " << channels << " ch (" << layout_short_name(layout) << ", "
        << container_name(path) << ")\n";
}

void print_mode_line(std::ostream& out, std::uint32_t layout) {
    // 7.1 input is encoded as 5.1, so only this layout names different layouts on the two sides.
    if (layout == 4) {
        out << "Mode:       7.1 PCM -> 5.1 AC-3\n";
        return;
    }
    const std::string name = layout_short_name(layout);
    out << "Mode:       " << name << " PCM -> " << name << " AC-3\n";
}

void print_matrix_mode_line(std::ostream& out) { out << "Mode:       Matrix surround decode -> 5.1 AC-3\n"; }

void print_ac3_line(std::ostream& out, const Ac3EncoderOptions& options) {
    out << "AC-3:       " << options.bitrate_kbps << " kbps CBR, dialnorm " << options.dialnorm_db << " dB\n";
}

void print_bass_line(std::ostream& out, const PreprocessOptions& options) {
    if (options.bass_mode == kBassNone) return;
    out << "Bass:       " << (options.bass_mode == kBassManagement ? "LR4 bass management" : "generated LFE")
        << ", crossover " << std::fixed;
    out.precision(0);
    // With THX the fixed 80 Hz is shown whatever crossover_hz holds. Fixed notation at precision 0
    // prints whole hertz, so 80.0 shows as "80".
    out << (options.thx ? 80.0 : options.crossover_hz) << " Hz";
    if (options.thx) out << " (THX fixed)";
    out << ", LFE gain " << options.lfe_gain_db << " dB\n";
    out.unsetf(std::ios::floatfield);
}

void print_bass_headroom(std::ostream& out, float gain) {
    // Unity gain prints nothing. Otherwise the text begins with a comma and has no newline, so it
    // extends the line already being printed.
    if (gain == 1.0f) return;
    const std::streamsize precision = out.precision(2);
    out << ", bass headroom gain " << std::fixed << tq::dm::amplitude_to_db(static_cast<double>(gain)) << " dB";
    out.unsetf(std::ios::floatfield);
    out.precision(precision);
}

void print_downmix_line(std::ostream& out, const char* what, double surround_mix_gain_db) {
    // The old precision is saved here and restored after the line.
    const std::streamsize precision = out.precision(4);
    out << "Downmix:    " << what << ", rear fold " << std::fixed << surround_mix_gain_db << " dB\n";
    out.unsetf(std::ios::floatfield);
    out.precision(precision);
}

void print_matrix_line(std::ostream& out, const MatrixSteeringStats& stats) {
    const std::streamsize precision = out.precision(2);
    out << "Matrix:     stereo -> L/C/R/S discrete bed; LFE silent" << std::fixed << ", max C steer "
        << stats.max_centre_steer << ", max S steer " << stats.max_surround_steer;
    out.precision(1);
    out << ", rear delay " << stats.rear_delay_ms << " ms\n";
    out.unsetf(std::ios::floatfield);
    out.precision(precision);
}

void print_streaming_matrix_line(std::ostream& out, const PreprocessOptions& options,
                                 const MatrixSteeringStats& stats) {
    const std::streamsize precision = out.precision(2);
    out << "Matrix:     streaming stereo -> L/C/R/S discrete bed; LFE "
        << (options.bass_mode != kBassNone ? "bass-managed" : "silent") << std::fixed << ", max C steer "
        << stats.max_centre_steer << ", max S steer " << stats.max_surround_steer << "\n";
    out.unsetf(std::ios::floatfield);
    out.precision(precision);
}

void print_streaming_report(std::ostream& out, std::uint64_t frames_written, std::uint64_t frames_delivered,
                            std::uint32_t peak_workspace_bytes, const Ac3EncoderOptions& options) {
    // Rounds up to whole KiB: 1024 bytes give 1 and 1025 give 2.
    const std::uint64_t kib = (static_cast<std::uint64_t>(peak_workspace_bytes) + 1023) / 1024;
    const std::uint64_t coded = frames_written * 1536;
    // Each frame codes 1536 samples per channel. For example, 3 frames and 4000 delivered samples
    // give 4608 - 4000 = 608 padding samples. The count is clamped to 0 if delivery ever exceeds
    // the coded total.
    const std::uint64_t padding = coded > frames_delivered ? coded - frames_delivered : 0;
    const std::streamsize precision = out.precision(2);
    out << "Streaming:  " << frames_written << " AC-3 frame(s), peak PCM workspace ~" << kib << " KiB\n";
    // The configured bitrate is printed as the average because every frame has the same size. The
    // cast to double lets fixed notation print it as, for example, "448.00".
    out << "Realized:   " << std::fixed << static_cast<double>(options.bitrate_kbps) << " kbps average\n";
    out.unsetf(std::ios::floatfield);
    out.precision(precision);
    out << "Padding:    " << padding << " final sample(s)/channel\n";
}

}  // namespace tq::ac3
