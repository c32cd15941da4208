// tq-ac3 end to end on the streaming paths: reports, pass labels, refusals,
// and the decoded audio judged by ffmpeg.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "numeric/det_math.h"
#include "testing/judges.h"
#include "testing/process.h"
#include "testing/signals.h"
#include "testing/temp_dir.h"
#include "testing/wav_fixture.h"

namespace {

using tq::testing::ProcessResult;
using tq::testing::TempDir;

// Runs the built tq-ac3 executable with the given arguments and returns its exit code, stdout and
// stderr.
ProcessResult run_ac3(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {TQ_AC3_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    return tq::testing::run_process(argv);
}

// Samples are generated through the deterministic math layer, so the test inputs come out the same
// on every machine.
double sine_at(double frequency, double rate, std::size_t i, double amplitude) {
    return amplitude * tq::dm::sin(2.0 * tq::dm::kPi * frequency * static_cast<double>(i) / rate);
}

// Writes a 24-bit WAVE whose channel c holds `channel_signal(c, i)`.
template <class Signal>
std::string write_wav(const TempDir& dir, const std::string& name, std::uint32_t rate, std::uint16_t channels,
                      std::size_t frames, Signal&& channel_signal) {
    // The samples are interleaved at i*channels+c. The wav_fixture helpers store them at 24 bits.
    tq::testing::WavShape shape;
    shape.sample_rate = rate;
    shape.channels = channels;
    shape.bits_per_sample = 24;
    std::vector<double> samples(frames * channels);
    for (std::size_t i = 0; i < frames; ++i)
        for (std::uint16_t c = 0; c < channels; ++c) samples[i * channels + c] = channel_signal(c, i);
    const std::string path = dir.file(name + ".wav");
    tq::testing::write_file_bytes(path, tq::testing::make_wav_from_doubles(shape, samples));
    return path;
}

// The prefix is searched after a newline, so only a match at the start of a line counts, and a
// match on the very first line of the text is never found. The result is the line without its
// newline, or "" when there is no match.
std::string line_with(const std::string& text, const std::string& prefix) {
    const std::size_t at = text.find("\n" + prefix);
    if (at == std::string::npos) return "";
    const std::size_t end = text.find('\n', at + 1);
    return text.substr(at + 1, end - at - 1);
}

// The floor of 1e-12 keeps a silent channel from taking log10 of zero. Such a channel reads as
// about -240 dB against a reference of 1.
double level_db(double rms, double reference) { return 20.0 * std::log10(std::max(rms, 1e-12) / reference); }

// The progress labels in order of appearance and whether each reached 100.0%.
struct PassLabels {
    std::vector<std::string> labels;
    std::vector<bool> completed;
};

// A progress line starts with '\r', and its label runs up to " [" with trailing spaces trimmed.
// Repeats of the same label are merged into one entry. The entry is marked complete when any of
// its segments, up to the next '\r' or '\n', shows "100.0%".
PassLabels pass_labels(const std::string& out) {
    PassLabels found;
    std::size_t at = 0;
    while ((at = out.find('\r', at)) != std::string::npos) {
        const std::size_t bar = out.find(" [", at);
        std::string label = out.substr(at + 1, bar - at - 1);
        label.erase(label.find_last_not_of(' ') + 1);
        if (found.labels.empty() || found.labels.back() != label) {
            found.labels.push_back(label);
            found.completed.push_back(false);
        }
        const std::size_t end = std::min(out.find('\r', at + 1), out.find('\n', at + 1));
        if (out.substr(at, end - at).find("100.0%") != std::string::npos) found.completed.back() = true;
        // Searching resumes after the label's bar, so the next '\r' found begins the next progress
        // update.
        at = bar;
    }
    return found;
}

struct Decoded {
    std::vector<double> samples;
    int channels = 0;
    int rate = 0;
};

// These ffmpeg options make CRC and bitstream errors fatal, so a malformed frame shows as a
// non-zero exit code and not as quietly concealed audio.
Decoded decode(const std::string& path) {
    Decoded d;
    const ProcessResult r = tq::testing::ffmpeg_decode_f64(path, &d.samples, &d.channels, &d.rate,
                                                           {"-err_detect", "crccheck+bitstream+explode", "-xerror"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return d;
}

// Averages the squares of one channel over frames [begin, end). The caller must keep end above
// begin and within the decoded length.
double channel_rms(const Decoded& d, int channel, std::size_t begin, std::size_t end) {
    double sum = 0.0;
    for (std::size_t i = begin; i < end; ++i) sum += d.samples[i * d.channels + channel] * d.samples[i * d.channels + channel];
    return std::sqrt(sum / static_cast<double>(end - begin));
}

// Streaming and --no-streaming must write byte-identical files. The cases cover every supported
// rate, mono to 7.1, bass modes, THX, and matrix decoding with and without a rear delay.
TEST(Ac3StreamingCli, StreamingAndWholeFileGiveIdenticalFiles) {
    struct Case {
        const char* name;
        std::uint32_t rate;
        std::uint16_t channels;
        std::vector<std::string> options;
        std::size_t quiet_frames = 0;  // silence first (past the first read chunk of 4096 frames)
    };
    const std::vector<Case> cases = {
        {"stereo48", 48000, 2, {}},
        {"mono48_late_sound", 48000, 1, {}, 4500},
        {"stereo441", 44100, 2, {}},
        {"mono192", 192000, 1, {}},
        {"five_one_882", 88200, 6, {"--bass-management", "--lfe-gain", "-3"}},
        {"seven_one_1764", 176400, 8, {"--generate-lfe", "--no-peak-guard"}},
        {"seven_one_96", 96000, 8, {"--thx"}},
        {"matrix_96", 96000, 2, {"--matrix-decode", "--rear-delay", "40", "--bass-management"}},
        {"matrix_441", 44100, 2, {"--matrix-decode", "--rear-delay", "0", "--no-peak-guard"}},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each input lasts one tenth of a second at its own rate, for example 4410 frames at 44.1
        // kHz.
        const std::string wav = write_wav(dir, c.name, c.rate, c.channels, c.rate / 10, [&](int ch, std::size_t i) {
            // The source LFE is kept silent so that --generate-lfe is not refused for an active
            // LFE.
            if (c.channels >= 6 && ch == 3) return 0.0;  // silent source LFE
            // In mono48_late_sound the first 4500 frames are silent, so the whole first read chunk
            // of 4096 frames is silence and the sound check must still find the later sound.
            if (i < c.quiet_frames) return 0.0;
            // Each channel has its own low tone, 300 Hz apart. A 2.5 kHz tone switches on and off
            // every 500 frames, alternating between channels by channel parity.
            return sine_at(60.0 + 300.0 * ch, c.rate, i, 0.45) + sine_at(2500.0, c.rate, i, 0.1 * ((ch + i / 500) % 2));
        });
        std::vector<std::string> streamed = {wav, dir.file(std::string(c.name) + ".s.ac3"), "--quiet"};
        std::vector<std::string> whole = {wav, dir.file(std::string(c.name) + ".w.ac3"), "--quiet", "--no-streaming"};
        streamed.insert(streamed.end(), c.options.begin(), c.options.end());
        whole.insert(whole.end(), c.options.begin(), c.options.end());
        const ProcessResult s = run_ac3(streamed);
        const ProcessResult w = run_ac3(whole);
        ASSERT_EQ(s.exit_code, 0) << s.err;
        ASSERT_EQ(w.exit_code, 0) << w.err;
        // --quiet must leave stdout empty on both roads.
        EXPECT_EQ(s.out, "");
        EXPECT_EQ(w.out, "");
        const auto streamed_bytes = tq::testing::read_file_bytes(streamed[1]);
        EXPECT_FALSE(streamed_bytes.empty());
        // Byte equality with the whole-file output covers the frame count, the padding and every
        // processing step.
        EXPECT_TRUE(streamed_bytes == tq::testing::read_file_bytes(whole[1]));
    }
}

// Each path must show its own sequence of pass labels, each reaching 100.0%, and its own report
// lines.
TEST(Ac3StreamingCli, PassLabelsAndReportsPerPath) {
    TempDir dir;
    const std::string five_one = write_wav(dir, "five_one", 48000, 6, 4000, [](int ch, std::size_t i) {
        return ch == 3 ? 0.0 : sine_at(50.0, 48000, i, 0.3);
    });
    const std::string seven_one = write_wav(dir, "seven_one", 44100, 8, 4000, [](int ch, std::size_t i) {
        return ch == 3 ? 0.0 : sine_at(440.0, 44100, i, 0.3);
    });
    const std::string stereo = write_wav(dir, "stereo", 96000, 2, 9600, [](int, std::size_t i) {
        return sine_at(440.0, 96000, i, 0.3);
    });
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> labels;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {{five_one, dir.file("a.ac3")},
         {"Preprocessing", "Encoding"},
         {"Mode:       5.1 PCM -> 5.1 AC-3", "Processing: stateful streaming preprocess -> 48000 Hz",
          "Streaming:  3 AC-3 frame(s), peak PCM workspace ~", "Realized:   448.00 kbps average",
          "Padding:    608 final sample(s)/channel"}},
        {{five_one, dir.file("b.ac3"), "--generate-lfe"},
         {"Bass analysis", "LFE analysis", "Encoding"},
         {"Bass:       generated LFE, crossover 80 Hz, LFE gain 0 dB"}},
        {{seven_one, dir.file("c.ac3"), "--thx"},
         {"Bass analysis", "Encoding"},
         {"Mode:       7.1 rear fold -> 5.1 AC-3", "Downmix:    streaming 7.1 -> 5.1, rear fold -3.0103 dB",
          "Bass:       LR4 bass management, crossover 80 Hz (THX fixed), LFE gain 0 dB"}},
        {{stereo, dir.file("d.ac3"), "--matrix-decode", "--bass-management", "--rear-delay", "40"},
         {"Matrix analysis", "Bass analysis", "Encoding"},
         {"Mode:       Matrix surround decode -> 5.1 AC-3",
          "Processing: stateful streaming matrix preprocess -> 48000 Hz",
          // (9600 + 3840) / 2 + 1 = 6721 frames at 48 kHz: 5 AC-3 frames, 959 padding
          "Streaming:  5 AC-3 frame(s)", "Padding:    959 final sample(s)/channel"}},
    };
    for (const Case& c : cases) {
        // For the two-argument case, 2 % 2 picks the input path; otherwise the first option names
        // the trace.
        SCOPED_TRACE(c.args[2 % c.args.size()]);
        const ProcessResult r = run_ac3(c.args);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const PassLabels found = pass_labels(r.out);
        EXPECT_EQ(found.labels, c.labels) << r.out;
        for (bool done : found.completed) EXPECT_TRUE(done) << r.out;
        for (const std::string& line : c.lines) EXPECT_NE(r.out.find("\n" + line), std::string::npos) << line << "\n" << r.out;
        // The AC-3 line before and after the encoding.
        const std::string ac3_line = "\nAC-3:       448 kbps CBR, dialnorm -31 dB\n";
        // find and rfind differ only when the AC-3 line appears at least twice. If it is absent,
        // both return npos and the check fails.
        EXPECT_NE(r.out.find(ac3_line), r.out.rfind(ac3_line));
        std::vector<std::string> quiet = c.args;
        // The same run with --quiet must print nothing and write the same bytes, so the reporting
        // has no effect on the output.
        quiet[1] += ".quiet";
        quiet.push_back("--quiet");
        const ProcessResult q = run_ac3(quiet);
        EXPECT_EQ(q.exit_code, 0) << q.err;
        EXPECT_EQ(q.out, "");
        EXPECT_TRUE(tq::testing::read_file_bytes(quiet[1]) == tq::testing::read_file_bytes(c.args[1]));
    }
}

// The worked examples: frame counts and padding of silent and short inputs.
TEST(Ac3StreamingCli, SilentAndShortInputs) {
    TempDir dir;
    const auto silent = [](int, std::size_t) { return 0.0; };
    const std::string silent51 = write_wav(dir, "silent51", 48000, 6, 1537, silent);
    const std::string silent_stereo = write_wav(dir, "silent_stereo", 44100, 2, 44100, silent);
    const auto tone = [](int, std::size_t i) { return sine_at(440.0, 48000, i, 0.3); };
    const std::string exact = write_wav(dir, "exact", 48000, 2, 3072, tone);
    const std::string one_more = write_wav(dir, "one_more", 48000, 2, 3073, tone);
    struct Case {
        std::vector<std::string> args;
        std::string streaming;
        std::string padding;
        std::vector<std::string> labels;
    };
    const std::uint64_t matrix_frames = (44100 + 882) * 160 / 147;  // 48960
    // The frames hold the signal and the decoder's 256-sample delay: 48960
    // leaves 192 of padding after 32 frames, so a 33rd follows.
    const std::uint64_t matrix_ac3_frames = (matrix_frames + 256 + 1535) / 1536;
    const std::vector<Case> cases = {
        {{silent51, dir.file("a.ac3")}, "Streaming:  2 AC-3 frame(s)", "Padding:    1535 final", {"Preprocessing"}},
        {{silent_stereo, dir.file("b.ac3"), "--matrix-decode"},
         "Streaming:  " + std::to_string(matrix_ac3_frames) + " AC-3 frame(s), peak PCM workspace ~0 KiB",
         "Padding:    " + std::to_string(matrix_ac3_frames * 1536 - matrix_frames) + " final",
         {"Matrix analysis"}},
        // Whole frames: a frame of zeros follows for the decoder's delay.
        {{exact, dir.file("c.ac3")}, "Streaming:  3 AC-3 frame(s)", "Padding:    1536 final",
         {"Preprocessing", "Encoding"}},
        {{one_more, dir.file("d.ac3")}, "Streaming:  3 AC-3 frame(s)", "Padding:    1535 final",
         {"Preprocessing", "Encoding"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        const ProcessResult r = run_ac3(c.args);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_NE(r.out.find("\n" + c.streaming), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("\n" + c.padding), std::string::npos) << r.out;
        EXPECT_EQ(pass_labels(r.out).labels, c.labels);
    }
}

// Every refusal must exit with code 2, print exactly "Error: " followed by its message to stderr,
// and leave no output file.
TEST(Ac3StreamingCli, RefusalsLeaveNoOutput) {
    TempDir dir;
    const std::string lfe_active = write_wav(dir, "lfe", 48000, 6, 3000, [](int ch, std::size_t i) {
        return sine_at(50.0, 48000, i, ch == 3 ? 0.2 : 0.3);
    });
    const std::string stereo = write_wav(dir, "stereo", 48000, 2, 3000, [](int, std::size_t i) {
        return sine_at(440.0, 48000, i, 0.3);
    });
    std::vector<std::uint8_t> cut = tq::testing::read_file_bytes(stereo);
    // Cutting 600 bytes from the end of the file shortens the data chunk. The reader then stops
    // before its header's frame count, on both the plain and the matrix road.
    cut.resize(cut.size() - 600);
    const std::string truncated = dir.file("truncated.wav");
    tq::testing::write_file_bytes(truncated, cut);
    struct Case {
        std::vector<std::string> options;
        std::string input;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"--generate-lfe"}, lfe_active,
         "source LFE is active; --generate-lfe is blocked unless --force-generate-lfe is supplied"},
        {{"--thx", "--crossover", "90"}, lfe_active, "THX mode fixes crossover at 80 Hz; remove the crossover override"},
        {{"--matrix-decode", "--thx", "--crossover", "90"}, stereo,
         "THX mode fixes crossover at 80 Hz; remove the crossover override"},
        {{"--bass-management"}, stereo, "bass processing currently requires canonical 5.1 output layout"},
        {{"--matrix-decode", "--generate-lfe"}, stereo,
         "--matrix-decode does not use --generate-lfe; use --bass-management to redirect bass into .1"},
        {{}, truncated, "Truncated WAVE/RF64 data chunk"},
        {{"--matrix-decode"}, truncated, "Truncated WAVE/RF64 data chunk"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const std::string out = dir.file("refused.ac3");
        std::vector<std::string> args = {c.input, out};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const ProcessResult r = run_ac3(args);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.err, "Error: " + c.message + "\n");
        EXPECT_FALSE(tq::testing::file_exists(out));
    }
    // The same active-LFE input is accepted once --force-generate-lfe is given.
    const ProcessResult forced = run_ac3({lfe_active, dir.file("forced.ac3"), "--generate-lfe", "--force-generate-lfe"});
    EXPECT_EQ(forced.exit_code, 0) << forced.err;
    EXPECT_TRUE(tq::testing::file_exists(dir.file("forced.ac3")));

    // The streaming passes re-read the input: the same file as output is
    // refused before anything is created or truncated.
    const std::vector<std::uint8_t> before = tq::testing::read_file_bytes(stereo);
    // Giving the input as its own output is refused on both roads, and the input's bytes are left
    // unchanged.
    for (const std::vector<std::string>& args : {std::vector<std::string>{stereo, stereo},
                                                 std::vector<std::string>{stereo, stereo, "--matrix-decode"}}) {
        const ProcessResult same = run_ac3(args);
        EXPECT_EQ(same.exit_code, 2);
        EXPECT_EQ(same.err, "Error: Input and output must be different files\n");
        EXPECT_TRUE(tq::testing::read_file_bytes(stereo) == before);
    }
}

// Stereo with L = R steers into the centre, L = -R into the surrounds; the
// decoded levels follow (after the 18 ms attack). The steering maxima are
// reported on the Matrix line.
TEST(Ac3StreamingCli, MatrixSteersToCentreAndSurrounds) {
    // The test is skipped when ffmpeg is not available. Each case is half a second of a 1 kHz
    // tone.
    TQ_REQUIRE_TOOL("ffmpeg");
    TempDir dir;
    const double amplitude = 0.4;
    const double in_rms = amplitude / std::sqrt(2.0);
    struct Case {
        const char* name;
        double right_sign;
        const char* matrix_line;
        int loud_channel;
        double loud_db;  // level of the loud channel against the input
    };
    const Case cases[] = {
        {"centre", 1.0, "Matrix:     streaming stereo -> L/C/R/S discrete bed; LFE silent, max C steer 1.00, max S steer 0.00",
         2, 20.0 * std::log10(std::sqrt(2.0))},
        {"surround", -1.0, "Matrix:     streaming stereo -> L/C/R/S discrete bed; LFE silent, max C steer 0.00, max S steer 1.00",
         4, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string wav = write_wav(dir, c.name, 48000, 2, 24000, [&](int ch, std::size_t i) {
            return (ch == 1 ? c.right_sign : 1.0) * sine_at(1000.0, 48000, i, amplitude);
        });
        const std::string out = dir.file(std::string(c.name) + ".ac3");
        const ProcessResult r = run_ac3({wav, out, "--matrix-decode", "--rear-delay", "0"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(line_with(r.out, "Matrix:"), c.matrix_line);
        const Decoded d = decode(out);
        ASSERT_EQ(d.channels, 6);
        // Frames 9600 to 19200 (0.2 to 0.4 s) lie past the steering attack and the codec delay.
        const std::size_t begin = 9600, end = 19200;
        EXPECT_NEAR(level_db(channel_rms(d, c.loud_channel, begin, end), in_rms), c.loud_db, 0.5);
        if (c.loud_channel == 4) {
            EXPECT_NEAR(level_db(channel_rms(d, 5, begin, end), in_rms), 0.0, 0.5);
        }
        for (int ch : {0, 1}) EXPECT_LT(level_db(channel_rms(d, ch, begin, end), in_rms), -30.0) << ch;
        // The channel not being steered to (the surround for the centre case, C for the surround
        // case) must stay below -60 dB. L and R must stay below -30 dB.
        EXPECT_LT(level_db(channel_rms(d, c.loud_channel == 2 ? 4 : 2, begin, end), in_rms), -60.0);
    }
}

// 7.1 with a tone of its own in every channel but the LFE: after the fold
// each surround holds its side tone at full level and its back tone at the
// fold gain (-3.0103 dB), and nothing of the other side, on both roads.
// Measured at 448 kbit/s: every tone within 0.0001 dB of its level, the
// other side's tones at -116 dB or lower; locked at 0.1 dB and -60 dB (a
// back channel in a side's place is 3 dB off).
TEST(Ac3StreamingCli, RearFoldKeepsEachSurroundsOwnChannels) {
    TQ_REQUIRE_TOOL("ffmpeg");
    TempDir dir;
    //                      L       R       C     LFE  back-L back-R side-L side-R
    const double hz[8] = {1100.0, 1300.0, 1500.0, 0.0, 300.0, 500.0, 700.0, 900.0};
    const double amplitude = 0.25;
    const std::string wav = write_wav(dir, "rears", 48000, 8, 48000, [&](int ch, std::size_t i) {
        return ch == 3 ? 0.0 : sine_at(hz[ch], 48000, i, amplitude);
    });
    struct Expect {
        int channel;     // decoded 5.1 channel: L R C LFE Ls Rs
        int source;      // the 7.1 channel whose tone it carries
        double gain_db;  // 0, or the fold gain for a back channel
    };
    // Each entry pairs a decoded 5.1 channel with the 7.1 channel whose tone it should carry, and
    // the level expected: 0 dB, or -3.0103 dB for a back channel.
    const Expect expected[] = {{0, 0, 0.0}, {1, 1, 0.0}, {2, 2, 0.0}, {4, 4, -3.0103}, {4, 6, 0.0},
                               {5, 5, -3.0103}, {5, 7, 0.0}};
    for (const bool whole_file : {false, true}) {
        SCOPED_TRACE(whole_file ? "whole file" : "streaming");
        const std::string out = dir.file(whole_file ? "w.ac3" : "s.ac3");
        std::vector<std::string> args = {wav, out, "--quiet"};
        if (whole_file) args.push_back("--no-streaming");
        const ProcessResult r = run_ac3(args);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const Decoded d = decode(out);
        ASSERT_EQ(d.channels, 6);
        const std::size_t begin = 9600, end = 38400;
        for (const Expect& e : expected) {
            const double level = tq::testing::tone_amplitude(d.samples, 6, e.channel, hz[e.source], 48000, begin, end);
            EXPECT_NEAR(20.0 * std::log10(level / amplitude), e.gain_db, 0.1) << e.channel << " from " << e.source;
        }
        // Each surround is free of the other side's rear tones.
        const std::pair<int, int> foreign_tones[] = {{4, 5}, {4, 7}, {5, 4}, {5, 6}};
        for (const auto& [channel, foreign] : foreign_tones) {
            const double level = tq::testing::tone_amplitude(d.samples, 6, channel, hz[foreign], 48000, begin, end);
            EXPECT_LT(20.0 * std::log10(std::max(level, 1e-12) / amplitude), -60.0) << channel << " has " << foreign;
        }
    }
}

// Bass management moves a 40 Hz tone on L into the LFE (LR4 low part
// -0.5 dB at 40 Hz) and leaves L at least 20 dB down (high part -24.6 dB).
TEST(Ac3StreamingCli, BassManagementMovesLowBassIntoTheLfe) {
    // One second of a 40 Hz tone on L only.
    TQ_REQUIRE_TOOL("ffmpeg");
    TempDir dir;
    const std::string wav = write_wav(dir, "bass", 48000, 6, 48000, [](int ch, std::size_t i) {
        return ch == 0 ? sine_at(40.0, 48000, i, 0.5) : 0.0;
    });
    const std::string out = dir.file("bass.ac3");
    const ProcessResult r = run_ac3({wav, out, "--bass-management"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const Decoded d = decode(out);
    ASSERT_EQ(d.channels, 6);
    const double in_rms = 0.5 / std::sqrt(2.0);
    // The window of frames 12000 to 44000 skips the filters' settling at the start and the tail at
    // the end.
    const double lfe_db = level_db(channel_rms(d, 3, 12000, 44000), in_rms);
    const double left_db = level_db(channel_rms(d, 0, 12000, 44000), in_rms);
    EXPECT_NEAR(lfe_db, -0.5, 1.0);
    EXPECT_LT(left_db, -20.0);
}

// A 1 kHz tone at each supported rate decodes as the analytic 1 kHz tone at
// 48 kHz, 256 samples late (the codec's delay). SNR measured at 448 kbit/s
// stereo: 91.3 dB at every rate (88.2 kHz measured 89.9 dB with 47 Blackman
// taps, the filter's own error showing; 176.4 kHz 86.7 dB with 47 taps);
// locked 5 dB below.
TEST(Ac3StreamingCli, ToneFromEveryRateDecodesAsThe48kTone) {
    // Each input lasts a quarter of a second at its own rate. It is compared with a 12000-sample,
    // 0.25 s reference at 48 kHz, with 256 passed to snr_db for the codec's delay.
    TQ_REQUIRE_TOOL("ffmpeg");
    TempDir dir;
    struct Case {
        std::uint32_t rate;
        double floor_db;
    };
    // Every rate must clear the same 86 dB floor.
    for (const Case& c : {Case{44100, 86}, Case{48000, 86}, Case{88200, 86}, Case{96000, 86}, Case{176400, 86},
                          Case{192000, 86}}) {
        const std::uint32_t rate = c.rate;
        SCOPED_TRACE(rate);
        const std::string wav = write_wav(dir, "tone" + std::to_string(rate), rate, 2, rate / 4,
                                          [&](int, std::size_t i) { return sine_at(1000.0, rate, i, 0.5); });
        const std::string out = dir.file("tone" + std::to_string(rate) + ".ac3");
        const ProcessResult r = run_ac3({wav, out});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const Decoded d = decode(out);
        ASSERT_EQ(d.rate, 48000);
        ASSERT_EQ(d.channels, 2);
        std::vector<double> reference(12000);
        for (std::size_t i = 0; i < reference.size(); ++i) reference[i] = sine_at(1000.0, 48000, i, 0.5);
        std::vector<double> left(d.samples.size() / 2);
        for (std::size_t i = 0; i < left.size(); ++i) left[i] = d.samples[2 * i];
        const double snr = tq::testing::snr_db(reference, left, 256, 2000);
        RecordProperty("snr_db_" + std::to_string(rate), std::to_string(snr));
        EXPECT_GT(snr, c.floor_db);
    }
}

// Filter designs, steering constants and test tones go through the
// deterministic math layer: the bytes do not depend on the processor's
// variants of glibc's functions.
TEST(Ac3StreamingCli, OutputDoesNotDependOnTheMathLibraryVariant) {
    // Two runs go through the filter design, steering, resampling and bass code: a matrix run at
    // 44.1 kHz and a 7.1 run at 176.4 kHz with generated LFE.
    TempDir dir;
    const std::string stereo = write_wav(dir, "stereo", 44100, 2, 8000, [](int ch, std::size_t i) {
        return sine_at(70.0 + 500.0 * ch, 44100, i, 0.4);
    });
    const std::string seven_one = write_wav(dir, "seven_one", 176400, 8, 30000, [](int ch, std::size_t i) {
        return ch == 3 ? 0.0 : sine_at(45.0 + 200.0 * ch, 176400, i, 0.3);
    });
    const std::vector<std::vector<std::string>> runs = {
        {stereo, "--matrix-decode", "--bass-management", "--crossover", "100"},
        {seven_one, "--generate-lfe", "--lfe-gain", "-4.5", "--surround-mix-gain", "-4"},
    };
    for (const auto& run : runs) {
        std::vector<std::string> plain = {TQ_AC3_EXE, run[0], dir.file("plain.ac3"), "--quiet"};
        plain.insert(plain.end(), run.begin() + 1, run.end());
        std::vector<std::string> limited = plain;
        limited[2] = dir.file("limited.ac3");
        tq::testing::ProcessOptions env;
        // GLIBC_TUNABLES turns off glibc's AVX2 and FMA variants for the second run. Identical
        // bytes show the output does not rely on them.
        env.env = {{"GLIBC_TUNABLES", "glibc.cpu.hwcaps=-AVX2,-FMA"}};
        ASSERT_EQ(tq::testing::run_process(plain).exit_code, 0);
        ASSERT_EQ(tq::testing::run_process(limited, env).exit_code, 0);
        EXPECT_TRUE(tq::testing::read_file_bytes(plain[2]) == tq::testing::read_file_bytes(limited[2])) << run[0];
    }
}

// A full disk fails the run on both streaming paths and on the silent
// shortcut: writes, the flush and the close are checked.
TEST(Ac3StreamingCli, FullDiskFailsTheRun) {
    // Every write to /dev/full fails with "No space left on device". The test is skipped where
    // that device does not exist.
    if (!tq::testing::file_exists("/dev/full")) GTEST_SKIP() << "/dev/full is not available";
    TempDir dir;
    const std::string tone = write_wav(dir, "tone", 48000, 2, 20000, [](int, std::size_t i) {
        return sine_at(440.0, 48000, i, 0.3);
    });
    const std::string silent = write_wav(dir, "silent", 48000, 6, 20000, [](int, std::size_t) { return 0.0; });
    // The three runs cover the plain streaming encode, the matrix encode, and the silent shortcut
    // (a silent 5.1 input that writes only silent frames).
    for (const std::vector<std::string>& args : {std::vector<std::string>{tone, "/dev/full"},
                                                 std::vector<std::string>{tone, "/dev/full", "--matrix-decode"},
                                                 std::vector<std::string>{silent, "/dev/full"}}) {
        const ProcessResult r = run_ac3(args);
        EXPECT_EQ(r.exit_code, 2) << args.size();
        EXPECT_EQ(r.err, "Error: Failed while writing AC-3 output: No space left on device\n");
    }
}

}  // namespace
