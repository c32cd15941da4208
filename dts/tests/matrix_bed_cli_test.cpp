// tq-dts --matrix-decode end to end: the streamed bed's report and stream
// shape, where the decoded bed puts centred, surround and bass content (an
// outside decoder judges), the progress lines, the three roads to the same
// stream, the failures with their messages and exit codes, and the same bytes
// whatever QMF kernel and maths library code the machine picks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "dts/tests/cli_harness.h"
#include "dts/tests/matrix_bed_fixtures.h"
#include "testing/bass_sum.h"
#include "testing/flac_fixture.h"
#include "testing/judges.h"
#include "testing/signals.h"
#include "testing/temp_dir.h"

namespace {

using tq::dts::testing::run_tq_dts;
using tq::dts::testing::stereo_wav;
using tq::testing::TempDir;

constexpr int kRate = 48000;

bool contains(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

std::vector<double> scaled(const std::vector<double>& v, double k) {
    std::vector<double> out(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) out[i] = k * v[i];
    return out;
}

std::vector<double> sum(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> out(a.size());
    for (std::size_t i = 0; i < a.size(); ++i) out[i] = a[i] + b[i];
    return out;
}

using Bed = std::vector<std::vector<double>>;

// The decoded beds of several streams (one FFmpeg run), each one vector per
// channel in the decoder's 5.1 order FL FR FC LFE SL SR; empty where the
// decoder did not put out six channels.
std::vector<Bed> decode_beds(const std::vector<std::string>& streams) {
    std::vector<tq::testing::DecodeInput> inputs;
    for (const std::string& s : streams) inputs.push_back({s, {}});
    std::vector<tq::testing::DecodedAudio> decoded;
    const auto r = tq::testing::ffmpeg_decode_all(inputs, &decoded);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::vector<Bed> beds;
    for (const auto& d : decoded) {
        EXPECT_EQ(d.channels, 6);
        beds.push_back(d.channels == 6 ? tq::testing::deinterleave(d.interleaved, 6) : Bed{});
    }
    return beds;
}

enum Channel { kFl, kFr, kFc, kLfe, kSl, kSr };

double level(const std::vector<std::vector<double>>& bed, Channel c) {
    // Past the steering's attack and the codec's delay, short of the tail.
    return tq::testing::rms_dbfs(bed[c], kRate / 4, bed[c].size() - kRate / 8);
}

// 480000 frames at 48 kHz: 471 frames with the 960-sample rear-delay tail,
// 470 without it (in each case the last frame's padding, 320 or 256 samples,
// is shorter than the decoder's 480-sample delay, so a frame of zeros
// follows); every frame 2048 bytes at 768 kbit/s.
TEST(MatrixBedCli, TenSecondsOfStereoMakeTheExpectedStream) {
    TempDir dir;
    const std::string in = dir.file("in.wav");
    const std::string out = dir.file("out.dts");
    const auto tone = tq::testing::sine(440.0, kRate, 480000, 0.5);
    tq::testing::write_file_bytes(in, stereo_wav(tone, scaled(tone, 0.25)));

    auto r = run_tq_dts({in, out, "--matrix-decode"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(tq::testing::file_size(out), 471u * 2048u);
    EXPECT_TRUE(
        r.out.starts_with("TQ-DTS 1.0.1.0 - Quillmoor DTS Core Audio Encoder\n"
                          "Copyright (C) 2026 Quillmoor. All rights reserved.\n\n"
                          "Input:      48000 Hz, 2 ch (2.0, WAVE)\n"
                          "Mode:       Matrix surround decode -> 5.1 DTS Core\n"
                          "DTS:        768 kbps Core\n"))
        << r.out;
    const auto summary = r.out.substr(r.out.find("Matrix:     "));
    EXPECT_TRUE(summary.starts_with("Matrix:     streaming stereo -> L/C/R/S discrete bed; LFE silent, max C steer "))
        << summary;
    EXPECT_TRUE(contains(summary,
                         ", rear delay 20.0 ms\n"
                         "Processing: stateful streaming matrix preprocess -> 48000 Hz\n"
                         "DTS:        768 kbps CBR Core, AMODE 9 + LFF2\n"
                         "Streaming:  471 DTS frame(s)\n"
                         "Realized:   768.00 kbps average\n"
                         "Bands:      active min/avg/max "))
        << summary;
    EXPECT_TRUE(summary.ends_with("\nPadding:    1344 final sample(s)/channel\n")) << summary;
    if (tq::testing::have_tool("ffprobe")) {
        auto probe = tq::testing::ffprobe_stream_fields(out, {"codec_name", "channels"});
        EXPECT_EQ(probe["codec_name"], "dts");
        EXPECT_EQ(probe["channels"], "6");
    }

    r = run_tq_dts({in, out, "--matrix-decode", "--rear-delay", "0", "-q"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(tq::testing::file_size(out), 470u * 2048u);
}

// Identical sides come out of the centre; opposite sides out of both
// surrounds; without bass management the LFE is silent.
TEST(MatrixBedCli, CentredAndSurroundContentFindTheirSpeakers) {
    TQ_REQUIRE_TOOL("ffmpeg");
    TempDir dir;
    const std::string in = dir.file("in.wav");
    const std::string centred = dir.file("centred.dts");
    const std::string opposite = dir.file("opposite.dts");
    const auto tone = tq::testing::sine(1000.0, kRate, kRate, 0.3);

    tq::testing::write_file_bytes(in, stereo_wav(tone, tone));
    auto r = run_tq_dts({in, centred, "--matrix-decode", "-q"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    tq::testing::write_file_bytes(in, stereo_wav(tone, scaled(tone, -1.0)));
    r = run_tq_dts({in, opposite, "--matrix-decode", "-q"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto beds = decode_beds({centred, opposite});

    auto bed = beds[0];
    ASSERT_EQ(bed.size(), 6u);
    const double centre = level(bed, kFc);
    EXPECT_GT(centre, -12.0);
    EXPECT_GT(centre - level(bed, kFl), 20.0);
    EXPECT_GT(centre - level(bed, kFr), 20.0);
    for (Channel c : {kSl, kSr, kLfe}) EXPECT_LT(level(bed, c), -100.0) << c;

    bed = beds[1];
    ASSERT_EQ(bed.size(), 6u);
    EXPECT_GT(level(bed, kSl), -15.0);
    EXPECT_GT(level(bed, kSr), -15.0);
    for (Channel c : {kFc, kLfe}) EXPECT_LT(level(bed, c), -100.0) << c;
    EXPECT_GT(level(bed, kSl) - level(bed, kFl), 20.0);
}

// A centred tone at 0.9 of full scale decodes to a centre of sqrt 2 x 0.9:
// both roads scale the bed back to full scale, so the centre comes out with
// a peak of 1.0, not 1.27.
TEST(MatrixBedCli, LoudBedIsScaledToFullScale) {
    TQ_REQUIRE_TOOL("ffmpeg");
    TempDir dir;
    const std::string in = dir.file("in.wav");
    const auto tone = tq::testing::sine(500.0, kRate, kRate / 2, 0.9);
    tq::testing::write_file_bytes(in, stereo_wav(tone, tone));
    const std::string outs[2] = {dir.file("streaming.dts"), dir.file("in_memory.dts")};
    for (const bool in_memory : {false, true}) {
        std::vector<std::string> args{in, outs[in_memory], "--matrix-decode", "-q"};
        if (in_memory) args.push_back("--dev-matrix-memory-reference");
        const auto r = run_tq_dts(args);
        ASSERT_EQ(r.exit_code, 0) << r.err;
    }
    const auto beds = decode_beds({outs[0], outs[1]});
    for (const bool in_memory : {false, true}) {
        const auto& bed = beds[in_memory];
        ASSERT_EQ(bed.size(), 6u);
        double peak = 0.0;
        for (std::size_t i = kRate / 8; i < kRate / 2; ++i) peak = std::max(peak, std::fabs(bed[kFc][i]));
        EXPECT_GT(peak, 0.97) << in_memory;
        EXPECT_LT(peak, 1.02) << in_memory;
    }
}

// A 40 Hz tone under a 1 kHz tone: with bass management it reaches the LFE,
// without it the LFE stays silent. --thx reports its fixed crossover.
TEST(MatrixBedCli, BassManagementFeedsTheLfe) {
    TQ_REQUIRE_TOOL("ffmpeg");
    TempDir dir;
    const std::string in = dir.file("in.wav");
    const auto bass = tq::testing::sine(40.0, kRate, kRate, 0.3);
    const auto treble = tq::testing::sine(1000.0, kRate, kRate, 0.2);
    tq::testing::write_file_bytes(in, stereo_wav(sum(bass, treble), sum(bass, scaled(treble, 0.3))));

    const struct {
        std::vector<std::string> options;
        bool lfe;
        std::string bass_line;
    } cases[] = {
        {{}, false, ""},
        {{"--bass-management"}, true, "Bass:       LR4 bass management, crossover 80 Hz, LFE gain 0 dB\n"},
        {{"--thx"}, true, "Bass:       LR4 bass management, crossover 80 Hz (THX fixed), LFE gain 0 dB\n"},
        {{"--bass-management", "--crossover", "120", "--lfe-gain", "-6"},
         true,
         "Bass:       LR4 bass management, crossover 120 Hz, LFE gain -6 dB\n"},
    };
    // Every case's run first, then one FFmpeg run decodes the four streams.
    std::vector<std::string> outs, reports;
    for (const auto& c : cases) {
        outs.push_back(dir.file("out" + std::to_string(outs.size()) + ".dts"));
        std::vector<std::string> args{in, outs.back(), "--matrix-decode"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const auto r = run_tq_dts(args);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        reports.push_back(r.out);
    }
    const auto beds = decode_beds(outs);
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        const auto& c = cases[k];
        const auto& bed = beds[k];
        const std::string& report = reports[k];
        const std::string last_option = c.options.empty() ? "--matrix-decode" : c.options.back();
        ASSERT_EQ(bed.size(), 6u);
        if (c.lfe) {
            EXPECT_GT(level(bed, kLfe), -20.0) << last_option;
            EXPECT_TRUE(contains(report, "Mode:       Matrix surround decode -> 5.1 DTS Core\n" + c.bass_line +
                                             "DTS:        768 kbps Core\n"))
                << report;
            EXPECT_TRUE(contains(report, "discrete bed; LFE bass-managed, max C steer")) << report;
        } else {
            EXPECT_LT(level(bed, kLfe), -100.0);
            EXPECT_FALSE(contains(report, "Bass:")) << report;
            EXPECT_TRUE(contains(report, "discrete bed; LFE silent, max C steer")) << report;
        }
    }
}

// A chord of bass tones in the left channel alone, which the matrix passes
// to L unsteered, bass-managed at each crossover and LFE gain: the decoded
// mains plus the LFE divided by its gain give back every tone's level, as
// the LR4 halves sum to an allpass and the LFE is pre-equalised for the
// decoder's LFE interpolation. Measured: within 0.2 dB, and -0.5 / -0.7 dB
// at 200 Hz with the 120 Hz crossover (48 / 44.1 kHz). A 120 Hz low-pass on
// the LFE after the crossover made the halves cancel (-12.2 dB at 80 Hz);
// without the equaliser the 120 Hz crossover lost 2.4 dB at 120 Hz.
TEST(MatrixBedCli, BassManagedMainsAndLfeSumFlat) {
    TQ_REQUIRE_TOOL("ffmpeg");
    TempDir dir;
    const std::vector<double> tones = {40.0, 70.0, 80.0, 120.0, 200.0};
    constexpr double kAmplitude = 0.15;
    const std::vector<tq::testing::BassManagedRun> runs = tq::testing::bass_managed_runs();
    std::vector<std::string> outs;
    for (const auto& c : runs) {
        const std::string in = dir.file("in" + std::to_string(c.rate) + ".wav");
        const std::size_t frames = c.rate / 2;
        tq::testing::write_file_bytes(
            in, stereo_wav(tq::testing::sine_chord(tones, c.rate, frames, kAmplitude), std::vector<double>(frames, 0.0),
                           c.rate));
        outs.push_back(dir.file("out" + std::to_string(outs.size()) + ".dts"));
        std::vector<std::string> args{in, outs.back(), "-q", "--matrix-decode"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const auto r = run_tq_dts(args);
        ASSERT_EQ(r.exit_code, 0) << r.err;
    }
    const auto beds = decode_beds(outs);
    for (std::size_t k = 0; k < runs.size(); ++k) {
        const auto& c = runs[k];
        SCOPED_TRACE(tq::testing::describe(c));
        ASSERT_EQ(beds[k].size(), 6u);
        // 0.3 s of whole cycles of every tone and every difference, from 0.15 s.
        const auto levels = tq::testing::bass_managed_sum_levels_db(
            tq::testing::interleave(beds[k]), std::pow(10.0, c.lfe_gain_db / 20.0), tones, kAmplitude, c.rate,
            c.rate * 3 / 20, c.rate * 9 / 20);
        for (std::size_t t = 0; t < tones.size(); ++t) EXPECT_NEAR(levels[t], 0.0, 1.0) << tones[t] << " Hz";
        RecordProperty("sum_db_" + std::to_string(k), testing::PrintToString(levels));
    }
}

// Each pass draws its progress line to 100.0%; --quiet draws nothing at all.
TEST(MatrixBedCli, ProgressLinesOfTheThreePasses) {
    TempDir dir;
    const std::string in = dir.file("in.wav");
    const std::string out = dir.file("out.dts");
    tq::testing::write_file_bytes(in, tq::dts::testing::steering_programme_wav(5000, 0.3));

    auto r = run_tq_dts({in, out, "--matrix-decode", "--bass-management"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The elapsed time is whatever the pass took on this machine (its exact
    // text is checked with a scripted clock in the progress line's own tests).
    const auto is_clock = [](const std::string& t) {
        return t.size() == 8 && t[2] == ':' && t[5] == ':' &&
               std::all_of(t.begin(), t.end(), [](char c) { return c == ':' || (c >= '0' && c <= '9'); });
    };
    std::size_t at = 0;
    for (const char* label : {"\rMatrix analysis [", "\rBass analysis   [", "\rEncoding        ["}) {
        const std::string head = std::string(label) + "############################] 100.0%  elapsed ";
        const std::string tail = "  ETA 00:00:00\n";
        const auto found = r.out.find(head, at);
        ASSERT_NE(found, std::string::npos) << label << "\n" << r.out;
        const std::size_t clock = found + head.size();
        EXPECT_TRUE(is_clock(r.out.substr(clock, 8))) << label << "\n" << r.out;
        EXPECT_EQ(r.out.substr(clock + 8, tail.size()), tail) << label << "\n" << r.out;
        at = found;
    }
    EXPECT_LT(r.out.find("DTS:        768 kbps Core\n"), r.out.find("\rMatrix analysis"));
    EXPECT_GT(r.out.find("Matrix:     streaming"), r.out.find("\rEncoding"));

    r = run_tq_dts({in, out, "--matrix-decode", "--bass-management", "--quiet"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

// Streaming, the whole input in memory, and the same audio as FLAC (when the
// flac tool is there to make it) give one stream while the bed stays within
// full scale; the two in-memory roads print the same report but for the
// source they name.
TEST(MatrixBedCli, StreamedAndInMemoryBedsAreIdentical) {
    TempDir dir;
    const std::string in = dir.file("in.wav");
    tq::testing::write_file_bytes(in, tq::dts::testing::steering_programme_wav(7000, 0.45));
    const std::string flac = dir.file("in.flac");
    const bool have_flac =
        tq::testing::have_tool("flac") && tq::testing::encode_flac_with_tool(in, flac).exit_code == 0;
    // 7000 samples and the 960-sample rear-delay tail leave 232 of padding,
    // under the decoder's delay: a ninth frame follows; with 7.5 ms (360
    // samples) 8 frames hold the bed and the delay.
    const std::pair<std::vector<std::string>, std::size_t> runs[] = {
        {{}, 9}, {{"--thx", "--rear-delay", "7.5", "--lfe-gain", "3"}, 8}};
    for (const auto& [options, frames] : runs) {
        std::vector<std::string> streamed{in, dir.file("streamed.dts"), "--matrix-decode"};
        streamed.insert(streamed.end(), options.begin(), options.end());
        auto memory = streamed;
        memory[1] = dir.file("memory.dts");
        memory.push_back("--dev-matrix-memory-reference");
        const auto a = run_tq_dts(streamed);
        const auto b = run_tq_dts(memory);
        ASSERT_EQ(a.exit_code, 0) << a.err;
        ASSERT_EQ(b.exit_code, 0) << b.err;
        const auto expected = tq::testing::read_file_bytes(streamed[1]);
        EXPECT_EQ(expected.size(), frames * 2048u);
        EXPECT_EQ(tq::testing::read_file_bytes(memory[1]), expected);
        // The in-memory road prints its Matrix line, then the multichannel report.
        EXPECT_TRUE(b.out.starts_with("Matrix:     stereo -> L/C/R/S discrete bed; LFE ")) << b.out;
        EXPECT_TRUE(contains(b.out, "\nInput: 48000 Hz, 5.1, ")) << b.out;
        EXPECT_TRUE(contains(b.out, " samples/channel (WAVE)\n")) << b.out;

        if (!have_flac) continue;  // the flac tool makes the FLAC copy
        auto from_flac = streamed;
        from_flac[0] = flac;
        from_flac[1] = dir.file("flac.dts");
        const auto c = run_tq_dts(from_flac);
        ASSERT_EQ(c.exit_code, 0) << c.err;
        EXPECT_EQ(tq::testing::read_file_bytes(from_flac[1]), expected);
        EXPECT_EQ(c.out, std::string(b.out).replace(b.out.find("(WAVE)"), 6, "(FLAC)"));
    }
}

TEST(MatrixBedCli, FailuresWithTheirMessages) {
    TempDir dir;
    const std::string stereo = dir.file("stereo.wav");
    const auto programme = tq::dts::testing::steering_programme_wav(3000, 0.3);
    tq::testing::write_file_bytes(stereo, programme);
    const std::string surround = dir.file("surround.wav");
    tq::testing::write_file_bytes(surround, tq::dts::testing::small_wav(6, 0x60F, 500));
    const std::string cut = dir.file("cut.wav");
    tq::testing::write_file_bytes(cut, tq::dts::testing::truncated(programme, 4));
    const std::string partial = dir.file("partial.wav");
    tq::testing::write_file_bytes(partial, tq::dts::testing::with_partial_sample_frame(programme, 2));
    const std::string raw = dir.file("surround.pcm");
    tq::testing::write_file_bytes(raw, std::vector<std::uint8_t>(6 * 2 * 300));

    // A failed run leaves no output: what was written went to a temporary file.
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{surround, "--matrix-decode"}, "--matrix-decode requires 2-channel stereo input"},
        {{surround, "--matrix-decode", "--dev-matrix-memory-reference"},
         "--matrix-decode requires 2-channel stereo input"},
        {{raw, "--matrix-decode", "--raw", "--pcm-format", "s16le", "--sample-rate", "48000", "--layout", "5.1"},
         "--matrix-decode requires 2-channel stereo input"},
        {{cut, "--matrix-decode"}, "unexpected end of PCM input"},
        {{cut, "--matrix-decode", "--thx", "-q"}, "unexpected end of PCM input"},
        {{cut, "--matrix-decode", "--dev-matrix-memory-reference"}, "unexpected end of PCM input"},
        {{partial, "--matrix-decode", "--bass-management"}, "PCM input ends on a partial sample frame"},
    };
    const std::set<std::string> inputs = tq::testing::directory_names(dir.path());
    for (const auto& c : cases) {
        const std::string out = dir.file("out.dts");
        std::vector<std::string> args{c.args[0], out};
        args.insert(args.end(), c.args.begin() + 1, c.args.end());
        const auto r = run_tq_dts(args);
        EXPECT_EQ(r.exit_code, 1) << args[2];
        EXPECT_EQ(r.err, "TQ-DTS: " + c.message + "\n");
        EXPECT_EQ(tq::testing::directory_names(dir.path()), inputs) << c.message;
    }
    // An output that takes no bytes: a failure on both roads, never a success.
    if (tq::testing::file_exists("/dev/full")) {
        for (const bool in_memory : {false, true}) {
            std::vector<std::string> args{stereo, "/dev/full", "--matrix-decode"};
            if (in_memory) args.push_back("--dev-matrix-memory-reference");
            const auto r = run_tq_dts(args);
            EXPECT_EQ(r.exit_code, 1) << in_memory;
            EXPECT_EQ(r.err, "TQ-DTS: failed writing DTS output: No space left on device\n") << in_memory;
        }
    }
}

// The same bytes with every QMF kernel, and with glibc's AVX2 and FMA code
// hidden (bass management on, so the filters and the steering exps count).
TEST(MatrixBedCli, SameBytesOnEveryKernelAndMathsLibraryPath) {
    TempDir dir;
    const std::string in = dir.file("in.wav");
    tq::testing::write_file_bytes(in, tq::dts::testing::steering_programme_wav(6000, 0.7));
    const std::string reference = dir.file("reference.dts");
    tq::testing::ProcessOptions plain;
    plain.unset_env = {"TQ_DTS_QMF_SIMD", "GLIBC_TUNABLES"};
    const std::vector<std::string> options{"--matrix-decode", "--bass-management", "--crossover", "95", "-q"};
    auto argv = [&](const std::string& out) {
        std::vector<std::string> a{TQ_DTS_EXE, in, out};
        a.insert(a.end(), options.begin(), options.end());
        return a;
    };
    const auto r = tq::testing::run_process(argv(reference), plain);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto expected = tq::testing::read_file_bytes(reference);
    ASSERT_EQ(expected.size(), 8u * 2048u);  // 6000 + 960 samples, then a frame for the decoder's delay
    const std::vector<std::pair<const char*, bool>> runs = {
        {"scalar", false}, {"sse2", false}, {"avx2", false}, {nullptr, true}, {"scalar", true}};
    for (const auto& [simd, old_libm] : runs) {
        tq::testing::ProcessOptions env;
        if (simd) {
            env.env.emplace_back("TQ_DTS_QMF_SIMD", simd);
        } else {
            env.unset_env.push_back("TQ_DTS_QMF_SIMD");
        }
        if (old_libm) {
            env.env.emplace_back("GLIBC_TUNABLES", "glibc.cpu.hwcaps=-AVX2,-FMA");
        } else {
            env.unset_env.push_back("GLIBC_TUNABLES");
        }
        const std::string out = dir.file("run.dts");
        const auto run = tq::testing::run_process(argv(out), env);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(tq::testing::read_file_bytes(out), expected) << (simd ? simd : "auto") << " " << old_libm;
    }
}

}  // namespace
