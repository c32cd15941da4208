// The lowest bitrate of each coded layout: the demanding signal that set it
// fits there in every frame, and for 5.1 it does not fit one rate lower, so
// the table is neither too strict nor too lax. The command line refuses a rate
// below it before any output exists.
#include "ac3/encoder/layout_bitrate.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "ac3/bitstream/bitrate_table.h"
#include "ac3/encoder/frame_encoder.h"
#include "ac3/encoder/tests/ac3_round_trip.h"
#include "ac3/testing/tq_ac3_process.h"
#include "numeric/det_math.h"
#include "testing/temp_dir.h"

namespace tq::ac3 {
namespace {

// A full-band sweep (20 Hz up to 20 kHz) restarting every `period` samples:
// a new spectrum in every block, the hardest case for the exponents. Each
// channel starts 37 samples further into the sweep.
std::vector<std::vector<double>> repeating_sweeps(std::size_t channels, std::size_t frames, std::size_t period) {
    std::vector<std::vector<double>> planar(channels, std::vector<double>(frames));
    for (std::size_t c = 0; c < channels; ++c) {
        for (std::size_t n = 0; n < frames; ++n) {
            const double t = static_cast<double>((n + 37 * c) % period);
            const double hz = 20.0 + 19980.0 * t / static_cast<double>(period);
            planar[c][n] = 0.9 * dm::sin(2.0 * 3.14159265358979323846 * hz * t / 48000.0 / 2.0);
        }
    }
    return planar;
}

// Frames of `audio` that do not fit at `kbps` with the default switches.
int frames_that_do_not_fit(const PcmAudio& audio, std::uint32_t kbps) {
    int failed = 0;
    const std::uint64_t frames = audio.frame_count() / 1536;
    for (std::uint64_t f = 0; f < frames; ++f) {
        try {
            encode_frame(audio, f, kbps, -31, audio.channels, true, true, true, true, true);
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("unable to fit AC-3 frame even at zero SNR allocation"),
                      std::string::npos)
                << e.what();
            ++failed;
        }
    }
    return failed;
}

TEST(Ac3LayoutBitrate, TheSweepFitsTheLowestRateAndFiveOneNotOneBelow) {
    struct Case {
        std::size_t channels;
        std::uint32_t layout;
        std::uint32_t lowest;
    };
    for (const Case& c : {Case{1, kLayoutMono, 32}, Case{2, kLayoutStereo, 32}, Case{6, kLayout51, 64}}) {
        SCOPED_TRACE(std::to_string(c.channels) + " channels");
        EXPECT_EQ(lowest_bitrate_kbps(static_cast<std::uint32_t>(c.channels)), c.lowest);
        const PcmAudio audio = testing::make_audio(repeating_sweeps(c.channels, 6 * 1536, 2400), c.layout);
        EXPECT_EQ(frames_that_do_not_fit(audio, c.lowest), 0);
        if (c.channels == 6) {
            EXPECT_GT(frames_that_do_not_fit(audio, 56), 0);
        }
    }
    EXPECT_NO_THROW(check_layout_bitrate(32, 2));
    EXPECT_NO_THROW(check_layout_bitrate(64, 6));
    try {
        check_layout_bitrate(56, 6);
        ADD_FAILURE() << "56 kbps accepted for 5.1";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "AC-3 bitrate too low for 5.1 output: 56 kbps (lowest usable: 64 kbps)");
    }
}

// 5.1, 7.1 (folded to 5.1) and stereo with --matrix-decode, on the streaming
// and the whole-file road: refused below 64 kbps with exit code 2, the output
// path left as it was (absent, or an existing file unchanged).
TEST(Ac3LayoutBitrate, TooLowRatesAreRefusedBeforeTheOutputIsTouched) {
    tq::testing::TempDir dir;
    const std::string five_one = dir.file("51.wav"), seven_one = dir.file("71.wav"), stereo = dir.file("20.wav");
    test::write_silent_wav(five_one, 6, 2000);
    test::write_silent_wav(seven_one, 8, 2000);
    testing::write_wav_24(stereo, repeating_sweeps(2, 2000, 2400));
    const std::string message = "Error: AC-3 bitrate too low for 5.1 output: 32 kbps (lowest usable: 64 kbps)\n";
    const std::vector<std::uint8_t> old_bytes = {'o', 'l', 'd'};
    for (const std::vector<std::string>& input : std::vector<std::vector<std::string>>{
             {five_one}, {seven_one}, {stereo, "--matrix-decode"}}) {
        for (const bool whole_file : {false, true}) {
            for (const bool existing : {false, true}) {
                SCOPED_TRACE(input[0] + (whole_file ? " whole-file" : " streaming") + (existing ? " existing" : ""));
                const std::string out = dir.file("out.ac3");
                if (existing) tq::testing::write_file_bytes(out, old_bytes);
                std::vector<std::string> args = input;
                args.insert(args.begin() + 1, out);
                args.insert(args.end(), {"--bitrate", "32"});
                if (whole_file) args.push_back("--no-streaming");
                const auto r = test::run_tq_ac3(args);
                EXPECT_EQ(r.exit_code, 2);
                EXPECT_EQ(r.err, message);
                if (existing) {
                    EXPECT_EQ(tq::testing::read_file_bytes(out), old_bytes);
                    ::unlink(out.c_str());
                } else {
                    EXPECT_FALSE(tq::testing::file_exists(out));
                }
            }
        }
    }
    // The lowest usable rate is taken.
    const auto ok = test::run_tq_ac3({five_one, dir.file("ok.ac3"), "--bitrate", "64", "--quiet"});
    EXPECT_EQ(ok.exit_code, 0) << ok.err;
}

}  // namespace
}  // namespace tq::ac3
