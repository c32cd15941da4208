/*
 * Draws one in-place console progress line per label, redrawn at most every 250 ms and always once
 * more when done reaches total, after which a line feed ends it. update_progress keeps per-label
 * state: the start time, the last draw time and whether the final line was drawn. A new label
 * closes any open line and restarts that state. close_line, also run by the destructor, ends a
 * line left open so later output starts on a fresh line. format_hms renders both the elapsed time
 * and the ETA.
 */
#include "console/progress_line.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>

namespace tq {

namespace {

constexpr std::int64_t kRedrawIntervalNs = 250'000'000;
constexpr int kBarWidth = 28;
constexpr std::size_t kLabelWidth = 15;

std::int64_t steady_now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

ProgressLine::ProgressLine(bool disabled) : ProgressLine(disabled, steady_now_ns, std::cout) {}

ProgressLine::ProgressLine(bool disabled, Clock clock, std::ostream& out)
    : disabled_(disabled), clock_(std::move(clock)), out_(&out) {}

ProgressLine::~ProgressLine() { close_line(); }

void ProgressLine::close_line() {
    if (!line_open_) return;
    *out_ << "\n";
    out_->flush();
    line_open_ = false;
}

void ProgressLine::update_progress(const std::optional<std::string>& label, std::uint64_t done, std::uint64_t total) {
    if (disabled_ || total == 0) return;
    const std::int64_t now = clock_();
    const std::string text = label.value_or("Encoding");
    // A label change starts a new pass: the old line is ended first so the new one does not
    // overwrite it.
    if (text != label_) {
        close_line();
        label_ = text;
        start_ns_ = now;
        last_print_ns_ = 0;
        completed_ = false;
    }
    const bool final_update = done >= total;
    // The completed line is drawn once per label; further final updates under the same label draw
    // nothing.
    if (final_update && completed_) return;
    // The first draw under a label is never throttled, since last_print_ns_ is still 0.
    if (!final_update && last_print_ns_ != 0) {
        const std::int64_t since = now - last_print_ns_;
        if (since < kRedrawIntervalNs) return;  // also when the clock went backwards
    }
    last_print_ns_ = now;

    double fraction = static_cast<double>(done) / static_cast<double>(total);
    if (fraction < 0.0) fraction = 0.0;
    if (fraction > 1.0) fraction = 1.0;
    const double elapsed = static_cast<double>(now - start_ns_) / 1e9;
    // Remaining time scales elapsed time by the undone share: at fraction 0.25 after 10 s, 0.75 x
    // 10 / 0.25 = 30 s. Near zero the estimate is shown as 0.
    const double eta = fraction > 1e-6 ? (1.0 - fraction) * elapsed / fraction : 0.0;
    // Rounded to the nearest cell: 0.32 x 28 = 8.96, plus 0.5 truncates to 9 '#'.
    const int filled = static_cast<int>(fraction * kBarWidth + 0.5);

    std::string line = "\r";
    line += label_;
    // Labels shorter than 15 are padded so bars line up; longer ones are not cut.
    if (label_.size() < kLabelWidth) line.append(kLabelWidth - label_.size(), ' ');
    line += " [";
    for (int i = 0; i < kBarWidth; ++i) line += i < filled ? '#' : '-';
    line += "] ";
    char percent[32];
    std::snprintf(percent, sizeof percent, "%5.1f", fraction * 100.0);
    line += percent;
    line += "%  elapsed ";
    line += format_hms(elapsed);
    line += "  ETA ";
    line += final_update ? "00:00:00" : format_hms(eta);

    *out_ << line;
    out_->flush();
    line_open_ = true;
    // The line feed here clears line_open_, so neither close_line nor the destructor adds another.
    if (final_update) {
        completed_ = true;
        *out_ << "\n";
        out_->flush();
        line_open_ = false;
    }
}

std::string format_hms(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0.0) return "--:--:--";
    // Rounded to whole seconds: 3725.6 becomes 3726, printed as 01:02:06.
    const auto total = static_cast<std::uint64_t>(seconds + 0.5);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%02llu:%02llu:%02llu", static_cast<unsigned long long>(total / 3600),
                  static_cast<unsigned long long>((total % 3600) / 60), static_cast<unsigned long long>(total % 60));
    return buf;
}

}  // namespace tq
