#include "ac3/encoder/heard_distortion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace tq::ac3 {
namespace {

constexpr std::size_t k_span = 1792;  // a frame's span: 13 windows

std::vector<double> silence() { return std::vector<double>(k_span, 0.0); }

// A sine of `dbfs` peak level at f Hz over samples [from, to).
void add_tone(std::vector<double>& x, double f, double dbfs, std::size_t from = 0, std::size_t to = k_span) {
    const double a = std::pow(10.0, dbfs / 20.0);
    for (std::size_t n = from; n < to && n < x.size(); ++n) x[n] += a * std::sin(2.0 * M_PI * f * double(n) / 48000.0);
}

// White noise of `dbfs` peak over samples [from, to).
void add_noise(std::vector<double>& x, double dbfs, std::size_t from, std::size_t to, std::uint32_t seed = 1) {
    const double a = std::pow(10.0, dbfs / 20.0);
    std::uint32_t s = seed;
    for (std::size_t n = from; n < to && n < x.size(); ++n) {
        s = s * 1664525u + 1013904223u;
        x[n] += a * (double(s >> 8) / double(1u << 23) - 1.0);
    }
}

double d_of(const std::vector<double>& signal, const std::vector<double>& error) {
    return heard_distortion({error}, frame_mask({signal}));
}

// The heard part of an error, D, against what the signal masks.
struct Row {
    std::string what;
    std::vector<double> signal;
    std::vector<double> error;
    bool heard;
};

// An error masked leaves D near 0 (a fraction of a dB in a few of the 13
// windows); one heard stands out by tens of dB windows.
constexpr double k_masked_at_most = 2.0;
constexpr double k_heard_at_least = 20.0;

TEST(Ac3HeardDistortion, TableOfMaskers) {
    std::vector<Row> rows;
    {
        // A -20 dBFS tone at 1 kHz hides a -80 dBFS tone 100 Hz above it,
        // not one an octave above, nor one an octave below (masking spreads
        // upwards in frequency).
        std::vector<double> s = silence();
        add_tone(s, 1000.0, -20.0);
        std::vector<double> near = silence(), octave_up = silence(), octave_down = silence();
        add_tone(near, 1100.0, -80.0);
        add_tone(octave_up, 2000.0, -80.0);
        add_tone(octave_down, 500.0, -80.0);
        rows.push_back({"tone 100 Hz above a tone", s, near, false});
        rows.push_back({"tone an octave above a tone", s, octave_up, true});
        rows.push_back({"tone an octave below a tone", s, octave_down, true});
    }
    {
        // Noise before an onset at sample 1280: pre-masked a few ms before
        // it, not 20 ms before.
        std::vector<double> s = silence();
        add_noise(s, -10.0, 1280, k_span);
        std::vector<double> just_before = silence(), long_before = silence();
        add_noise(just_before, -70.0, 1280 - 160, 1280, 7);  // 3.3 ms before the onset
        add_noise(long_before, -70.0, 0, 1280 - 960, 7);     // more than 20 ms before
        rows.push_back({"noise 3 ms before an onset", s, just_before, false});
        rows.push_back({"noise 20 ms before an onset", s, long_before, true});
    }
    {
        // Noise after a burst that ends at sample 512: post-masked 10 ms
        // after it, heard where no burst came before.
        std::vector<double> s = silence();
        add_noise(s, -10.0, 0, 512);
        std::vector<double> after = silence();
        add_noise(after, -70.0, 512 + 480, 512 + 720, 9);
        rows.push_back({"noise 10 ms after a burst", s, after, false});
        rows.push_back({"the same noise in silence", silence(), after, true});
    }
    {
        // In silence, the threshold in quiet: a -70 dBFS tone at 19 kHz is
        // not heard, one at 4 kHz is; error above the source's band counts
        // against it like any other.
        std::vector<double> top = silence(), middle = silence();
        add_tone(top, 19000.0, -70.0);
        add_tone(middle, 4000.0, -70.0);
        rows.push_back({"tone at 19 kHz in silence", silence(), top, false});
        rows.push_back({"tone at 4 kHz in silence", silence(), middle, true});
        std::vector<double> low_band = silence();
        add_tone(low_band, 2000.0, -20.0);
        rows.push_back({"tone at 4 kHz above a 2 kHz tone's band", low_band, middle, true});
    }
    for (const Row& r : rows) {
        const double d = d_of(r.signal, r.error);
        if (r.heard) {
            EXPECT_GE(d, k_heard_at_least) << r.what;
        } else {
            EXPECT_LE(d, k_masked_at_most) << r.what;
        }
        std::printf("%-44s D %.2f\n", r.what.c_str(), d);
    }
}

TEST(Ac3HeardDistortion, LouderErrorIsHeardMoreAndChannelsAdd) {
    std::vector<double> s = silence();
    add_tone(s, 1000.0, -20.0);
    std::vector<double> quiet = silence(), loud = silence();
    add_noise(quiet, -50.0, 0, k_span, 3);
    add_noise(loud, -40.0, 0, k_span, 3);
    const double dq = d_of(s, quiet);
    const double dl = d_of(s, loud);
    EXPECT_GT(dl, dq + 13 * 8.0);  // 10 dB more over 13 windows, nearly all heard
    // Two channels: each judged against its own mask, the sum of both.
    const FrameMask both = frame_mask({s, silence()});
    EXPECT_NEAR(heard_distortion({quiet, quiet}, both), dq + d_of(silence(), quiet), 1e-9);
    EXPECT_EQ(heard_distortion({silence(), silence()}, both), 0.0);
}

}  // namespace
}  // namespace tq::ac3
