// The command-line options of tq-dts: the option record, the scan of the
// option words and the cross-checks between them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "dts/input/channel_layout.h"
#include "dts/input/pcm_input.h"

namespace tq::dts {

// What the command line asks for besides an encode.
enum class HelpRequest { none, standard, developer };

// Filled by parse_options, read-only afterwards.
struct EncoderOptions {
    HelpRequest help = HelpRequest::none;  // set: print that help and end with exit code 0
    std::int32_t bitrate = 768000;       // bit/s: 768000, 1024000, 1152000 or 1411200
    bool raw = false;                    // input is headerless interleaved PCM
    std::int32_t raw_sample_rate = 0;    // Hz; 0 = not given
    std::int32_t raw_format = 1;         // PCM format code (pcm_format.h)
    ChannelLayout raw_layout{};          // all zero when not given
    bool raw_format_given = false;
    bool raw_layout_given = false;
    bool span24_experimental = false;    // force the span24 ("24+8") stereo frame
    std::uint8_t span24_family = 0;      // 0 absolute/candidate modes, 1 "log", 2 "mask"
    std::string span24_mode = "absolute";  // the mode as typed
    bool span24_tmode = false;           // TMODE search in the forced span24 frame
    bool production_candidate = false;   // stereo policy: span24 rate-aware frames where they qualify
    bool legacy = false;                 // stereo policy: the rate-optimised frame (the default anyway)
    bool matrix_decode = false;          // stereo input -> matrix-decoded 5.1 bed
    bool bass_management = false;        // LR4 bass management on the matrix bed
    bool thx = false;                    // THX preset: bass management at a fixed 80 Hz
    bool crossover_given = false;
    bool rear_delay_given = false;
    double rear_delay_ms = 20.0;         // matrix surround delay, 0..40 ms
    double crossover_hz = 80.0;          // bass-management crossover, 40..120 Hz
    double lfe_gain_db = 0.0;            // generated LFE gain, -12..+6 dB; 0 = not given
    bool dev_matrix_memory_reference = false;  // matrix path on the whole input in memory
    bool quiet = false;                  // suppress normal output
};

// Reads argv[3] .. argv[argc-1] (argv[1] and argv[2] are the input and output
// paths), then runs the cross-checks. Throws std::runtime_error with the
// user-facing message on the first problem, or the number conversion's own
// std::invalid_argument / std::out_of_range. "--help", "-h" and "--help-dev"
// end the scan at once and return with `help` set (no cross-checks run, later
// words are not read): the caller prints the help and exits with code 0.
EncoderOptions parse_options(int argc, const char* const* argv);

// The cross-checks that follow the scan, in their fixed order; the first
// failure throws. Sets `crossover_hz` to 80 under --thx.
void check_option_combinations(EncoderOptions& options);

// The --bitrate value: kbit/s below 10000 (768, 1024, 1152, 1411 or 1411.2,
// each within 0.0001), else bit/s rounded half away from zero. Returns bit/s.
std::int32_t parse_bitrate(const std::string& text);

// The headerless PCM the options describe (--raw: rate, format and layout as
// given, the layout's default channel order), or nothing for WAVE input.
std::optional<RawPcmSettings> raw_pcm_settings(const EncoderOptions& options);

}  // namespace tq::dts
