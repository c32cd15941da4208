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
        // In silence, the threshold in quiet: lowest from 3.2 to 4.5 kHz,
        // held there over the top octave (a -70 dBFS tone at 19 kHz is heard
        // as one at 4 kHz is, a -120 dBFS one is not), higher in the bass (a
        // -106 dBFS tone at 60 Hz is not heard, a -100 dBFS one at 4 kHz is);
        // error above the source's band counts against it like any other.
        std::vector<double> top = silence(), middle = silence(), faint_top = silence();
        std::vector<double> bass = silence(), faint_middle = silence();
        add_tone(top, 19000.0, -70.0);
        add_tone(middle, 4000.0, -70.0);
        add_tone(faint_top, 19000.0, -120.0);
        add_tone(bass, 60.0, -106.0);
        add_tone(faint_middle, 4000.0, -100.0);
        rows.push_back({"tone at 19 kHz in silence", silence(), top, true});
        rows.push_back({"tone at 4 kHz in silence", silence(), middle, true});
        rows.push_back({"-120 dBFS tone at 19 kHz in silence", silence(), faint_top, false});
        rows.push_back({"-106 dBFS tone at 60 Hz in silence", silence(), bass, false});
        rows.push_back({"-100 dBFS tone at 4 kHz in silence", silence(), faint_middle, true});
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

// A mask made over 256 samples more than the error (2048 against the
// frame's 1792): the error's last samples are judged by two windows like
// any others, not by the tail of one, and a sound in those 256 samples
// pre-masks them (the encoder hands silence there: a streamed frame is
// coded from its own span).
TEST(Ac3HeardDistortion, TheFrameIsHeardIntoTheNextFramesFirstSamples) {
    constexpr std::size_t k_heard = k_span + 256;
    const std::vector<double> quiet(k_heard, 0.0);
    std::vector<double> late = silence(), middle = silence();
    add_noise(late, -70.0, k_span - 92, k_span, 5);
    add_noise(middle, -70.0, 1000, 1092, 5);
    const double d_late = d_of(quiet, late);
    const double d_middle = d_of(quiet, middle);
    std::printf("noise in the frame's last 92 samples D %.2f, in its middle D %.2f\n", d_late, d_middle);
    // The same noise is heard as much at the frame's end as in its middle
    // (judged by the tail of the last window alone, it read 14.0 against 29.8).
    EXPECT_NEAR(d_late, d_middle, 0.1 * d_middle);
    // A click 8 samples into the next frame hides the 2 ms of noise before
    // it; the same noise with nothing after it is heard.
    std::vector<double> click(k_heard, 0.0);
    add_noise(click, -10.0, k_span + 8, k_heard, 11);
    EXPECT_LE(d_of(click, late), k_masked_at_most);
    EXPECT_GE(d_of(quiet, late), k_heard_at_least);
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

// Each window's band energies are its sine-windowed spectrum: two long-
// transform bins per 187.5 Hz bin, each half its energy over the window's,
// summed over the A/52 bands (the spectrum as a plain sum, against the FFT).
TEST(Ac3HeardDistortion, BandEnergiesAreTheWindowedSpectrum) {
    std::vector<double> x = silence();
    add_tone(x, 1000.0, -6.0);
    add_noise(x, -30.0, 300, 1500);
    const HeardBands bands = heard_band_energies(x);
    ASSERT_EQ(bands.size(), (k_span - k_heard_window) / k_heard_hop + 1);
    // The A/52 band of each long-transform bin below 253.
    std::vector<std::size_t> band_of(253);
    for (std::size_t k = 0, b = 0, edge = 1; k < 253; ++k) {
        static const unsigned starts[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                          17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 31, 34, 37, 40, 43,
                                          46, 49, 55, 61, 67, 73, 79, 85, 97, 109, 121, 133, 157, 181, 205, 229};
        while (edge < 50 && k >= starts[edge]) b = edge++;
        band_of[k] = b;
    }
    for (const std::size_t w : {std::size_t{0}, std::size_t{5}, bands.size() - 1}) {
        std::vector<double> expected(k_heard_bands, 0.0);
        for (std::size_t k = 0; k < k_heard_window / 2; ++k) {
            double re = 0.0, im = 0.0;
            for (std::size_t n = 0; n < k_heard_window; ++n) {
                const double y = x[w * k_heard_hop + n] * std::sin(M_PI * (double(n) + 0.5) / k_heard_window);
                re += y * std::cos(2.0 * M_PI * double(k * n) / k_heard_window);
                im -= y * std::sin(2.0 * M_PI * double(k * n) / k_heard_window);
            }
            const double e = (re * re + im * im) * 2.0 / (256.0 * 128.0) * 0.5;
            for (const std::size_t bin : {2 * k, 2 * k + 1}) {
                if (bin < 253) expected[band_of[bin]] += e;
            }
        }
        for (std::size_t b = 0; b < k_heard_bands; ++b) {
            EXPECT_NEAR(bands[w][b], expected[b], 1e-9 * expected[b] + 1e-20) << "window " << w << " band " << b;
        }
    }
}

}  // namespace
}  // namespace tq::ac3
