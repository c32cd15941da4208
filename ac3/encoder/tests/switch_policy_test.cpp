// The short-or-long decision on made-up codings: errors and signals built
// from tones at multiples of 375 Hz, whole cycles in every 128 samples, so
// that every window's and stretch's energy is exactly its level. Each row
// sets one limit or one threshold of the pre-echo exception a little inside
// and a little past its level (0.2 dB either side), with every other limit
// far from binding, so that removing any limit or loosening it tenfold
// turns a row's answer.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "ac3/encoder/noise_to_mask.h"
#include "ac3/encoder/switch_policy.h"
#include "common/numeric/det_math.h"

namespace tq::ac3 {
namespace {

constexpr std::size_t kSpan = 1792;
constexpr double kMargin = 0.2;  // dB either side of a threshold

using Sound = std::vector<double>;

// Tones 375 k Hz for k = first..last, equal in level, their phases spread,
// over samples [from, to) at a mean square of `db` under full scale.
void add_tones(Sound& x, std::size_t from, std::size_t to, int first, int last, double db) {
    const int count = last - first + 1;
    const double amplitude = std::sqrt(2.0 * std::pow(10.0, db / 10.0) / count);
    for (int k = first; k <= last; ++k) {
        const double phase = 2.0 * M_PI * std::fmod(0.618034 * k * k, 1.0);
        for (std::size_t n = from; n < to; ++n) {
            x[n] += amplitude * std::sin(2.0 * M_PI * 375.0 * k * static_cast<double>(n) / 48000.0 + phase);
        }
    }
}


std::string db(double value) {
    char text[16];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

struct Row {
    std::string what;
    Sound short_error, long_error, signal;
    bool keeps_short;
    std::size_t last_short_block = 5;  // the pre-echo judged over every window
};

// One stretch of tones in one of a row's sounds.
struct Stretch {
    Sound Row::*sound;
    std::size_t from, to;
    double db;
    int first = 1, last = 53;  // broadband: 375 Hz to 19.9 kHz
};

constexpr Sound Row::*kShort = &Row::short_error;
constexpr Sound Row::*kLong = &Row::long_error;
constexpr Sound Row::*kSignal = &Row::signal;

Row row(std::string what, bool keeps_short, std::initializer_list<Stretch> stretches) {
    Row r{std::move(what), Sound(kSpan, 0.0), Sound(kSpan, 0.0), Sound(kSpan, 0.0), keeps_short};
    for (const Stretch& s : stretches) add_tones(r.*s.sound, s.from, s.to, s.first, s.last, s.db);
    return r;
}

// Every limit, no pre-echo: a loud steady signal (-20 dB), so that no error
// here comes within 20 dB of it.
std::vector<Row> limit_rows() {
    std::vector<Row> rows;
    // The least gain: short blocks' error 6 dB under the long coding's
    // throughout.
    for (const double gain : {6.0 + kMargin, 6.0 - kMargin}) {
        rows.push_back(row("least window gain, " + db(gain) + " dB", gain > 6.0,
                           {{kSignal, 0, kSpan, -20.0}, {kLong, 0, kSpan, -60.0}, {kShort, 0, kSpan, -60.0 - gain}}));
    }
    // One window worse than long: a gain of 20 dB in the first windows, an
    // equal error over the middle.
    // The window lies after the onset's block (block 2, judged up to sample
    // 1088), under a quieter stretch of the signal.
    auto window_row = [](std::string what, bool keeps_short, double signal_db, double long_db, double short_db) {
        Row r = row(std::move(what), keeps_short,
                    {{kSignal, 0, 1280, -20.0},
                     {kSignal, 1280, 1536, signal_db},
                     {kSignal, 1536, kSpan, -20.0},
                     {kLong, 0, 512, -80.0},
                     {kShort, 0, 512, -100.0},
                     {kLong, 512, 1152, -50.0},
                     {kShort, 512, 1152, -50.0},
                     {kLong, 1280, 1536, long_db},
                     {kShort, 1280, 1536, short_db}});
        r.last_short_block = 2;
        return r;
    };
    // 6 dB worse, the short coding's error 24 dB under the signal there (a
    // window's harm counts only where its error is within 25 dB of it).
    for (const double harm : {6.0 - kMargin, 6.0 + kMargin}) {
        rows.push_back(window_row("window harm, " + db(harm) + " dB", harm < 6.0, -30.0, -60.0, -60.0 + harm));
    }
    // 10 dB worse, its error 25 dB under its signal: masked by it, the harm
    // is let pass; 24.8 dB under, it is not.
    for (const double snr : {25.0 + kMargin, 25.0 - kMargin}) {
        rows.push_back(
            window_row("window 10 dB worse, " + db(snr) + " dB under its signal", snr > 25.0, -60.0 + snr, -70.0, -60.0));
    }
    // One band twice the error (3 dB), while 8-14 kHz (judged by no band)
    // gains 20 dB and keeps the windows far better.
    struct Band {
        const char* name;
        int first, last;
    };
    for (const Band& b : {Band{"0-2 kHz", 1, 3}, Band{"2-4 kHz", 7, 9}, Band{"4-7 kHz", 13, 17},
                          Band{"15-20 kHz", 42, 52}}) {
        for (const double harm : {3.0 - kMargin, 3.0 + kMargin}) {
            rows.push_back(row(std::string("band ") + b.name + " harm, " + db(harm) + " dB", harm < 3.0,
                               {{kSignal, 0, kSpan, -20.0},
                                {kLong, 0, kSpan, -58.0, 21, 37},
                                {kShort, 0, kSpan, -78.0, 21, 37},
                                {kLong, 0, kSpan, -74.0, b.first, b.last},
                                {kShort, 0, kSpan, -74.0 + harm, b.first, b.last}}));
        }
    }
    // The short coding's worst window 1 dB louder than the long coding's,
    // though it gains 20 dB at the start and harms its worst window by
    // less than the window limit (3 dB more gain elsewhere).
    for (const double rise : {1.0 - kMargin, 1.0 + kMargin}) {
        rows.push_back(row("worst window rises by " + db(rise) + " dB", rise < 1.0,
                           {{kSignal, 0, kSpan, -20.0},
                            {kLong, 0, 512, -50.0},
                            {kShort, 0, 512, -70.0},
                            {kLong, 1024, 1280, -53.0},
                            {kShort, 1024, 1280, -50.0 + rise}}));
    }
    // The gain is judged up to 64 samples past the last block with short
    // transforms (block 2 of the span's six ends at sample 1024): a long
    // coding's error over the last 16 samples judged counts, one over the
    // 16 samples after them does not.
    for (const std::size_t from : {1088 - 16, 1088}) {
        Row r = row("gain at " + std::to_string(from) + "-" + std::to_string(from + 16), from < 1088,
                    {{kSignal, 0, kSpan, -20.0}, {kLong, from, from + 16, -40.0}});
        r.last_short_block = 2;
        rows.push_back(std::move(r));
    }
    return rows;
}

// The pre-echo exception: short blocks that add more than any limit allows
// around the onset are kept where the long coding's pre-echo is heard, the
// short coding takes it out, and what they add stays under it. The signal:
// a silent start [0, 512), a quiet bed at -50 dB [512, 1280) where the long
// coding's pre-echo lies, and a loud onset at -10 dB [1280, 1792).
std::vector<Row> pre_echo_rows() {
    const Stretch bed{kSignal, 512, 1280, -50.0};
    const Stretch onset{kSignal, 1280, kSpan, -10.0};
    std::vector<Row> rows;
    // Heard: the long coding's pre-echo 20 dB under the bed; the short
    // coding 10 dB worse than the long one over the onset, 40 dB under it.
    for (const double level : {-20.0 + kMargin, -20.0 - kMargin}) {
        rows.push_back(row("pre-echo heard at " + db(level) + " dB", level > -20.0,
                           {bed, onset,
                            {kLong, 512, 1280, -50.0 + level},
                            {kShort, 512, 1280, -100.0},
                            {kLong, 1280, kSpan, -60.0},
                            {kShort, 1280, kSpan, -50.0}}));
    }
    // Taken out: a pre-echo as loud as the bed, brought 6 dB down; the
    // short coding 20 dB worse over the onset, 30 dB under it; the gain
    // the short blocks must make comes from an error in the silent start.
    for (const double drop : {6.0 + kMargin, 6.0 - kMargin}) {
        rows.push_back(row("pre-echo brought down by " + db(drop) + " dB", drop > 6.0,
                           {bed, onset,
                            {kLong, 0, 512, -100.0},
                            {kLong, 512, 1280, -50.0},
                            {kShort, 512, 1280, -50.0 - drop},
                            {kLong, 1280, kSpan, -60.0},
                            {kShort, 1280, kSpan, -40.0}}));
    }
    // Added under it: a pre-echo as loud as the bed, brought 30 dB down,
    // and an error added over the silent start, weighed against the quiet
    // floor (-60 dB): 10 dB under the pre-echo passes.
    for (const double under : {10.0 + kMargin, 10.0 - kMargin}) {
        rows.push_back(row("added error " + db(under) + " dB under the pre-echo", under > 10.0,
                           {bed, onset,
                            {kLong, 512, 1280, -50.0},
                            {kShort, 512, 1280, -80.0},
                            {kLong, 1280, kSpan, -60.0},
                            {kShort, 1280, kSpan, -60.0},
                            {kShort, 0, 512, -60.0 - under}}));
    }
    // Over near-silence (no signal before the onset) the pre-echo is
    // weighed against the quiet floor (-60 dB): heard from 20 dB under it.
    // The short coding 15 dB worse over the onset, 35 dB under it (tones
    // up to 13.9 kHz, clear of the top band's own judgement).
    for (const double level : {-80.0 + kMargin, -80.0 - kMargin}) {
        rows.push_back(row("pre-echo over near-silence at " + db(level) + " dB", level > -80.0,
                           {{kSignal, 1280, kSpan, -10.0, 1, 37},
                            {kLong, 512, 1280, level, 1, 37},
                            {kLong, 1280, kSpan, -60.0, 1, 37},
                            {kShort, 1280, kSpan, -45.0, 1, 37}}));
    }
    return rows;
}

void expect_rows(const std::vector<Row>& rows) {
    for (const Row& r : rows) {
        EXPECT_EQ(short_blocks_pay({r.short_error}, {r.long_error}, {r.signal}, r.last_short_block), r.keeps_short)
            << r.what;
    }
}

TEST(Ac3SwitchPolicy, EachLimitHoldsAtItsLevelAndRejectsJustPastIt) { expect_rows(limit_rows()); }

TEST(Ac3SwitchPolicy, PreEchoExceptionHoldsAtEachThresholdAndNotJustPastIt) { expect_rows(pre_echo_rows()); }

// Stretches of tones over a span of silence (the member each names is not
// used).
Sound sound(const std::vector<Stretch>& stretches) {
    Sound x(kSpan, 0.0);
    for (const Stretch& s : stretches) add_tones(x, s.from, s.to, s.first, s.last, s.db);
    return x;
}

// Between a frame's short codings (its short runs coded to the rate's end,
// with the onset paid for by the frame, to the top), each held against the
// same long coding under a steady signal at -20 dB: a short coding pays from
// 6 dB under the long one (the least window gain); of those that pay, the
// one whose worst window up to the onset is quietest is kept, the first of
// them where two are equal.
TEST(Ac3SwitchPolicy, KeepsTheShortCodingWithTheQuietestWorstWindowAmongThoseThatPay) {
    struct CodingRow {
        std::string what;
        std::vector<Stretch> long_error;
        std::vector<std::vector<Stretch>> short_errors;  // a coding not given where empty
        std::optional<std::size_t> kept;
        std::size_t last_short_block = 5;
    };
    auto at = [](double db, std::size_t from = 0, std::size_t to = kSpan) { return Stretch{kShort, from, to, db}; };
    const std::vector<Stretch> flat = {{kLong, 0, kSpan, -60.0}};
    const std::vector<CodingRow> rows = {
        {"neither pays", flat, {{at(-65.8)}, {at(-65.8)}}, std::nullopt},
        {"the first alone pays", flat, {{at(-66.2)}, {at(-65.8)}}, 0},
        {"the second alone pays", flat, {{at(-65.8)}, {at(-66.2)}}, 1},
        {"both pay, the second 0.2 dB quieter", flat, {{at(-75.0)}, {at(-75.2)}}, 1},
        {"both pay, the second 0.2 dB louder", flat, {{at(-75.0)}, {at(-74.8)}}, 0},
        {"both pay, equal", flat, {{at(-75.0)}, {at(-75.0)}}, 0},
        {"the second not given", flat, {{at(-75.0)}, {}}, 0},
        {"the middle one not given, the last quieter", flat, {{at(-75.0)}, {}, {at(-75.2)}}, 2},
        {"three pay, the middle quietest", flat, {{at(-75.0)}, {at(-76.0)}, {at(-75.5)}}, 1},
        {"three pay, the last quietest", flat, {{at(-75.0)}, {at(-75.5)}, {at(-76.0)}}, 2},
        // The middle coding is the quietest up to the onset (block 2's, the
        // windows judged ending by sample 1088) but 10 dB louder than the
        // long one after it: it does not pay.
        {"the quietest up to the onset does not pay", flat,
         {{at(-75.0)}, {at(-80.0, 0, 1088), at(-50.0, 1088)}, {at(-75.5)}}, 2, 2},
        // Block 2 is the last with short transforms: the windows judged end
        // by sample 1088. The second coding is quieter up to there, louder
        // after.
        {"the second quieter up to the onset", flat, {{at(-75.0)}, {at(-75.2, 0, 1088), at(-70.0, 1088)}}, 1, 2},
        // The second coding quieter in every window, but 3.2 dB worse than
        // the long one at 0-2 kHz (the first 2.8 dB): it does not pay.
        {"the second quieter but over a band's limit",
         {{kLong, 0, kSpan, -58.0, 21, 37}, {kLong, 0, kSpan, -74.0, 1, 3}},
         {{{kShort, 0, kSpan, -78.0, 21, 37}, {kShort, 0, kSpan, -71.2, 1, 3}},
          {{kShort, 0, kSpan, -90.0, 21, 37}, {kShort, 0, kSpan, -70.8, 1, 3}}},
         0},
    };
    const Sounds signal{sound({{kSignal, 0, kSpan, -20.0}})};
    std::vector<Sounds> long_errors;
    std::vector<std::vector<Sounds>> short_errors;
    for (const CodingRow& r : rows) {
        std::vector<Sounds>& codings = short_errors.emplace_back();
        for (const std::vector<Stretch>& e : r.short_errors) codings.push_back(e.empty() ? Sounds{} : Sounds{sound(e)});
        long_errors.push_back({sound(r.long_error)});
        EXPECT_EQ(keep_coding(codings, long_errors.back(), signal, r.last_short_block), r.kept) << r.what;
    }
    // The encoder hears frame after frame in one hearing: heard again for
    // each row, the last first (more codings before fewer, fewer before
    // more), it keeps what a new one keeps. The rows again in two channels
    // alike (heard together, their sums), which keep as one does.
    auto twice = [](const Sounds& x) { return x.empty() ? Sounds{} : Sounds{x[0], x[0]}; };
    const Sounds signal2 = twice(signal);
    std::vector<Sounds> long_errors2;
    std::vector<std::vector<Sounds>> short_errors2(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        long_errors2.push_back(twice(long_errors[i]));
        for (const Sounds& e : short_errors[i]) short_errors2[i].push_back(twice(e));
    }
    FrameHearing hearing(long_errors.back(), signal, rows.back().last_short_block);
    for (const bool two : {false, true}) {
        for (std::size_t i = rows.size(); i-- > 0;) {
            hearing.hear(two ? long_errors2[i] : long_errors[i], two ? signal2 : signal, rows[i].last_short_block);
            for (const Sounds& e : two ? short_errors2[i] : short_errors[i]) hearing.add(e);
            EXPECT_EQ(hearing.keep(), rows[i].kept) << rows[i].what << ", heard again" << (two ? " in two channels" : "");
        }
    }
}

// The top band judged by ear, on made-up band energies: a mask of 1 in every
// window and band, so that each energy is its noise-to-mask ratio; both
// codings' errors 60 dB under the mask but in the cells each row sets.
struct HeardRow {
    std::string what;
    double long_worst_db;   // the long coding's worst ratio (window 2, 1-1.5 kHz)
    double short_worst_db;  // the short coding's (window 5, the same band)
    double short_top_db;    // the short coding's in window 8 at 15.9-20.1 kHz
    double long_top_db;     // the long coding's there
    bool keeps_short;
};

constexpr std::size_t kWindows = 13;

BandEnergies cells(double worst_db, std::size_t worst_window, double top_db) {
    BandEnergies e(kWindows);
    for (auto& window : e) window.fill(1e-6);
    e[worst_window][10] = std::pow(10.0, worst_db / 10.0);
    e[8][18] = std::pow(10.0, top_db / 10.0);
    return e;
}

TEST(Ac3SwitchPolicy, TopBandJudgedByEarAtEachThreshold) {
    const std::vector<HeardRow> rows = {
        {"pre-echo 6.2 dB over its mask", 6.2, -10.0, -10.0, -60.0, true},
        {"pre-echo 5.8 dB over its mask", 5.8, -10.0, -10.0, -60.0, false},
        {"worst ratio brought down by 6.2 dB", 20.0, 13.8, -10.0, -60.0, true},
        {"worst ratio brought down by 5.8 dB", 20.0, 14.2, -10.0, -60.0, false},
        {"top band error added 0.2 dB under its mask", 20.0, -10.0, -0.2, -60.0, true},
        {"top band error added 0.2 dB over its mask", 20.0, -10.0, 0.2, -60.0, false},
        {"top band error over its mask but no larger than coded long", 20.0, -10.0, 3.0, 3.0, true},
    };
    BandEnergies mask(kWindows);
    for (auto& window : mask) window.fill(1.0);
    for (const HeardRow& r : rows) {
        const BandEnergies short_error = cells(r.short_worst_db, 5, r.short_top_db);
        const BandEnergies long_error = cells(r.long_worst_db, 2, r.long_top_db);
        EXPECT_EQ(top_band_heard_better({short_error}, {long_error}, {mask}), r.keeps_short) << r.what;
        // The long coding's pre-echo alone, as the decision asks first: no
        // short coding is kept without it.
        const bool audible = long_pre_echo_audible({long_error}, {mask});
        EXPECT_EQ(audible, r.long_worst_db > 6.0) << r.what;
        if (!audible) {
            EXPECT_FALSE(r.keeps_short) << r.what;
        }
    }
}

// The same through the whole decision: short blocks that break no limit but
// the top band's, adding error at 16-20 kHz over the last 512 samples to a
// quiet bed at -50 dB (1-14 kHz), while they take out a pre-echo over the
// bed. They are kept where that pre-echo is heard over its mask (6 dB under
// the bed), not where it is masked (14 dB under it); and only where the bed
// has a faint top of its own over those samples that the added error stands
// less than 15 dB over: where it has none, or a fainter one, the error is a
// hiss of the short blocks' own, which no pre-echo excuses.
TEST(Ac3SwitchPolicy, TopBandLimitGivesWayToAnAudiblePreEchoOnly) {
    struct TopRow {
        double pre_echo_db;
        std::optional<double> signal_top_db;  // the bed's own 16-20 kHz over the last 512 samples
        bool keeps_short;
    };
    for (const TopRow& t : {TopRow{-56.0, -80.0 - 15.0 + kMargin, true}, TopRow{-56.0, -80.0 - 15.0 - kMargin, false},
                            TopRow{-56.0, std::nullopt, false}, TopRow{-64.0, -80.0 - 15.0 + kMargin, false}}) {
        Row r = row("", t.keeps_short,
                    {{kSignal, 0, kSpan, -50.0, 1, 37},
                     {kLong, 0, 1280, t.pre_echo_db, 1, 37},
                     {kShort, 0, 1280, -76.0, 1, 37},
                     {kLong, 1280, kSpan, -70.0, 1, 37},
                     {kShort, 1280, kSpan, -70.0, 1, 37},
                     {kShort, 1280, kSpan, -80.0, 43, 53}});
        if (t.signal_top_db) add_tones(r.signal, 1280, kSpan, 43, 53, *t.signal_top_db);
        EXPECT_EQ(short_blocks_pay({r.short_error}, {r.long_error}, {r.signal}, 5), t.keeps_short)
            << "pre-echo at " << t.pre_echo_db << " dB, the bed's top at "
            << (t.signal_top_db ? db(*t.signal_top_db) : std::string("none"));
    }
}

// Each channel's windows are judged on their own: a window one channel
// loses is not hidden by what another gains, where the mix of the two
// would hide it. The first channel gains 20 dB everywhere; the second
// loses 8 dB in one window, 22 dB under its signal there (heard) or 32 dB
// (masked). Summed, the two channels' errors lose nothing in that window.
TEST(Ac3SwitchPolicy, EachChannelsWindowsAreJudgedOnTheirOwn) {
    const Row gain = row("", true, {{kSignal, 0, kSpan, -20.0}, {kLong, 0, kSpan, -50.0}, {kShort, 0, kSpan, -70.0}});
    for (const double signal_there : {-30.0, -20.0}) {
        const Row harm = row("", false,
                             {{kSignal, 0, 1280, -20.0},
                              {kSignal, 1280, 1536, signal_there},
                              {kSignal, 1536, kSpan, -20.0},
                              {kLong, 1280, 1536, -60.0},
                              {kShort, 1280, 1536, -52.0}});
        EXPECT_EQ(short_blocks_pay({gain.short_error, harm.short_error}, {gain.long_error, harm.long_error},
                                   {gain.signal, harm.signal}, 5),
                  signal_there > -30.0)
            << "the second channel's signal at " << signal_there << " dB there";
    }
}

// Per channel, whether a coding's short blocks take something out of that
// channel before their onset: a window 10 dB quieter than long, and no worst
// window more than 1 dB louder. The first channel gains 20 dB everywhere;
// the second gains 9.8 or 10.2 dB in its first windows, or 20 dB there with
// its worst window 0.8 or 1.2 dB louder than long's later on.
TEST(Ac3SwitchPolicy, EachChannelTakesSomethingOutOnItsOwn) {
    const Row gain = row("", true, {{kSignal, 0, kSpan, -20.0}, {kLong, 0, kSpan, -50.0}, {kShort, 0, kSpan, -70.0}});
    struct Second {
        const char* what;
        double first_gain_db, later_rise_db;
        bool takes_out;
    };
    // Also in one hearing heard again for each case after the case before,
    // as the encoder hears frame after frame.
    std::optional<FrameHearing> again;
    for (const Second& c : {Second{"gains 10.2 dB", 10.2, 0.0, true}, Second{"gains 9.8 dB", 9.8, 0.0, false},
                            Second{"worst window 0.8 dB louder", 20.0, 0.8, true},
                            Second{"worst window 1.2 dB louder", 20.0, 1.2, false},
                            Second{"gains 10.2 dB, again", 10.2, 0.0, true}}) {
        const Row second = row(c.what, c.takes_out,
                               {{kSignal, 0, kSpan, -20.0},
                                {kLong, 0, 512, -60.0},
                                {kShort, 0, 512, -60.0 - c.first_gain_db},
                                {kLong, 1024, 1280, -53.0},
                                {kShort, 1024, 1280, -53.0 + c.later_rise_db}});
        const Sounds short_error{gain.short_error, second.short_error};
        const Sounds long_error{gain.long_error, second.long_error};
        const Sounds signal{gain.signal, second.signal};
        FrameHearing hearing(long_error, signal, 5);
        EXPECT_EQ(hearing.channels_take_something_out(hearing.add(short_error)), (std::vector<bool>{true, c.takes_out}))
            << c.what;
        if (!again) again.emplace(long_error, signal, 5);
        again->hear(long_error, signal, 5);
        EXPECT_EQ(again->channels_take_something_out(again->add(short_error)), (std::vector<bool>{true, c.takes_out}))
            << c.what << ", heard again";
        EXPECT_EQ(again->keep(), hearing.keep()) << c.what << ", heard again";
    }
}

// The noise-to-mask model's band energies are each window's DFT, as the
// plain sum over the samples gives it, to rounding (a 1e-12 share of the
// window's energy), on noise at full scale and 120 dB down.
TEST(Ac3NoiseToMask, BandEnergiesAreThePlainWindowedDft) {
    constexpr std::size_t n_len = k_mask_window;
    constexpr std::size_t edges[k_mask_bands + 1] = {0,  2,  3,  4,  5,  6,  8,  10, 12,  15, 18,
                                                     22, 27, 33, 40, 48, 58, 70, 85, 107, 129};
    std::vector<double> window(n_len), cosine(n_len), sine(n_len);
    for (std::size_t m = 0; m < n_len; ++m) {
        window[m] = dm::sin(dm::kPi * (static_cast<double>(m) + 0.5) / static_cast<double>(n_len));
        cosine[m] = dm::cos(2.0 * dm::kPi * static_cast<double>(m) / static_cast<double>(n_len));
        sine[m] = dm::sin(2.0 * dm::kPi * static_cast<double>(m) / static_cast<double>(n_len));
    }
    const double scale = 2.0 / (static_cast<double>(n_len) * static_cast<double>(n_len / 2));
    std::uint64_t state = 88172645463325252ull;
    for (const double level : {1.0, 1e-6}) {
        std::vector<double> x(1792);
        for (double& v : x) {
            state ^= state << 13, state ^= state >> 7, state ^= state << 17;
            v = level * (static_cast<double>(state >> 11) / 9007199254740992.0 - 0.5);
        }
        const BandEnergies fast = band_energies(x);
        ASSERT_EQ(fast.size(), (x.size() - n_len) / k_mask_hop + 1);
        for (std::size_t w = 0; w < fast.size(); ++w) {
            std::array<double, k_mask_bands> plain{};
            std::size_t band = 0;
            for (std::size_t k = 0; k <= n_len / 2; ++k) {
                double re = 0.0, im = 0.0;
                for (std::size_t n = 0; n < n_len; ++n) {
                    const double y = x[w * k_mask_hop + n] * window[n];
                    re += y * cosine[(k * n) % n_len];
                    im -= y * sine[(k * n) % n_len];
                }
                while (k >= edges[band + 1]) ++band;
                plain[band] += (re * re + im * im) * scale;
            }
            double total = 0.0;
            for (const double e : plain) total += e;
            for (std::size_t b = 0; b < k_mask_bands; ++b) {
                EXPECT_NEAR(fast[w][b], plain[b], 1e-12 * total) << "window " << w << " band " << b;
            }
        }
    }
}

}  // namespace
}  // namespace tq::ac3
