/*
 * Holds the process-wide stage counters and turns them into a text table. The report prints every
 * row with its share of the encode-total cycles. It then adds a remainder row for encode work
 * outside the mixer, predictor and Golomb coder. Last, it prints the predictor rows again as
 * shares of the predictor's own cycles. reset and report only zero or read the counters.
 */
#include "alac/profile.h"

#include <cstdio>

namespace tq {

std::array<StageCounter, kProfileStageCount> profile_counters{};
bool profile_enabled = false;

namespace {

// Indexed by ProfileStage value, so the names must stay in the enum's order.
constexpr const char* kStageNames[kProfileStageCount] = {
    "Apple Encode total",  "PCM interleave/pack", "Stereo matrix (mix16)", "Dynamic predictor",
    "Adaptive Golomb",     "M4A packet sink",     "Predictor: 0-tap",      "Predictor: 4-tap",
    "Predictor: 8-tap",    "Predictor: 31/delta", "Predictor: general",
};

void append_format(std::string& out, const char* format, auto... args) {
    char line[256];
    const int length = std::snprintf(line, sizeof line, format, args...);
    // snprintf returns the length it wanted, so a line of 256 characters or more is cut to the 255
    // that fit. A negative result appends nothing.
    if (length > 0) out.append(line, static_cast<std::size_t>(length) < sizeof line ? length : sizeof line - 1);
}

double percent_of(std::uint64_t part, std::uint64_t whole) {
    // A zero whole reports 0% rather than dividing by zero.
    return whole == 0 ? 0.0 : static_cast<double>(part) * 100.0 / static_cast<double>(whole);
}

}  // namespace

void reset_profile_counters() { profile_counters.fill(StageCounter{}); }

std::string profile_report_text() {
    const auto row = [](ProfileStage stage) -> const StageCounter& { return profile_counters[static_cast<int>(stage)]; };
    const std::uint64_t total = row(ProfileStage::encode_total).cycles;
    const std::uint64_t inner = row(ProfileStage::stereo_mix16).cycles + row(ProfileStage::dynamic_predictor).cycles +
                                row(ProfileStage::adaptive_golomb).cycles;
    const std::uint64_t predictor = row(ProfileStage::dynamic_predictor).cycles;

    std::string out;
    out += "\nTQ-ALAC internal profile (RDTSC cycles; profiling build instrumentation enabled)\n";
    append_format(out, "%-24s %14s %10s %12s\n", "Stage", "Cycles", "% Encode", "Calls");
    for (int i = 0; i < kProfileStageCount; ++i) {
        const StageCounter& c = profile_counters[i];
        append_format(out, "%-24s %14llu %9.2f%% %12llu\n", kStageNames[i], static_cast<unsigned long long>(c.cycles),
                      percent_of(c.cycles, total), static_cast<unsigned long long>(c.calls));
    }
    // The remainder row is left out when the inner stages add up to more than the total, since the
    // unsigned difference would wrap.
    if (total >= inner) {
        append_format(out, "%-24s %14llu %9.2f%%\n", "Other Apple encode work",
                      static_cast<unsigned long long>(total - inner), percent_of(total - inner, total));
    }
    out += "\nPredictor path breakdown\n";
    append_format(out, "%-24s %14s %12s %12s\n", "Path", "Cycles", "% Predictor", "Calls");
    // Runs from predictor_0_tap to the end of the table, so only rows 6 to 10 form the breakdown.
    for (int i = static_cast<int>(ProfileStage::predictor_0_tap); i < kProfileStageCount; ++i) {
        const StageCounter& c = profile_counters[i];
        append_format(out, "%-24s %14llu %11.2f%% %12llu\n", kStageNames[i], static_cast<unsigned long long>(c.cycles),
                      percent_of(c.cycles, predictor), static_cast<unsigned long long>(c.calls));
    }
    out += "Note: stage percentages are diagnostic, not wall-clock benchmark results.\n";
    return out;
}

void print_profile_report() {
    // Nothing is printed unless the flag is set, so a run without profiling writes no report.
    if (!profile_enabled) return;
    const std::string text = profile_report_text();
    std::fwrite(text.data(), 1, text.size(), stdout);
}

}  // namespace tq
