// Pre-echo before onsets as a listener hears it: castanet-like attacks over
// a quiet sustained chord and clicks over a quiet bed, with onsets at every
// kind of position inside their audio blocks (0 to 255 samples in) and in
// every block of their frames, coded by default and with
// --no-block-switching at 96, 192, 448 and 640 kbit/s, stereo and 5.1,
// decoded by FFmpeg. Per onset, the worst 256-sample window SNR from 1536
// samples before the onset to 64 after it, over the full-bandwidth channels:
// the stretch a long transform fills with the onset's coding noise. Each
// signal's figures, default against off, are printed as a table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "ac3/encoder/tests/ac3_round_trip.h"
#include "testing/judges.h"
#include "testing/onset_signals.h"
#include "testing/signals.h"
#include "testing/temp_dir.h"

namespace tq::ac3::testing {
namespace {

using tq::testing::TempDir;

constexpr std::size_t kBefore = 1536;  // measured from this many samples before an onset
constexpr std::size_t kAfter = 64;     // to this many after it
constexpr std::size_t kWindow = 256;
constexpr std::size_t kHop = 16;
constexpr double kJudgedFromDbfs = -90.0;  // quieter windows are not judged
constexpr std::size_t kLfe = tq::testing::kOnsetLfe;  // WAVE order L R C LFE Ls Rs
constexpr std::size_t kBurstLength = 2000;  // a burst ends 816 samples before the next onset's measured stretch

// The onsets as the shared onset signals place them (56 of them, each at
// another position in its block and over every block of a frame), with this
// test's own bursts and beds.
using tq::testing::OnsetSignal;
using tq::testing::place_onsets;

// Bursts of `burst` at each onset, rising linearly over `attack` samples
// and decaying with time constant `decay`, each scaled to peak at `peak` in
// its loudest channel.
void add_bursts(OnsetSignal& s, const std::vector<double>& burst, double peak, double attack, double decay) {
    const int channels = static_cast<int>(s.planar.size());
    std::vector<double> shaped(kBurstLength);
    for (std::size_t onset : s.onsets) {
        double largest = 1e-30;
        for (std::size_t n = 0; n < shaped.size(); ++n) {
            const double t = static_cast<double>(n);
            shaped[n] = std::min(1.0, (t + 1.0) / attack) * std::exp(-t / decay) * burst[onset + n];
            largest = std::max(largest, std::abs(shaped[n]));
        }
        for (std::size_t ch = 0; ch < s.planar.size(); ++ch) {
            const double gain = tq::testing::onset_pan_gain(channels, ch) * peak / largest;
            for (std::size_t n = 0; n < shaped.size(); ++n) s.planar[ch][onset + n] += gain * shaped[n];
        }
    }
}

// Castanet-like attacks: bursts of 1-9 kHz noise peaking near -5 dBFS,
// 0.3 ms attack, about 12 ms of decay, over a sustained chord at -35 dBFS
// (G major, four notes) in every full-bandwidth channel.
OnsetSignal castanets(int channels) {
    OnsetSignal s = place_onsets(channels);
    const std::size_t frames = s.planar[0].size();
    const std::vector<double> chord = tq::testing::sine_chord({196.0, 246.9, 293.7, 392.0}, 48000.0, frames, 0.0126);
    for (std::size_t ch = 0; ch < s.planar.size(); ++ch) {
        if (channels == 6 && ch == kLfe) continue;
        s.planar[ch] = chord;
    }
    add_bursts(s, bandpassed_noise(frames, 1.0, 1000.0, 9000.0, 31), 0.56, 14.4, 192.0);
    return s;
}

// Clicks: full-band noise bursts from -1 dBFS decaying over about 6 ms,
// over a 997 Hz tone at -59 dBFS.
OnsetSignal clicks(int channels) {
    OnsetSignal s = place_onsets(channels);
    const std::size_t frames = s.planar[0].size();
    const std::vector<double> bed = tq::testing::sine(997.0, 48000.0, frames, 0.0016);
    for (std::size_t ch = 0; ch < s.planar.size(); ++ch) {
        if (channels == 6 && ch == kLfe) continue;
        s.planar[ch] = bed;
    }
    add_bursts(s, lowpassed_noise(frames, 1.0, 20000.0, 37), 0.89, 1.0, 300.0);
    return s;
}

// Per onset, the worst window SNR in dB over the full-bandwidth channels.
std::vector<double> onset_snr_db(const OnsetSignal& s, const std::vector<std::vector<double>>& decoded) {
    const double judged_energy = std::pow(10.0, kJudgedFromDbfs / 10.0) * kWindow;
    std::vector<double> out;
    for (std::size_t onset : s.onsets) {
        double worst = 300.0;
        for (std::size_t ch = 0; ch < s.planar.size() && ch < decoded.size(); ++ch) {
            if (s.planar.size() == 6 && ch == kLfe) continue;
            const std::vector<double>& x = s.planar[ch];
            for (std::size_t start = onset - kBefore; start + kWindow <= onset + kAfter; start += kHop) {
                double signal = 0.0, error = 0.0;
                for (std::size_t n = start; n < start + kWindow; ++n) {
                    const double y = n + k_decoder_delay < decoded[ch].size() ? decoded[ch][n + k_decoder_delay] : 0.0;
                    signal += x[n] * x[n];
                    error += (y - x[n]) * (y - x[n]);
                }
                if (signal < judged_energy) continue;
                worst = std::min(worst, 10.0 * std::log10(signal / std::max(error, 1e-30)));
            }
        }
        out.push_back(std::min(worst, 300.0));
    }
    return out;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// One signal at one rate, default against --no-block-switching.
struct OnsetFigures {
    double median_on = 0.0, median_off = 0.0;
    double median_best = 0.0;  // per onset the better of the two codings
    double worst_on = 0.0, worst_off = 0.0;
    int better_10 = 0, worse_3 = 0;  // onsets more than 10 dB better, 3 dB worse than off
};

OnsetFigures measure(const OnsetSignal& s, std::uint32_t kbps, const std::string& name, TempDir& dir) {
    std::vector<double> snr[2];
    for (const bool switching : {true, false}) {
        Ac3EncoderOptions o;
        o.bitrate_kbps = kbps;
        o.block_switching = switching ? 1 : 0;
        const std::string path = dir.file(name + std::to_string(kbps) + (switching ? "on.ac3" : "off.ac3"));
        const Decoded d = encode_and_decode(make_audio(s.planar, s.planar.size() == 6 ? kLayout51 : kLayoutStereo),
                                            o, path);
        EXPECT_TRUE(d.ok) << path << ": " << d.errors;
        snr[switching ? 0 : 1] = onset_snr_db(s, d.channels);
    }
    OnsetFigures f;
    std::vector<double> best;
    for (std::size_t k = 0; k < snr[0].size(); ++k) {
        best.push_back(std::max(snr[0][k], snr[1][k]));
        f.better_10 += snr[0][k] > snr[1][k] + 10.0;
        f.worse_3 += snr[0][k] < snr[1][k] - 3.0;
    }
    f.median_on = median(snr[0]);
    f.median_off = median(snr[1]);
    f.median_best = median(best);
    f.worst_on = *std::min_element(snr[0].begin(), snr[0].end());
    f.worst_off = *std::min_element(snr[1].begin(), snr[1].end());
    std::printf("| %s, %u | %.1f | %.1f | %.1f | %d | %d | worst %.1f / off %.1f | best-of-two median %.1f |\n",
                name.c_str(), kbps, f.median_off, f.median_on, f.median_on - f.median_off, f.better_10, f.worse_3,
                f.worst_on, f.worst_off, f.median_best);
    return f;
}

// Floors of one signal at one rate, under the figures measured with the
// present rule (default against --no-block-switching on the same input).
struct OnsetCase {
    std::uint32_t kbps;
    double least_median_gain_db;  // default's median at least this far above off's
    double least_worst_gain_db;   // default's worst onset at least this far above off's
    int most_worse_onsets;        // onsets more than 3 dB worse than off
};

constexpr double kNone = -1000.0;
// Default's median within this of the median of the better coding per onset.
constexpr double kMedianFromBestDb = 1.0;

void expect_floors(const OnsetSignal& s, const std::string& name, const std::vector<OnsetCase>& cases) {
    TQ_REQUIRE_TOOL("ffmpeg");
    TempDir dir;
    std::printf("| input, kbit/s | off median | default median | gain | >10 dB better | >3 dB worse | worst |\n");
    for (const OnsetCase& c : cases) {
        const OnsetFigures f = measure(s, c.kbps, name, dir);
        const std::string where = name + " at " + std::to_string(c.kbps) + " kbit/s";
        EXPECT_GE(f.median_on, f.median_best - kMedianFromBestDb) << where;
        EXPECT_LE(f.worse_3, c.most_worse_onsets) << where;
        EXPECT_GE(f.median_on, f.median_off + c.least_median_gain_db) << where;
        EXPECT_GE(f.worst_on, f.worst_off + c.least_worst_gain_db) << where;
    }
}

// Measured (median gain over off, dB; onsets 3 dB worse): 2.0 at 96, 192,
// 448, 640 kbit/s: 6.9, 13.9, 0.6, 1.3 (none worse); 5.1: 0.0, 3.8, 8.0,
// 9.4 (none worse). At 192 kbit/s the median gains at least 9 dB in stereo
// and 2.5 dB in 5.1.
TEST(Ac3OnsetPreEcho, StereoCastanetsOverAQuietChordGainBeforeTheirOnsets) {
    expect_floors(castanets(2), "castanets 2.0",
                  {{96, 4.5, kNone, 1}, {192, 12.0, kNone, 1}, {448, -0.5, kNone, 1}, {640, -0.5, kNone, 1}});
}

TEST(Ac3OnsetPreEcho, SurroundCastanetsOverAQuietChordGainBeforeTheirOnsets) {
    expect_floors(castanets(6), "castanets 5.1",
                  {{96, -0.5, kNone, 1}, {192, 2.5, kNone, 1}, {448, 6.5, kNone, 1}, {640, 7.0, kNone, 1}});
}

// Measured (median gain; worst onset's gain; onsets 3 dB worse): 2.0 at 96,
// 192, 448, 640 kbit/s: 8.5, 11.0, 14.0, 14.5; worst 3.5, 8.0, 11.6, 3.9;
// none worse. 5.1: 4.9, 8.3, 9.1, 15.3; worst 1.0, 6.1, 7.2, 9.1; 1 worse at
// 96, none at the others. At 192 kbit/s the median click gains at least
// 7 dB, and at 448 the worst at least 6 dB. The worst clicks lie late in a
// frame's last block, where the next frame's first block holds them too:
// where that block does not pay for its finer steps as the frame before
// paid for the click's, the worst stereo click at 192 kbit/s gains 5.8 dB
// and the worst 5.1 click at 640 kbit/s 5.4 dB.
TEST(Ac3OnsetPreEcho, StereoClicksOverAQuietBedGainBeforeTheirOnsets) {
    expect_floors(clicks(2), "clicks 2.0",
                  {{96, 7.0, 2.0, 1}, {192, 8.5, 7.0, 1}, {448, 11.5, 9.5, 1}, {640, 13.0, 2.5, 1}});
}

TEST(Ac3OnsetPreEcho, SurroundClicksOverAQuietBedGainBeforeTheirOnsets) {
    expect_floors(clicks(6), "clicks 5.1",
                  {{96, 3.0, 0.0, 1}, {192, 7.0, 4.5, 1}, {448, 7.5, 6.0, 1}, {640, 13.5, 7.5, 1}});
}

// Clicks over a -40 dBFS pink bed, 5.1: the samples before each click lie
// only 21-29 dB under it. Measured (median gain; onsets more than 10 dB
// better) at 448 and 640 kbit/s: 8.8 and 13.4 dB, 22 and 36 of 56. Where
// the frame does not pay for finer steps around such an onset, its short
// blocks take little out: 5.3 and 6.5 dB, 4 and 9.
TEST(Ac3OnsetPreEcho, SurroundClicksOverALouderBedPayForTheirOnsets) {
    expect_floors(tq::testing::clicks_over_bed(6, -40.0), "clicks over -40 dBFS 5.1",
                  {{448, 7.5, kNone, 1}, {640, 11.0, kNone, 1}});
}

// Per onset of channel `ch`, that channel's worst window SNR in dB, as
// onset_snr_db hears every channel.
std::vector<double> channel_onset_snr_db(const OnsetSignal& s, const std::vector<double>& decoded, std::size_t ch) {
    OnsetSignal one;
    one.planar = {s.planar[ch]};
    for (std::size_t k = 0; k < s.onsets.size(); ++k) one.onsets.push_back(s.onset(ch, k));
    return onset_snr_db(one, {decoded});
}

// A click late in a frame's last block (from its 128th sample on) lies in
// the first half of the next frame's first block's long transform, whose
// coding noise fills the quiet before it; the frame that holds it cannot
// take that pre-echo out, and may keep its long blocks. Over a -48 and a
// -40 dBFS bed, in every full-bandwidth channel where --no-block-switching
// leaves such a click's window below 0 dB, the default takes at least 3 dB
// out of it. Measured, the least such gain (five clicks a channel), over
// -48 dBFS: stereo at 192 and 448 kbit/s 4.0 and 9.6 dB, 5.1 3.6 and 4.0 dB;
// over -40 dBFS: 7.0, 7.1, 3.5 and 3.9 dB. Where the next frame's first
// block is coded as after any long block, 2, 0, 25 and 5 of these
// channels' clicks over -48 dBFS and 4, 2, 23 and 14 over -40 dBFS stay
// within 3 dB of long blocks alone, most of them coded exactly so.
TEST(Ac3OnsetPreEcho, ClicksLateInAFramesLastBlockGainBeforeThem) {
    TQ_REQUIRE_TOOL("ffmpeg");
    TempDir dir;
    for (const auto& [channels, bed_dbfs] : {std::pair{2, -48.0}, std::pair{6, -48.0}, std::pair{2, -40.0}, std::pair{6, -40.0}}) {
        const OnsetSignal s = tq::testing::clicks_over_bed(channels, bed_dbfs);
        std::vector<std::size_t> late;
        for (std::size_t k = 0; k < s.onsets.size(); ++k) {
            if (s.onsets[k] / 256 % 6 == 5 && s.onsets[k] % 256 >= 128) late.push_back(k);
        }
        ASSERT_FALSE(late.empty());
        for (const std::uint32_t kbps : {192u, 448u}) {
            std::vector<std::vector<double>> decoded[2];
            for (const bool switching : {true, false}) {
                Ac3EncoderOptions o;
                o.bitrate_kbps = kbps;
                o.block_switching = switching ? 1 : 0;
                const std::string path = dir.file("late" + std::to_string(channels) + "_" + std::to_string(kbps) + "_" +
                                                  std::to_string(int(-bed_dbfs)) + (switching ? "on.ac3" : "off.ac3"));
                const Decoded d = encode_and_decode(make_audio(s.planar, channels == 6 ? kLayout51 : kLayoutStereo), o,
                                                    path);
                ASSERT_TRUE(d.ok) << path << ": " << d.errors;
                decoded[switching ? 0 : 1] = d.channels;
            }
            double least_gain = 300.0;
            int left = 0;
            for (std::size_t ch = 0; ch < s.planar.size(); ++ch) {
                if (channels == 6 && ch == kLfe) continue;
                const std::vector<double> on = channel_onset_snr_db(s, decoded[0][ch], ch);
                const std::vector<double> off = channel_onset_snr_db(s, decoded[1][ch], ch);
                for (const std::size_t k : late) {
                    if (off[k] >= 0.0) continue;
                    least_gain = std::min(least_gain, on[k] - off[k]);
                    left += on[k] < off[k] + 3.0;
                    EXPECT_GE(on[k], off[k] + 3.0) << channels << " channels over " << bed_dbfs << " dBFS at " << kbps
                                                    << " kbit/s, channel " << ch
                                                    << ", click " << k << " (" << s.onsets[k] % 256 << " samples in)";
                }
            }
            std::printf("| late clicks over %.0f dBFS, %d channels, %u kbit/s | least gain %.1f dB | left within 3 dB %d |\n",
                        bed_dbfs, channels, kbps, least_gain, left);
        }
    }
}

}  // namespace
}  // namespace tq::ac3::testing
