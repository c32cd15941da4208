/*
 * Turns the option words that follow the two paths into an EncoderOptions record, then rejects
 * invalid combinations. parse_options walks the words once: each value option takes its argument
 * from the next word, and bitrate, span24 mode, PCM format and layout are handed to their own
 * parsers. Every error goes through fail as a std::runtime_error. check_option_combinations runs
 * only after the whole scan, so it sees the final values whatever order the words came in.
 * raw_pcm_settings later reads the checked record.
 */
#include "dts/encoder_options.h"

#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "dts/input/pcm_format.h"
#include "numeric/number_parse.h"

namespace tq::dts {

namespace {

[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

bool within(double value, double target, double tolerance) { return std::fabs(value - target) <= tolerance; }

struct Span24Mode {
    std::string_view name;
    std::uint8_t family;
    bool tmode;
};

// Five names share family 0; of those, only absolute-tmode also sets span24_tmode. "log" and
// "mask" select families 1 and 2.
constexpr Span24Mode kSpan24Modes[] = {
    {"absolute", 0, false},       {"absolute-tmode", 0, true}, {"absolute-jump", 0, false},
    {"candidate", 0, false},      {"candidate-jump", 0, false}, {"log", 1, false},
    {"mask", 2, false},
};

// When given more than once, the last matching mode decides span24_mode and span24_family. Any
// match sets span24_experimental.
void apply_span24_mode(const std::string& mode, EncoderOptions& options) {
    for (const auto& entry : kSpan24Modes) {
        if (mode == entry.name) {
            options.span24_experimental = true;
            options.span24_mode = mode;
            options.span24_family = entry.family;
            if (entry.tmode) options.span24_tmode = true;  // no mode clears it
            return;
        }
    }
    fail("unsupported experimental span24 mode");
}

}  // namespace

// The whole text must be consumed, so a number with text left over fails, as do non-finite and
// non-positive values. Values below 10000 are kbit/s, so "1411.2" gives 1411200. Larger values are
// bit/s: "1411199.6" rounds to 1411200 and passes, while "1000" matches nothing and fails.
std::int32_t parse_bitrate(const std::string& text) {
    std::size_t consumed = 0;
    const double value = tq::num::parse_stod(text, &consumed);
    if (consumed != text.size() || !std::isfinite(value) || value <= 0.0) fail("invalid --bitrate value");
    constexpr double kTolerance = 0.0001;
    if (value < 10000.0) {
        if (within(value, 768.0, kTolerance)) return 768000;
        if (within(value, 1024.0, kTolerance)) return 1024000;
        if (within(value, 1152.0, kTolerance)) return 1152000;
        if (within(value, 1411.0, kTolerance) || within(value, 1411.2, kTolerance)) return 1411200;
    } else {
        const double bps = std::round(value);  // halves away from zero
        for (std::int32_t rate : {768000, 1024000, 1152000, 1411200}) {
            if (bps == static_cast<double>(rate)) return rate;
        }
    }
    fail("unsupported bitrate; use 768, 1024, 1152 or 1411");
}

// The order of the checks decides which message appears when several apply. --thx already set
// bass_management during the scan, so --crossover passes with --thx alone, but --thx still needs
// --matrix-decode. A non-zero lfe_gain_db counts as given, so "--lfe-gain 0" needs nothing else.
void check_option_combinations(EncoderOptions& o) {
    if (o.span24_experimental && o.production_candidate)
        fail("--experimental-span24 and --production-candidate are mutually exclusive");
    if (o.legacy && o.production_candidate) fail("--legacy and --production-candidate are mutually exclusive");
    if (o.legacy && o.span24_experimental) fail("--legacy and --experimental-span24 are mutually exclusive");
    if (o.bass_management && !o.matrix_decode) fail("--bass-management requires --matrix-decode");
    if (o.crossover_given && !o.bass_management) fail("--crossover requires --bass-management or --thx");
    if (o.lfe_gain_db != 0.0 && !o.bass_management) fail("--lfe-gain requires --bass-management");
    // Written so that a not-a-number value fails the range too.
    if (!(o.crossover_hz >= 40.0 && o.crossover_hz <= 120.0)) fail("crossover must be within 40..120 Hz");
    if (!(o.lfe_gain_db >= -12.0 && o.lfe_gain_db <= 6.0)) fail("LFE gain must be within -12..+6 dB");
    if (!(o.rear_delay_ms >= 0.0 && o.rear_delay_ms <= 40.0)) fail("--rear-delay must be within 0..40 ms");
    if (o.rear_delay_given && !o.matrix_decode) fail("--rear-delay is only valid with --matrix-decode");
    if (o.thx) {
        // An explicit crossover within 1e-9 of 80 is accepted; any other explicit value fails
        // rather than being overwritten.
        if (o.crossover_given && std::fabs(o.crossover_hz - 80.0) > 1e-9)
            fail("THX mode fixes crossover at 80 Hz; remove the crossover override");
        o.crossover_hz = 80.0;
    }
    if (o.matrix_decode && (o.legacy || o.production_candidate || o.span24_experimental))
        fail("--matrix-decode cannot be combined with stereo encoder policy options");
    if (o.raw) {
        // raw_sample_rate 0 means not given, so "--sample-rate 0" is reported as a missing option,
        // not as a bad rate.
        if (!(o.raw_format_given && o.raw_sample_rate != 0 && o.raw_layout_given))
            fail("--raw requires --pcm-format, --sample-rate and --layout");
        if (o.raw_sample_rate != 44100 && o.raw_sample_rate != 48000) fail("--sample-rate must be 44100 or 48000");
    } else if (o.raw_format_given || o.raw_sample_rate != 0 || o.raw_layout_given) {
        fail("--pcm-format, --sample-rate and --layout require --raw");
    }
}

EncoderOptions parse_options(int argc, const char* const* argv) {
    EncoderOptions o;
    // argv[1] and argv[2] are the paths, so the scan starts at 3. A repeated value option keeps
    // its last value.
    for (int i = 3; i < argc; ++i) {
        const std::string word = argv[i];
        // The next word, whatever it looks like, is the value of a value option.
        auto value = [&](const char* missing) -> std::string {
            // The lambda moves i past the value so that word is not scanned as an option. With
            // "--crossover --thx", for example, "--thx" goes to the number parser and is not taken
            // as the THX option.
            if (i + 1 >= argc) fail(missing);
            return argv[++i];
        };
        if (word == "--bitrate" || word == "-b") {
            o.bitrate = parse_bitrate(value("--bitrate requires a value"));
        } else if (word == "--raw") {
            o.raw = true;
        } else if (word == "--pcm-format") {
            const std::string text = value("--pcm-format requires a value");
            std::uint32_t code = 0;
            if (!parse_pcm_format(text, code)) fail("--pcm-format must be s16le, s24le, s32le or f32le");
            o.raw_format = static_cast<std::int32_t>(code);
            o.raw_format_given = true;
        } else if (word == "--sample-rate") {
            o.raw_sample_rate = tq::num::parse_stoi(value("--sample-rate requires a value"));
        } else if (word == "--layout") {
            const std::string text = value("--layout requires a value");
            if (!parse_layout_name(text, o.raw_layout)) fail("unsupported layout");
            o.raw_layout_given = true;
        } else if (word == "--experimental-span24") {
            apply_span24_mode(value("--experimental-span24 requires absolute, absolute-tmode, absolute-jump, "
                                    "candidate, candidate-jump, log or mask"),
                              o);
        } else if (word == "--production-candidate") {
            o.production_candidate = true;
        } else if (word == "--matrix-decode") {
            o.matrix_decode = true;
        } else if (word == "--bass-management") {
            o.bass_management = true;
        } else if (word == "--crossover") {
            o.crossover_hz = tq::num::parse_stod(value("--crossover requires a value"));
            o.crossover_given = true;
        } else if (word == "--thx") {
            o.bass_management = true;
            o.thx = true;
        } else if (word == "--rear-delay") {
            o.rear_delay_ms = tq::num::parse_stod(value("--rear-delay requires a value"));
            o.rear_delay_given = true;
        } else if (word == "--lfe-gain") {
            o.lfe_gain_db = tq::num::parse_stod(value("--lfe-gain requires a value"));
        } else if (word == "--dev-matrix-memory-reference") {
            o.dev_matrix_memory_reference = true;
        } else if (word == "--legacy") {
            o.legacy = true;
        } else if (word == "--help" || word == "-h") {
            // Help returns at once, before the cross-checks, so a help request succeeds even next
            // to conflicting options.
            o.help = HelpRequest::standard;
            return o;
        } else if (word == "--quiet" || word == "-q") {
            o.quiet = true;
        } else if (word == "--help-dev") {
            o.help = HelpRequest::developer;
            return o;
        } else {
            fail("unknown option: " + word);
        }
    }
    check_option_combinations(o);
    return o;
}

// Copies the fields as parse_options left them. After check_option_combinations, the rate is 44100
// or 48000 and the format code came from parse_pcm_format.
std::optional<RawPcmSettings> raw_pcm_settings(const EncoderOptions& options) {
    if (!options.raw) return std::nullopt;
    RawPcmSettings settings;
    settings.sample_rate = static_cast<std::uint32_t>(options.raw_sample_rate);
    settings.format = static_cast<std::uint32_t>(options.raw_format);
    settings.layout = options.raw_layout;
    return settings;
}

}  // namespace tq::dts
