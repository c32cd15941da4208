// How tq-ac3's block switching is heard: any build of tq-ac3 (its path the
// first argument, else the one built beside this benchmark) codes generated
// 48 kHz 24-bit WAVE input by default and with --no-block-switching, stereo
// at 96, 192, 448 and 640 kbit/s and 5.1 at 192, 448 and 640; FFmpeg decodes
// each stream strictly (-xerror, crccheck+bitstream+explode), the decoder's
// 256-sample delay is taken off, and every full-bandwidth channel is judged on
// its own (never a mix of channels; the LFE is not judged). Markdown tables,
// default against off on the same input:
//
// - Onsets (castanet-like attacks over a held chord; decaying clicks over a
//   pink bed at -60, -48 and -40 dBFS; a drum kit over a pad; 56 onsets at
//   56 positions in their block and in every block of the frame, see
//   common/testing/onset_signals.h): per onset the worst 256-sample window
//   SNR (16-sample hop) from 1536 samples before it to 64 after it, and the
//   worst over the 1.5-30 ms after it. Per channel: medians and worst
//   onsets, onsets 3 dB worse than off, onsets whose off window is below
//   0 dB and that stay within 3 dB of it, and after the onset the count 3 dB
//   worse and the worst difference; where the worst onset lies in its block
//   and frame, and the onsets whose stretch decodes exactly as off's (no
//   short block offered or kept there). Then each signal and rate against
//   the aims: the least median and worst-onset gain over the channels, and
//   the onsets 3 dB worse, left within 3 dB of an off window below 0 dB, or
//   3 dB worse in the 30 ms after.
// - Speech (the project's speech signals and an espeak-ng sentence when it
//   is installed) and music (common/testing/music_mix.h and music_signal.h):
//   per channel the SNR in six bands, default / off, the 12 ms windows (any
//   channel) 10 dB (speech) or 6 dB (music) worse than off where their SNR is
//   under 25 dB (windows as the quality judge's, over the whole band), and
//   the worst difference among windows under 25 dB.
// - Every stream: per channel the frames that hold a short block (blksw read
//   back from the stream by the test frame reader).
// - CPU: user + system time of the default over --no-block-switching on
//   a minute of speech, music, clicks and drums, stereo and 5.1, at 192 and
//   448 kbit/s, the least of 3 runs.
//
// Variants: TQ_BENCH_AC3_AIMS=onsets, speech (speech and music) or cpu;
// unset runs all three.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ac3/testing/ac3_frame_reader.h"
#include "bench/bench_program_run.h"
#include "bench/bench_support.h"
#include "testing/judges.h"
#include "testing/music_mix.h"
#include "testing/music_signal.h"
#include "testing/onset_signals.h"
#include "testing/process.h"
#include "testing/signals.h"
#include "testing/speech_signal.h"
#include "testing/temp_dir.h"
#include "testing/wav_fixture.h"

namespace {

using Planar = std::vector<std::vector<double>>;
using tq::testing::OnsetSignal;

constexpr double kRate = 48000.0;
constexpr std::size_t kDelay = 256;     // the decoder's fixed delay against the input
constexpr std::size_t kBefore = 1536;   // an onset's stretch starts this many samples before it
constexpr std::size_t kAfter = 64;      // and ends this many after it
constexpr std::size_t kDecayFrom = 72;  // 1.5 ms after the onset
constexpr std::size_t kDecayTo = 1440;  // to 30 ms after it
constexpr std::size_t kWindow = 256;
constexpr std::size_t kHop = 16;
constexpr double kJudgedFromDbfs = -90.0;  // quieter windows are not judged
constexpr std::size_t kSurroundLate = 480;  // 10 ms
constexpr double kLowSnrDb = 25.0;          // windows judged for a loss under this SNR

struct Band {
    double low, high;
    const char* name;
};
constexpr Band kBands[] = {{0, 2000, "0-2"},         {2000, 4000, "2-4"},   {4000, 8000, "4-8"},
                           {8000, 12000, "8-12"},    {12000, 15000, "12-15"}, {15000, 20000, "15-20"}};

std::vector<int> rates_for(std::size_t channels) {
    return channels == 6 ? std::vector<int>{192, 448, 640} : std::vector<int>{96, 192, 448, 640};
}

bool is_lfe(std::size_t channels, std::size_t ch) { return channels == 6 && ch == tq::testing::kOnsetLfe; }

const char* channel_name(std::size_t channels, std::size_t ch) {
    static const char* const stereo[] = {"L", "R"};
    static const char* const surround[] = {"L", "R", "C", "LFE", "Ls", "Rs"};
    return channels == 6 ? surround[ch] : stereo[ch];
}

// WAVE order to the stream's (A/52) channel order: L C R Ls Rs in 5.1.
std::size_t stream_channel(std::size_t channels, std::size_t ch) {
    static const std::size_t surround[] = {0, 2, 1, 0, 3, 4};
    return channels == 6 ? surround[ch] : ch;
}

bool write_wav_24(const std::string& path, const Planar& planar) {
    tq::testing::WavShape shape;
    shape.sample_rate = 48000;
    shape.channels = static_cast<std::uint16_t>(planar.size());
    shape.bits_per_sample = 24;
    if (planar.size() == 6) {
        shape.extensible = true;
        shape.channel_mask = 0x3F;
    }
    const std::vector<std::uint8_t> bytes =
        tq::testing::make_wav_from_doubles(shape, tq::testing::interleave(planar));
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && written;
}

// One coding of one input, decoded.
struct Coded {
    bool ok = false;
    std::string errors;
    Planar channels;                       // FFmpeg's (WAVE) order, delay not removed
    std::vector<int> short_frames;         // per WAVE channel: frames with a short block; -1 unread
    int frames = 0;
};

std::vector<std::string> encoder_argv(const std::string& program, const std::string& wav, const std::string& out,
                                      int kbps, bool switching) {
    std::vector<std::string> argv = {program, wav, out, "--quiet", "--bitrate", std::to_string(kbps)};
    if (!switching) argv.push_back("--no-block-switching");
    return argv;
}

Coded code(const std::string& program, const std::string& wav, const std::string& out, std::size_t channels,
           int kbps, bool switching) {
    Coded c;
    const tq::bench::ProgramRun run = tq::bench::run_program_measured(encoder_argv(program, wav, out, kbps, switching));
    if (run.exit_code != 0) {
        c.errors = "tq-ac3 exit code " + std::to_string(run.exit_code);
        return c;
    }
    const auto r = tq::testing::run_process({"ffmpeg", "-nostdin", "-v", "error", "-xerror", "-err_detect",
                                             "crccheck+bitstream+explode", "-f", "ac3", "-i", out, "-f", "f64le",
                                             "-ar", "48000", "-"});
    c.errors = r.err;
    c.ok = r.exit_code == 0 && r.err.empty() && r.out.size() % (8 * channels) == 0;
    std::vector<double> interleaved(r.out.size() / 8);
    std::memcpy(interleaved.data(), r.out.data(), interleaved.size() * 8);
    c.channels = tq::testing::deinterleave(interleaved, static_cast<int>(channels));
    c.short_frames.assign(channels, -1);
    try {
        const std::vector<std::uint8_t> stream = tq::testing::read_file_bytes(out);
        const auto frames = tq::ac3::test::read_ac3_stream(stream);
        c.frames = static_cast<int>(frames.size());
        for (std::size_t ch = 0; ch < channels; ++ch) {
            if (is_lfe(channels, ch)) continue;
            int count = 0;
            for (const auto& f : frames) {
                bool any = false;
                for (const auto& b : f.blocks) any = any || b.channels[stream_channel(channels, ch)].blksw != 0;
                count += any;
            }
            c.short_frames[ch] = count;
        }
    } catch (const std::exception& e) {
        c.errors += std::string("frame reader: ") + e.what();
    }
    return c;
}

// The same input coded with block switching (the default) and without it;
// not ok, with a row saying why, where either does not decode.
struct CodedPair {
    Coded on, off;
    bool ok = false;
};

CodedPair code_both(const std::string& program, const std::string& wav, tq::testing::TempDir& dir,
                    std::size_t channels, int kbps) {
    CodedPair p;
    p.on = code(program, wav, dir.file("on.ac3"), channels, kbps, true);
    p.off = code(program, wav, dir.file("off.ac3"), channels, kbps, false);
    p.ok = p.on.ok && p.off.ok;
    if (!p.ok) std::printf("| %d | decode failed: %s %s |\n", kbps, p.on.errors.c_str(), p.off.errors.c_str());
    return p;
}

double decoded_at(const std::vector<double>& y, std::size_t n) {
    return n + kDelay < y.size() ? y[n + kDelay] : 0.0;
}

// Worst 256-sample window SNR (16-sample hop) over windows that lie in
// [from, to); 300 when none is loud enough to judge.
double worst_window_db(const std::vector<double>& x, const std::vector<double>& y, std::size_t from,
                       std::size_t to) {
    const double judged = std::pow(10.0, kJudgedFromDbfs / 10.0) * kWindow;
    double worst = 300.0;
    for (std::size_t start = from; start + kWindow <= to && start + kWindow <= x.size(); start += kHop) {
        double signal = 0.0, error = 0.0;
        for (std::size_t n = start; n < start + kWindow; ++n) {
            const double e = decoded_at(y, n) - x[n];
            signal += x[n] * x[n];
            error += e * e;
        }
        if (signal < judged) continue;
        worst = std::min(worst, 10.0 * std::log10(signal / std::max(error, 1e-30)));
    }
    return std::min(worst, 300.0);
}

double median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

std::string frames_text(const Coded& on, const Coded& off, std::size_t ch) {
    if (on.short_frames[ch] < 0) return "?";
    return std::to_string(on.short_frames[ch]) + " / " + std::to_string(on.frames) +
           (off.short_frames[ch] > 0 ? " (off " + std::to_string(off.short_frames[ch]) + ")" : "");
}

// Per onset and channel, before and after.
struct OnsetRows {
    std::vector<double> pre_on, pre_off, post_on, post_off;
    std::vector<std::size_t> at;   // the onset's sample
    std::vector<bool> as_off;      // decoded exactly as off from 1536 before to 64 after
};

// True when both codings decode to the same samples over [from, to).
bool same_decode(const std::vector<double>& a, const std::vector<double>& b, std::size_t from, std::size_t to) {
    for (std::size_t n = from; n < to; ++n) {
        if (decoded_at(a, n) != decoded_at(b, n)) return false;
    }
    return true;
}

struct OnsetStats {
    int worse = 0, left = 0, post_worse = 0, as_off = 0;
    std::size_t count = 0, worst_at = 0;
    double post_worst = 300.0, med_on = 0.0, med_off = 0.0, worst_on = 0.0, worst_off = 0.0;
};

OnsetStats onset_stats(const OnsetRows& r) {
    OnsetStats t;
    for (std::size_t k = 0; k < r.pre_on.size(); ++k) {
        t.worse += r.pre_on[k] < r.pre_off[k] - 3.0;
        t.left += r.pre_off[k] < 0.0 && r.pre_on[k] < r.pre_off[k] + 3.0;
        t.post_worse += r.post_on[k] < r.post_off[k] - 3.0;
        t.post_worst = std::min(t.post_worst, r.post_on[k] - r.post_off[k]);
    }
    t.count = r.pre_on.size();
    t.med_on = median(r.pre_on);
    t.med_off = median(r.pre_off);
    const auto worst_it = std::min_element(r.pre_on.begin(), r.pre_on.end());
    t.worst_on = *worst_it;
    t.worst_at = r.at[static_cast<std::size_t>(worst_it - r.pre_on.begin())];
    t.worst_off = *std::min_element(r.pre_off.begin(), r.pre_off.end());
    t.as_off = static_cast<int>(std::count(r.as_off.begin(), r.as_off.end(), true));
    return t;
}

void print_onset_row(const std::string& rate, const std::string& ch, const OnsetStats& t, const std::string& frames) {
    std::printf("| %s | %s | %.1f | %.1f | %+.1f | %.1f | %.1f | %+.1f | %zu in blk %zu | %d / %zu | %d | %d | %d | "
                "%+.1f | %s |\n",
                rate.c_str(), ch.c_str(), t.med_off, t.med_on, t.med_on - t.med_off, t.worst_off, t.worst_on,
                t.worst_on - t.worst_off, t.worst_at % 256, t.worst_at / 256 % 6, t.worse, t.count, t.left, t.as_off,
                t.post_worse, t.post_worst, frames.c_str());
}

// One signal at one rate against the aims, over its judged channels.
struct OnsetAims {
    std::string signal;
    int kbps = 0;
    double least_median_gain = 300.0, least_worst_gain = 300.0;
    std::string least_median_channel, least_worst_channel;
    int worse = 0, left = 0, post_worse = 0;
    std::size_t count = 0;
};
std::vector<OnsetAims> g_onset_aims;

void print_onset_aims() {
    std::printf("\n### Onsets against the aims (per channel; every onset of every judged channel)\n\n");
    std::printf("| signal | kbit/s | least median gain (ch) | least worst-onset gain (ch) | >3 dB worse | "
                "off <0 dB left within 3 dB | 1.5-30 ms >3 dB worse | aims missed |\n|---|---|---|---|---|---|---|---|\n");
    for (const OnsetAims& a : g_onset_aims) {
        std::string missed;
        if (a.kbps >= 192 && a.least_worst_gain < 6.0) missed += "worst onset <6 dB better; ";
        if (a.kbps >= 448 && a.left > 0) missed += "onsets left within 3 dB of off; ";
        if (static_cast<double>(a.worse) > 0.02 * static_cast<double>(a.count)) missed += ">2 % worse; ";
        if (a.post_worse > 0) missed += "after the onset 3 dB worse; ";
        if (a.signal.find("castanets") != std::string::npos && a.signal.find("5.1") != std::string::npos &&
            a.kbps == 192 && a.least_median_gain < 2.5) {
            missed += "median <2.5 dB better; ";
        }
        if (missed.size() >= 2) missed.resize(missed.size() - 2);  // the last "; "
        std::printf("| %s | %d | %+.1f (%s) | %+.1f (%s) | %d / %zu | %d | %d | %s |\n", a.signal.c_str(), a.kbps,
                    a.least_median_gain, a.least_median_channel.c_str(), a.least_worst_gain,
                    a.least_worst_channel.c_str(), a.worse, a.count, a.left, a.post_worse,
                    missed.empty() ? "none" : missed.c_str());
    }
    std::fflush(stdout);
}

void onset_table(const std::string& program, tq::testing::TempDir& dir, const std::string& title,
                 const OnsetSignal& s) {
    const std::size_t channels = s.planar.size();
    std::printf("\n#### %s\n\n", title.c_str());
    std::printf("| kbit/s | ch | off median | default median | gain | off worst | default worst | gain | "
                "default worst at (sample in block, block of frame) | >3 dB worse | off <0 dB left within 3 dB | "
                "decoded as off | 1.5-30 ms: >3 dB worse | 1.5-30 ms: worst default-off | "
                "frames with short blocks |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    const std::string wav = dir.file("onsets.wav");
    if (!write_wav_24(wav, s.planar)) {
        std::printf("could not write %s\n", wav.c_str());
        return;
    }
    for (int kbps : rates_for(channels)) {
        const CodedPair pair = code_both(program, wav, dir, channels, kbps);
        if (!pair.ok) continue;
        const Coded& on = pair.on;
        const Coded& off = pair.off;
        OnsetRows all;
        OnsetAims aims;
        aims.signal = title;
        aims.kbps = kbps;
        for (std::size_t ch = 0; ch < channels; ++ch) {
            if (is_lfe(channels, ch)) continue;
            OnsetRows r;
            const std::vector<double>& x = s.planar[ch];
            for (std::size_t k = 0; k < s.onsets.size(); ++k) {
                const std::size_t at = s.onset(ch, k);
                if (at + kDecayTo > x.size()) continue;
                r.pre_on.push_back(worst_window_db(x, on.channels[ch], at - kBefore, at + kAfter));
                r.pre_off.push_back(worst_window_db(x, off.channels[ch], at - kBefore, at + kAfter));
                r.at.push_back(at);
                r.as_off.push_back(same_decode(on.channels[ch], off.channels[ch], at - kBefore, at + kAfter));
                r.post_on.push_back(worst_window_db(x, on.channels[ch], at + kDecayFrom, at + kDecayTo));
                r.post_off.push_back(worst_window_db(x, off.channels[ch], at + kDecayFrom, at + kDecayTo));
            }
            const OnsetStats t = onset_stats(r);
            print_onset_row(std::to_string(kbps), channel_name(channels, ch), t, frames_text(on, off, ch));
            if (t.med_on - t.med_off < aims.least_median_gain) {
                aims.least_median_gain = t.med_on - t.med_off;
                aims.least_median_channel = channel_name(channels, ch);
            }
            if (t.worst_on - t.worst_off < aims.least_worst_gain) {
                aims.least_worst_gain = t.worst_on - t.worst_off;
                aims.least_worst_channel = channel_name(channels, ch);
            }
            aims.worse += t.worse;
            aims.left += t.left;
            aims.post_worse += t.post_worse;
            aims.count += t.count;
            for (auto [from, to] : {std::pair{&r.pre_on, &all.pre_on}, std::pair{&r.pre_off, &all.pre_off},
                                    std::pair{&r.post_on, &all.post_on}, std::pair{&r.post_off, &all.post_off}}) {
                to->insert(to->end(), from->begin(), from->end());
            }
            all.at.insert(all.at.end(), r.at.begin(), r.at.end());
            all.as_off.insert(all.as_off.end(), r.as_off.begin(), r.as_off.end());
        }
        print_onset_row(std::to_string(kbps), "every ch", onset_stats(all), "");
        g_onset_aims.push_back(aims);
    }
    std::fflush(stdout);
}

// The SNR of each 12 ms window (hop 6 ms) whose input is at -60 dBFS RMS or
// louder, over the whole band, the first and last 1536 samples left out (as
// the quality judge's windows, without its 20 kHz low-pass: both codings are
// charged alike with what lies above it).
std::vector<double> window_snr_db(const std::vector<double>& x, const std::vector<double>& y) {
    constexpr std::size_t kLength = 576, kStep = 288, kSkip = 1536;
    const double judged = std::pow(10.0, -60.0 / 10.0) * kLength;
    std::vector<double> out;
    for (std::size_t start = kSkip; start + kLength + kSkip <= x.size(); start += kStep) {
        double signal = 0.0, error = 0.0;
        for (std::size_t n = start; n < start + kLength; ++n) {
            const double e = decoded_at(y, n) - x[n];
            signal += x[n] * x[n];
            error += e * e;
        }
        if (signal < judged) continue;
        out.push_back(std::clamp(10.0 * std::log10(signal / std::max(error, 1e-300)), -300.0, 300.0));
    }
    return out;
}

// A difference in dB with its sign, or a dash when nothing was judged.
std::string db_text(double db) {
    if (db >= 300.0) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%+.1f", db);
    return text;
}

// Welch power spectrum (Hann windows of kSegment, half overlap) of
// x[begin, end), summed over the windows; a radix-2 FFT with its twiddles
// computed once (the shared spectrum helper computes each twiddle anew, which
// dominated this benchmark's own time).
constexpr std::size_t kSegment = 4096;

std::vector<double> welch(const std::vector<double>& x, std::size_t begin, std::size_t end) {
    static const std::vector<std::complex<double>> twiddle = [] {
        std::vector<std::complex<double>> t(kSegment / 2);
        for (std::size_t k = 0; k < t.size(); ++k) {
            const double a = -2.0 * M_PI * static_cast<double>(k) / kSegment;
            t[k] = {std::cos(a), std::sin(a)};
        }
        return t;
    }();
    std::vector<double> power(kSegment / 2 + 1, 0.0);
    std::vector<std::complex<double>> a(kSegment);
    for (std::size_t start = begin; start + kSegment <= end; start += kSegment / 2) {
        for (std::size_t n = 0; n < kSegment; ++n) {
            const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(n) / kSegment);
            a[n] = w * x[start + n];
        }
        for (std::size_t i = 1, j = 0; i < kSegment; ++i) {  // bit reversal
            std::size_t bit = kSegment >> 1;
            for (; j & bit; bit >>= 1) j ^= bit;
            j ^= bit;
            if (i < j) std::swap(a[i], a[j]);
        }
        for (std::size_t len = 2; len <= kSegment; len <<= 1) {
            const std::size_t stride = kSegment / len;
            for (std::size_t i = 0; i < kSegment; i += len) {
                for (std::size_t k = 0; k < len / 2; ++k) {
                    const std::complex<double> u = a[i + k];
                    const std::complex<double> v = a[i + k + len / 2] * twiddle[k * stride];
                    a[i + k] = u + v;
                    a[i + k + len / 2] = u - v;
                }
            }
        }
        for (std::size_t k = 0; k < power.size(); ++k) power[k] += std::norm(a[k]);
    }
    return power;
}

// Band SNRs of one channel from Welch spectra of the input and the error.
std::vector<double> band_snr_db(const std::vector<double>& x, const std::vector<double>& y) {
    constexpr std::size_t kSkip = 1536;
    std::vector<double> error(x.size());
    for (std::size_t n = 0; n < x.size(); ++n) error[n] = decoded_at(y, n) - x[n];
    const std::vector<double> px = welch(x, kSkip, x.size() - kSkip);
    const std::vector<double> pe = welch(error, kSkip, x.size() - kSkip);
    std::vector<double> out;
    for (const Band& b : kBands) {
        double sx = 0.0, se = 0.0;
        for (std::size_t k = 0; k < px.size(); ++k) {
            const double hz = static_cast<double>(k) * kRate / kSegment;
            if (hz < b.low || hz >= b.high) continue;
            sx += px[k];
            se += pe[k];
        }
        out.push_back(std::clamp(10.0 * std::log10((sx + 1e-300) / (se + 1e-300)), -300.0, 300.0));
    }
    return out;
}

void speech_table(const std::string& program, tq::testing::TempDir& dir, const std::string& title,
                  const Planar& planar, double window_loss_db) {
    const std::size_t channels = planar.size();
    std::printf("\n#### %s\n\n", title.c_str());
    std::printf("| kbit/s | ch |");
    for (const Band& b : kBands) std::printf(" %s kHz |", b.name);
    std::printf(" worst band default-off | 12 ms windows >%.0f dB worse, SNR <25 dB | worst default-off there | "
                "frames with short blocks |\n|---|---|---|---|---|---|---|---|---|---|---|---|\n",
                window_loss_db);
    const std::string wav = dir.file("speech.wav");
    if (!write_wav_24(wav, planar)) {
        std::printf("could not write %s\n", wav.c_str());
        return;
    }
    for (int kbps : rates_for(channels)) {
        const CodedPair pair = code_both(program, wav, dir, channels, kbps);
        if (!pair.ok) continue;
        const Coded& on = pair.on;
        const Coded& off = pair.off;
        int lost_all = 0;
        double worst_all = 300.0;
        for (std::size_t ch = 0; ch < channels; ++ch) {
            if (is_lfe(channels, ch)) continue;
            const std::vector<double> bands_on = band_snr_db(planar[ch], on.channels[ch]);
            const std::vector<double> bands_off = band_snr_db(planar[ch], off.channels[ch]);
            const std::vector<double> w_on = window_snr_db(planar[ch], on.channels[ch]);
            const std::vector<double> w_off = window_snr_db(planar[ch], off.channels[ch]);
            int lost = 0;
            double worst = 300.0;
            for (std::size_t w = 0; w < w_on.size(); ++w) {
                if (w_on[w] >= kLowSnrDb) continue;
                const double d = w_on[w] - w_off[w];
                worst = std::min(worst, d);
                lost += d < -window_loss_db;
            }
            lost_all += lost;
            worst_all = std::min(worst_all, worst);
            std::printf("| %d | %s |", kbps, channel_name(channels, ch));
            double worst_band = 300.0;
            for (std::size_t b = 0; b < bands_on.size(); ++b) {
                std::printf(" %.1f / %.1f |", bands_on[b], bands_off[b]);
                worst_band = std::min(worst_band, bands_on[b] - bands_off[b]);
            }
            std::printf(" %+.1f | %d | %s | %s |\n", worst_band, lost, db_text(worst).c_str(),
                        frames_text(on, off, ch).c_str());
        }
        std::printf("| %d | every ch | | | | | | | | %d | %s | |\n", kbps, lost_all, db_text(worst_all).c_str());
    }
    std::fflush(stdout);
}

// An espeak-ng sentence full of fricatives and plosives at 48 kHz, peak -6
// dBFS; empty when espeak-ng is missing or fails.
std::vector<double> espeak_sentence(tq::testing::TempDir& dir) {
    if (!tq::testing::have_tool("espeak-ng")) return {};
    const std::string wav = dir.file("espeak.wav");
    const auto made = tq::testing::run_process(
        {"espeak-ng", "-w", wav,
         "She sells six fresh fish at the seashore. Peter picked a peck of pickled peppers, "
         "and the clock kept ticking past the sixth stroke."});
    if (made.exit_code != 0) return {};
    std::vector<double> interleaved;
    int channels = 0, rate = 0;
    const auto r = tq::testing::ffmpeg_decode_f64(wav, &interleaved, &channels, &rate);
    if (r.exit_code != 0 || channels < 1 || rate <= 0) return {};
    std::vector<double> mono(interleaved.size() / static_cast<std::size_t>(channels));
    for (std::size_t n = 0; n < mono.size(); ++n) mono[n] = interleaved[n * static_cast<std::size_t>(channels)];
    std::vector<double> out = tq::testing::interpolate_to_48k(mono, rate);
    double peak = 1e-30;
    for (double v : out) peak = std::max(peak, std::abs(v));
    for (double& v : out) v *= 0.5 / peak;
    return out;
}

// One source in every full-bandwidth channel at the onset signals' pan gains.
Planar panned(const std::vector<double>& source, int channels) {
    Planar p(static_cast<std::size_t>(channels), std::vector<double>(source.size(), 0.0));
    for (std::size_t ch = 0; ch < p.size(); ++ch) {
        const double g = tq::testing::onset_pan_gain(channels, ch);
        for (std::size_t n = 0; n < source.size(); ++n) p[ch][n] = g * source[n];
    }
    return p;
}

// The project's speech signals, another speaker (seed, sibilant or not) in
// each full-bandwidth channel.
Planar speakers(int channels, std::size_t frames) {
    Planar p;
    for (int ch = 0; ch < channels; ++ch) {
        if (channels == 6 && ch == 3) {
            p.emplace_back(frames, 0.0);
        } else if (ch % 2 == 0) {
            p.push_back(tq::testing::sibilant_speech(kRate, frames, 0.5, 2024 + 17 * ch));
        } else {
            p.push_back(tq::testing::speech_like(kRate, frames, 0.5, 7 + 31 * ch));
        }
    }
    return p;
}

Planar repeated(const Planar& p, int times) {
    Planar out(p.size());
    for (std::size_t ch = 0; ch < p.size(); ++ch) {
        for (int t = 0; t < times; ++t) out[ch].insert(out[ch].end(), p[ch].begin(), p[ch].end());
    }
    return out;
}

double least_cpu(const std::vector<std::string>& argv) {
    double least = -1.0;
    for (int run = 0; run < 3; ++run) {
        const tq::bench::ProgramRun r = tq::bench::run_program_measured(argv);
        if (r.exit_code != 0) return -1.0;
        least = least < 0.0 ? r.cpu_seconds : std::min(least, r.cpu_seconds);
    }
    return least;
}

void cpu_table(const std::string& program, tq::testing::TempDir& dir) {
    const std::size_t frames = static_cast<std::size_t>(tq::bench::kAudioSeconds * kRate);
    struct Input {
        std::string name;
        std::function<Planar(int)> make;
    };
    const Input inputs[] = {
        {"speech", [&](int ch) { return speakers(ch, frames); }},
        {"music", [&](int ch) { return tq::testing::music_mix_channels(kRate, ch, frames, 0.89); }},
        {"clicks over -48 dBFS", [](int ch) { return repeated(tq::testing::clicks_over_bed(ch, -48.0).planar, 18); }},
        {"drums over a pad", [](int ch) { return repeated(tq::testing::drum_kit_over_pad(ch).planar, 18); }},
    };
    std::printf("\n### CPU: default over --no-block-switching (user + system, least of 3 runs)\n\n");
    std::printf("| input | layout | kbit/s | audio s | default cpu s | off cpu s | default / off |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
    const std::string wav = dir.file("cpu.wav");
    const std::string out = dir.file("cpu.ac3");
    for (const Input& in : inputs) {
        for (int channels : {2, 6}) {
            const Planar p = in.make(channels);
            if (!write_wav_24(wav, p)) {
                std::printf("could not write %s\n", wav.c_str());
                return;
            }
            for (int kbps : {192, 448}) {
                const double on = least_cpu(encoder_argv(program, wav, out, kbps, true));
                const double off = least_cpu(encoder_argv(program, wav, out, kbps, false));
                std::printf("| %s | %s | %d | %.1f | %.3f | %.3f | %.2f |\n", in.name.c_str(),
                            channels == 6 ? "5.1" : "2.0", kbps, static_cast<double>(p[0].size()) / kRate, on, off,
                            off > 0.0 ? on / off : 0.0);
                std::fflush(stdout);
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (tq::bench::print_variants_if_asked(argc, argv, {})) return 0;
    std::string program;
    if (argc > 1) {
        program = argv[1];
    } else {
#ifdef TQ_PROGRAM_EXE
        program = TQ_PROGRAM_EXE;
#endif
    }
    if (program.empty()) {
        std::printf("usage: ac3_onset_aims_bench path/to/tq-ac3\n");
        return 1;
    }
    if (!tq::testing::have_tool("ffmpeg")) {
        std::printf("ffmpeg is not installed: nothing to judge with\n");
        return 1;
    }
    const char* variant = std::getenv("TQ_BENCH_AC3_AIMS");
    const std::string part = variant != nullptr ? variant : "";
    if (!part.empty() && part != "onsets" && part != "speech" && part != "cpu") {
        std::printf("unknown TQ_BENCH_AC3_AIMS setting %s (onsets, speech or cpu)\n", part.c_str());
        return 1;
    }
    std::printf("## tq-ac3 block switching as heard: %s\n", program.c_str());
    tq::testing::TempDir dir;
    if (part.empty() || part == "onsets") {
        std::printf("\n### Onsets: worst 256-sample window SNR (dB) from 1536 before to 64 after each onset, "
                    "and over 1.5-30 ms after it; default against --no-block-switching\n");
        for (int channels : {2, 6}) {
            const char* layout = channels == 6 ? "5.1" : "2.0";
            onset_table(program, dir, std::string("castanets over a quiet chord, ") + layout,
                        tq::testing::castanets_over_chord(channels));
            if (channels == 6) {
                OnsetSignal late = tq::testing::castanets_over_chord(6);
                tq::testing::delay_surrounds(late, kSurroundLate);
                onset_table(program, dir, "castanets over a quiet chord, 5.1, surrounds 10 ms late", late);
            }
            for (double bed : {-60.0, -48.0, -40.0}) {
                char title[96];
                std::snprintf(title, sizeof title, "decaying clicks over a %.0f dBFS pink bed, %s", bed, layout);
                onset_table(program, dir, title, tq::testing::clicks_over_bed(channels, bed));
            }
            onset_table(program, dir, std::string("drum kit over a -42 dBFS pad, ") + layout,
                        tq::testing::drum_kit_over_pad(channels));
        }
        print_onset_aims();
    }
    if (part.empty() || part == "speech") {
        std::printf("\n### Speech and music: band SNR (dB) default / off, and 12 ms windows\n");
        const std::size_t frames = 8 * 48000;
        speech_table(program, dir, "speech signals, a speaker a channel, 2.0", speakers(2, frames), 10.0);
        speech_table(program, dir, "speech signals, a speaker a channel, 5.1", speakers(6, frames), 10.0);
        Planar late = panned(tq::testing::sibilant_speech(kRate, frames, 0.5), 6);
        tq::testing::delay_surrounds(late, kSurroundLate);
        speech_table(program, dir, "sibilant speech panned, 5.1, surrounds 10 ms late", late, 10.0);
        const std::vector<double> sentence = espeak_sentence(dir);
        if (sentence.empty()) {
            std::printf("\nespeak-ng is not installed or failed: no synthesized sentence\n");
        } else {
            speech_table(program, dir, "espeak-ng sentence, 2.0", panned(sentence, 2), 10.0);
            speech_table(program, dir, "espeak-ng sentence, 5.1", panned(sentence, 6), 10.0);
            Planar s_late = panned(sentence, 6);
            tq::testing::delay_surrounds(s_late, kSurroundLate);
            speech_table(program, dir, "espeak-ng sentence, 5.1, surrounds 10 ms late", s_late, 10.0);
        }
        for (int channels : {2, 6}) {
            const char* layout = channels == 6 ? "5.1" : "2.0";
            speech_table(program, dir, std::string("music mix, ") + layout,
                         tq::testing::music_mix_channels(kRate, channels, frames, 0.89), 6.0);
            speech_table(program, dir, std::string("music band, ") + layout,
                         tq::testing::music_channels(kRate, channels, frames), 6.0);
        }
    }
    if (part.empty() || part == "cpu") cpu_table(program, dir);
    return 0;
}
