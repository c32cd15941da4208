/*
 * Drives ProgressLine with a scripted clock and a string stream, so every drawn line, throttle
 * decision and elapsed/ETA figure can be compared byte for byte; format_hms is checked against its
 * own table.
 */
#include "console/progress_line.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

namespace {

// The returned function reads now_ns through this, so the clock must outlive any ProgressLine
// given it; tests move time forward by assigning now_ns.
struct ScriptedClock {
    std::int64_t now_ns = 0;
    tq::ProgressLine::Clock fn() {
        return [this] { return now_ns; };
    }
};

// The clock counts nanoseconds.
constexpr std::int64_t kMs = 1'000'000;

TEST(FormatHms, Table) {
    // Seconds round to nearest, so 59.5 gives one minute and 3599.4 stays under an hour. Hours do
    // not wrap at 24 and widen past two digits. Negative, NaN and infinite inputs print dashes.
    const struct { double in; const char* out; } cases[] = {
        {0.0, "00:00:00"},     {0.49, "00:00:00"},   {59.5, "00:01:00"},
        {3599.4, "00:59:59"},  {3600.0, "01:00:00"}, {86400.0, "24:00:00"},
        {360000.0, "100:00:00"}, {-0.1, "--:--:--"},
        {std::numeric_limits<double>::quiet_NaN(), "--:--:--"},
        {std::numeric_limits<double>::infinity(), "--:--:--"},
    };
    for (const auto& c : cases) EXPECT_EQ(tq::format_hms(c.in), c.out) << c.in;
}

TEST(ProgressLine, HalfwayLineOfATwoMinutePass) {
    ScriptedClock clock;
    std::ostringstream out;
    tq::ProgressLine line(false, clock.fn(), out);
    clock.now_ns = 5 * kMs;
    line.update_progress("Matrix analysis", 0, 100);
    // Drops the first draw so that only the halfway line is compared.
    out.str("");
    clock.now_ns += 60'000 * kMs;
    line.update_progress("Matrix analysis", 50, 100);
    // 50 of 100 after 60 s projects 60 s more, and half of the 28-cell bar is filled.
    EXPECT_EQ(out.str(), "\rMatrix analysis [##############--------------]  50.0%  elapsed 00:01:00  ETA 00:01:00");
    EXPECT_TRUE(line.line_open());
}

TEST(ProgressLine, ThrottleFinalAndLabelChange) {
    ScriptedClock clock;
    std::ostringstream out;
    tq::ProgressLine line(false, clock.fn(), out);
    clock.now_ns = 1000 * kMs;
    line.update_progress(std::nullopt, 1, 100);  // first update under a label always draws
    const std::string first = out.str();
    // With no label given, the line uses "Encoding", padded so the bar starts after 16 columns.
    EXPECT_EQ(first.substr(0, 18), "\rEncoding        [");
    clock.now_ns += 100 * kMs;
    line.update_progress(std::nullopt, 2, 100);  // 100 ms later: throttled
    EXPECT_EQ(out.str(), first);
    clock.now_ns += 1 * kMs;
    line.update_progress(std::nullopt, 100, 100);  // final draws regardless of throttle
    EXPECT_NE(out.str(), first);
    // The final line ends with a newline, which closes it.
    EXPECT_EQ(out.str().substr(out.str().size() - 1), "\n");
    EXPECT_FALSE(line.line_open());
    EXPECT_TRUE(line.completed());
    const std::string after_final = out.str();
    clock.now_ns += 1000 * kMs;
    line.update_progress(std::nullopt, 100, 100);  // a second final line is not drawn
    EXPECT_EQ(out.str(), after_final);

    // A new label closes an open line first and restarts the elapsed time.
    out.str("");
    // After completion, a new label starts drawing again.
    line.update_progress("Pass A", 1, 10);
    clock.now_ns += 5000 * kMs;
    line.update_progress("Pass B", 1, 10);
    const std::string s = out.str();
    const auto second = s.find("\rPass B");
    ASSERT_NE(second, std::string::npos);
    EXPECT_EQ(s[second - 1], '\n');
    // Elapsed time is measured from the label change, so the 5 s spent under "Pass A" do not show.
    EXPECT_NE(s.find("elapsed 00:00:00", second), std::string::npos);
}

TEST(ProgressLine, EdgeCases) {
    ScriptedClock clock;
    {
        std::ostringstream out;
        tq::ProgressLine line(false, clock.fn(), out);
        line.update_progress("x", 0, 0);  // a total of 0 draws nothing
        line.update_progress("x", 5, 0);
        // Nothing is drawn, even when done is beyond a total of zero.
        EXPECT_EQ(out.str(), "");
    }
    {
        std::ostringstream out;
        tq::ProgressLine line(true, clock.fn(), out);  // disabled (--quiet)
        line.update_progress("x", 1, 2);
        line.update_progress("x", 2, 2);
        EXPECT_EQ(out.str(), "");
    }
    {
        std::ostringstream out;
        tq::ProgressLine line(false, clock.fn(), out);
        line.update_progress("x", 12, 10);  // done beyond total counts as final
        EXPECT_EQ(out.str(),
                  "\rx               [############################] 100.0%  elapsed 00:00:00  ETA 00:00:00\n");
    }
    {
        std::ostringstream out;
        tq::ProgressLine line(false, clock.fn(), out);
        line.update_progress("Twenty characters!!!", 1, 100);  // long label written whole, 0.01 -> 0 filled
        // A label longer than the padded width gets a single space before the bar.
        EXPECT_EQ(out.str().substr(0, 24), "\rTwenty characters!!! [-");
    }
    {
        std::ostringstream out;
        {
            // The inner scope ends this line's lifetime before the stream is checked.
            tq::ProgressLine line(false, clock.fn(), out);
            line.update_progress("x", 1, 2);
        }
        EXPECT_EQ(out.str().back(), '\n');  // destruction ends an open line
    }
}

}  // namespace
