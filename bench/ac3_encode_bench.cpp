// tq-ac3 as a user runs it, on generated 48 kHz WAVE input: 16-bit stereo at
// 192, 448 and 640 kbit/s and 24-bit 5.1 at 448 kbit/s, through the whole-file
// path (--no-streaming) and the default streaming path, with `flac -5` on the
// same file as a yardstick. Every case runs twice: on the steady tones and
// noise, and on the music-like signal of common/testing/music_signal.h (which makes the
// encoder's searches work harder). Each run is a child process; its own CPU
// time and peak RSS are reported, with an FNV-1a hash of the output bytes so
// that a faster build can show it writes the same streams, and the tq-ac3
// lines give their CPU time as a multiple of `flac -5`'s on the same input.
// When FFmpeg is installed, each case's stream is also decoded and judged
// against its input (common/testing/quality_judge.h): per channel the SNR in
// the six bands and the worst 12 ms window, so quality and speed are read
// together. Then speech and clicks over a quiet bed (stereo and 5.1, 192 and
// 448 kbit/s, streaming), where the transient detectors fire and frames are
// coded both ways: tq-ac3 by default against --no-block-switching, with
// flac -5 on the same file.
//
// Variants: TQ_BENCH_AC3_ENCODE=steady (tones and music) or transients
// (speech and clicks); unset runs both.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_program_run.h"
#include "bench/bench_support.h"
#include "bench/bench_wav_input.h"
#include "testing/judges.h"
#include "testing/process.h"
#include "testing/quality_judge.h"
#include "testing/signals.h"
#include "testing/temp_dir.h"

namespace {

struct Case {
    const char* label;
    tq::bench::GeneratedWav shape;
    const char* kbps;
};

std::string hash_text(const std::string& path) {
    std::uint64_t h = 1469598103934665603ull;
    for (std::uint8_t byte : tq::testing::read_file_bytes(path)) h = (h ^ byte) * 1099511628211ull;
    char text[64];
    std::snprintf(text, sizeof text, "output hash %016llx", static_cast<unsigned long long>(h));
    return text;
}

void report_tq_ac3(const std::string& name, const std::string& variant, double seconds,
                   const std::vector<std::string>& argv, const std::string& output, double flac_cpu) {
    const double cpu = tq::bench::run_and_print(name, variant, seconds, argv);
    if (cpu < 0.0) return;
    std::string detail = hash_text(output);
    if (flac_cpu > 0.0) {
        char text[96];
        std::snprintf(text, sizeof text, "; %.2fx the CPU time of flac -5 on the same input", cpu / flac_cpu);
        detail += text;
    }
    tq::bench::print_detail(detail);
}

// flac -5 on the input as the yardstick; its CPU seconds, or -1 when flac is
// missing or fails.
double run_flac(const std::string& flac, const std::string& name, double seconds, const std::string& wav,
                const std::string& flac_out) {
    if (flac.empty()) {
        tq::bench::print_detail("flac is not installed: no yardstick");
        return -1.0;
    }
    return tq::bench::run_and_print(name, "flac -5", seconds, {flac, "-5", "-f", "-s", "-o", flac_out, wav});
}

// Decodes the input WAVE file and the AC-3 stream in one FFmpeg run and prints
// one line per channel: band SNRs and the worst 12 ms window, after the
// decoder's 256-sample delay.
void report_quality(const std::string& wav, const std::string& ac3) {
    std::vector<tq::testing::DecodedAudio> decoded;
    const auto r = tq::testing::ffmpeg_decode_all({{wav, {}}, {ac3, {"-f", "ac3"}}}, &decoded);
    if (r.exit_code != 0 || decoded.size() != 2 || decoded[0].channels == 0 ||
        decoded[0].channels != decoded[1].channels) {
        tq::bench::print_detail("quality: FFmpeg could not decode the stream: " + r.err);
        return;
    }
    const int channels = decoded[0].channels;
    tq::testing::QualityOptions options;
    options.delay = 256;
    options.skip = 1536;
    const auto quality = tq::testing::judge_channels(tq::testing::deinterleave(decoded[0].interleaved, channels),
                                                     tq::testing::deinterleave(decoded[1].interleaved, channels),
                                                     decoded[0].sample_rate, options);
    for (std::size_t ch = 0; ch < quality.size(); ++ch) {
        const auto& q = quality[ch];
        char text[200];
        int used = std::snprintf(text, sizeof text, "quality ch%zu: bands", ch);
        for (double band : q.band_snr_db) used += std::snprintf(text + used, sizeof text - used, " %.1f", band);
        // The LFE's 120 Hz low-pass shifts its phase: its SNRs say little.
        std::snprintf(text + used, sizeof text - used, " dB (0-2 ... 15-20 kHz), worst 12 ms window %.1f dB at %.2f s%s",
                      q.worst_window_snr_db, q.worst_window_seconds, channels == 6 && ch == 3 ? " (LFE)" : "");
        tq::bench::print_detail(text);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (tq::bench::print_variants_if_asked(argc, argv,
                                           {"TQ_BENCH_AC3_ENCODE=steady", "TQ_BENCH_AC3_ENCODE=transients"})) {
        return 0;
    }
    const char* variant = std::getenv("TQ_BENCH_AC3_ENCODE");
    const std::string part = variant != nullptr ? variant : "";
    if (!part.empty() && part != "steady" && part != "transients") {
        std::printf("unknown TQ_BENCH_AC3_ENCODE setting %s (steady or transients)\n", part.c_str());
        return 1;
    }
    const std::string flac = tq::testing::find_program("flac");
    const bool have_ffmpeg = tq::testing::have_tool("ffmpeg");
    const std::string program = TQ_PROGRAM_EXE;
    const double minute = tq::bench::kAudioSeconds;
    const Case cases[] = {
        {"16-bit 2.0 48 kHz", {48000, 2, 16, minute}, "192"},
        {"16-bit 2.0 48 kHz", {48000, 2, 16, minute}, "448"},
        {"16-bit 2.0 48 kHz", {48000, 2, 16, minute}, "640"},
        {"24-bit 5.1 48 kHz", {48000, 6, 24, minute}, "448"},
    };
    tq::testing::TempDir dir;
    const std::string wav = dir.file("in.wav");
    const std::string ac3 = dir.file("out.ac3");
    const std::string flac_out = dir.file("out.flac");
    for (const bool music : {false, true}) {
        if (part == "transients") break;
        for (const Case& c : cases) {
            tq::bench::GeneratedWav shape = c.shape;
            if (music) shape.content = tq::bench::Content::music;
            if (!tq::bench::write_generated_wav(wav, shape)) {
                std::printf("could not write the %s input\n", c.label);
                return 1;
            }
            const std::string name =
                std::string("ac3_encode (") + c.label + ", " + (music ? "music" : "tones") + ", 1 min)";
            const double flac_cpu = run_flac(flac, name, shape.seconds, wav, flac_out);
            const std::string rate = std::string(" -b ") + c.kbps;
            report_tq_ac3(name, std::string("tq-ac3 whole file") + rate, shape.seconds,
                          {program, wav, ac3, "--quiet", "--no-streaming", "--bitrate", c.kbps}, ac3, flac_cpu);
            report_tq_ac3(name, std::string("tq-ac3 streaming") + rate, shape.seconds,
                          {program, wav, ac3, "--quiet", "--bitrate", c.kbps}, ac3, flac_cpu);
            if (have_ffmpeg) {
                report_quality(wav, ac3);
            } else {
                tq::bench::print_detail("quality: FFmpeg is not installed");
            }
        }
    }
    struct Transients {
        const char* label;
        tq::bench::Content content;
    };
    for (const Transients& t : {Transients{"speech", tq::bench::Content::speech},
                                Transients{"clicks", tq::bench::Content::clicks}}) {
        if (part == "steady") break;
        for (const Case& c : {cases[0], cases[3]}) {
            tq::bench::GeneratedWav shape = c.shape;
            shape.content = t.content;
            if (!tq::bench::write_generated_wav(wav, shape)) {
                std::printf("could not write the %s %s input\n", c.label, t.label);
                return 1;
            }
            const std::string name = std::string("ac3_encode (") + c.label + ", " + t.label + ", 1 min)";
            const double flac_cpu = run_flac(flac, name, shape.seconds, wav, flac_out);
            for (const char* kbps : {"192", "448"}) {
                const std::string rate = std::string(" -b ") + kbps;
                report_tq_ac3(name, std::string("tq-ac3 default") + rate, shape.seconds,
                              {program, wav, ac3, "--quiet", "--bitrate", kbps}, ac3, flac_cpu);
                report_tq_ac3(name, std::string("tq-ac3 --no-block-switching") + rate, shape.seconds,
                              {program, wav, ac3, "--quiet", "--no-block-switching", "--bitrate", kbps}, ac3,
                              flac_cpu);
            }
        }
    }
    return 0;
}
