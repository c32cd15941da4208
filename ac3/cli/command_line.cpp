/*
 * Turns the argument words into a CommandLine and validates it. parse_command_line takes the first
 * two words as input and output paths and reads the rest as options, left to right. Later options
 * override earlier values, except that the bass-mode flags throw on conflict. check_command_line
 * then applies the range and consistency checks that parsing leaves out. Its last check, done only
 * for runs that write, refuses a bad output path.
 */
#include "ac3/cli/command_line.h"

#include <cmath>
#include <stdexcept>

#include "ac3/bitstream/bitrate_table.h"
#include "ac3/bitstream/silent_frame.h"
#include "numeric/number_parse.h"
#include "platform/output_policy.h"

namespace tq::ac3 {

namespace {

// Both bass-mode flags throw this message if any bass mode is already set. A repeated
// --generate-lfe or --bass-management therefore throws too.
constexpr const char* kBassConflict = "choose only one of --generate-lfe or --bass-management";
constexpr const char* kThxConflict = "choose only one of --generate-lfe or --thx";

}  // namespace

CommandLine parse_command_line(const std::vector<std::string>& args) {
    CommandLine cmd;
    if (args.size() >= 1) cmd.input_path = args[0];
    if (args.size() >= 2) cmd.output_path = args[1];
    for (std::size_t i = 2; i < args.size(); ++i) {
        const std::string& word = args[i];
        // Computed before value() advances i, so it tests whether a word follows the option
        // itself.
        const bool has_value = i + 1 < args.size();
        // A value option with no word after it matches nothing.
        auto value = [&]() -> const std::string& { return args[++i]; };
        if (word == "--bitrate" && has_value) {
            cmd.encoder.bitrate_kbps = num::parse_stoul(value());
        } else if (word == "--dialnorm" && has_value) {
            cmd.encoder.dialnorm_db = num::parse_stoi(value());
        } else if (word == "--surround-mix-gain" && has_value) {
            cmd.preprocess.surround_mix_gain_db = num::parse_stod(value());
        } else if (word == "--no-peak-guard") {
            cmd.preprocess.peak_guard = 0;
        } else if (word == "--generate-lfe") {
            if (cmd.preprocess.bass_mode != kBassNone) throw std::runtime_error(kBassConflict);
            cmd.preprocess.bass_mode = kBassGenerateLfe;
        } else if (word == "--bass-management") {
            if (cmd.preprocess.bass_mode != kBassNone) throw std::runtime_error(kBassConflict);
            cmd.preprocess.bass_mode = kBassManagement;
        } else if (word == "--crossover" && has_value) {
            cmd.preprocess.crossover_hz = num::parse_stod(value());
            // Records that the crossover was explicit, since a default crossover_hz cannot be told
            // apart from a typed one.
            cmd.preprocess.crossover_given = 1;
        } else if (word == "--thx") {
            // --thx conflicts only with generated LFE; after --bass-management (or another --thx)
            // it is accepted.
            if (cmd.preprocess.bass_mode == kBassGenerateLfe) throw std::runtime_error(kThxConflict);
            cmd.preprocess.bass_mode = kBassManagement;
            cmd.preprocess.thx = 1;
        } else if (word == "--lfe-gain" && has_value) {
            cmd.preprocess.lfe_gain_db = num::parse_stod(value());
        } else if (word == "--force-generate-lfe") {
            cmd.preprocess.force_generate_lfe = 1;
        } else if (word == "--matrix-decode") {
            cmd.matrix_decode = true;
        } else if (word == "--rear-delay" && has_value) {
            cmd.rear_delay_ms = num::parse_stod(value());
            cmd.rear_delay_given = true;
        } else if (word == "--no-coupling") {
            cmd.encoder.coupling = 0;
        } else if (word == "--no-coupling-coordinate-reuse") {
            cmd.encoder.coupling_coordinate_reuse = 0;
        } else if (word == "--no-block-switching") {
            cmd.encoder.block_switching = 0;
        } else if (word == "--legacy-transient-detector") {
            cmd.encoder.hierarchical_transient_detector = 0;
        } else if (word == "--no-exponent-adaptation") {
            cmd.encoder.exponent_adaptation = 0;
        } else if (word == "--no-streaming") {
            cmd.no_streaming = true;
        } else if (word == "--quiet") {
            cmd.quiet = true;
        } else if (word == "--preflight") {
            cmd.preflight = true;
        } else if (word == "--spectral-analysis") {
            cmd.spectral_analysis = true;
        } else {
            throw std::runtime_error("Unknown option: " + word);
        }
    }
    return cmd;
}

void check_command_line(const CommandLine& cmd) {
    // Called only for its check; it throws for a rate outside the table, and its result is
    // discarded.
    lookup_bitrate(cmd.encoder.bitrate_kbps);
    // isfinite also rejects NaN, which would slip past the two comparisons alone.
    if (!std::isfinite(cmd.rear_delay_ms) || cmd.rear_delay_ms < 0.0 || cmd.rear_delay_ms > 40.0) {
        throw std::runtime_error("--rear-delay must be within 0..40 ms");
    }
    // Any explicit --rear-delay counts, even one equal to the 20 ms default.
    if (cmd.rear_delay_given && !cmd.matrix_decode) {
        throw std::runtime_error("--rear-delay is only valid with --matrix-decode");
    }
    // Checked here rather than only in the frame encoders, so that a bad
    // value is refused before any pass creates the output.
    check_dialnorm(cmd.encoder.dialnorm_db);
    // The fold multiplies by 10^(dB/20): NaN or an overflowing gain would
    // poison every surround sample.
    if (!std::isfinite(std::pow(10.0, cmd.preprocess.surround_mix_gain_db / 20.0))) {
        throw std::runtime_error("--surround-mix-gain must give a finite gain");
    }
    // NaN passes a plain "below or above" range test; refuse it with the
    // range messages of the bass stage.
    if (cmd.preprocess.bass_mode != kBassNone) {
        if (std::isnan(cmd.preprocess.crossover_hz)) throw std::runtime_error("crossover must be within 40..120 Hz");
        if (std::isnan(cmd.preprocess.lfe_gain_db)) throw std::runtime_error("lfe gain must be within -12..+6 dB");
    }
    // Preflight runs skip the path check because the command line marks them as runs that do not
    // write.
    if (!cmd.preflight) {
        const platform::OutputRules rules = {
            "Input and output must be different files", "Cannot create output: " + cmd.output_path + ": ", "", ""};
        const std::string refused = platform::output_refusal_text(cmd.input_path, cmd.output_path, rules);
        if (!refused.empty()) throw std::runtime_error(refused);
    }
}

}  // namespace tq::ac3
