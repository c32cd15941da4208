// Cycle-count profile of the encoding stages (--profile).
//
// One process-wide table of counters. main() zeroes it and sets
// `profile_enabled` just before the reader starts; the packetiser, the
// element layer and the predictor add to it only while the flag is set, so a
// run without --profile never reads the time-stamp counter.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/timestamp_counter.h"

namespace tq {

struct StageCounter {
    std::uint64_t cycles = 0;
    std::uint64_t calls = 0;
};

// Rows of `profile_counters`, in the order the report prints them.
// Rows 2 to 4 lie inside row 0; rows 1 and 5 lie outside it; rows 6 to 10
// split row 3 by predictor order.
enum class ProfileStage : int {
    encode_total = 0,       // "Apple Encode total": each ALACEncoder::encode of the packetiser
    interleave_pack = 1,    // "PCM interleave/pack": reordering and packing one packet
    stereo_mix16 = 2,       // "Stereo matrix (mix16)": each call of the 16-bit stereo mixer
    dynamic_predictor = 3,  // "Dynamic predictor": each predictor run
    adaptive_golomb = 4,    // "Adaptive Golomb": each Golomb coder call (estimates and final)
    packet_sink = 5,        // "M4A packet sink": each call of the packet sink
    predictor_0_tap = 6,    // "Predictor: 0-tap"
    predictor_4_tap = 7,    // "Predictor: 4-tap"
    predictor_8_tap = 8,    // "Predictor: 8-tap"
    predictor_31_delta = 9, // "Predictor: 31/delta"
    predictor_general = 10, // "Predictor: general"
};

inline constexpr int kProfileStageCount = 11;

extern std::array<StageCounter, kProfileStageCount> profile_counters;
extern bool profile_enabled;

// Sets every row to zero (cycles and calls).
void reset_profile_counters();

// Adds `cycles` and one call to a row.
inline void add_profile_sample(ProfileStage stage, std::uint64_t cycles) {
    StageCounter& row = profile_counters[static_cast<int>(stage)];
    row.cycles += cycles;
    row.calls += 1;
}

// Times one stage: reads the time-stamp counter at construction and at
// destruction and adds the difference to the row, but only when
// `profile_enabled` was set at construction.
class ProfileScope {
public:
    explicit ProfileScope(ProfileStage stage)
        : stage_(stage), active_(profile_enabled), start_(active_ ? platform::read_timestamp_counter() : 0) {}
    ~ProfileScope() {
        if (active_) add_profile_sample(stage_, platform::read_timestamp_counter() - start_);
    }
    ProfileScope(const ProfileScope&) = delete;
    ProfileScope& operator=(const ProfileScope&) = delete;

private:
    ProfileStage stage_;
    bool active_;
    std::uint64_t start_;
};

// The report text built from `profile_counters` (whatever the flag says).
std::string profile_report_text();

// Prints `profile_report_text()` on standard output (C stdio) when
// `profile_enabled` is set; does nothing otherwise.
void print_profile_report();

}  // namespace tq
