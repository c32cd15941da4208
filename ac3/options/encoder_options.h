// The two option records that the command line fills and every later stage
// receives: the encoder's settings and the preprocessing settings.
#pragma once

#include <cstdint>

namespace tq::ac3 {

struct Ac3EncoderOptions {
    std::uint32_t bitrate_kbps = 448;  // one of the 19 A/52 rates at 48 kHz
    std::int32_t dialnorm_db = -31;    // -31..-1, written as its magnitude
    std::uint8_t coupling = 1;         // stereo channel coupling allowed
    std::uint8_t coupling_coordinate_reuse = 1;
    std::uint8_t block_switching = 1;  // transient block switching
    std::uint8_t exponent_adaptation = 1;
    std::uint8_t hierarchical_transient_detector = 1;  // 0: the legacy detector
};

enum : std::int32_t {
    kBassNone = 0,
    kBassGenerateLfe = 1,
    kBassManagement = 2,  // LR4 crossover (also --thx)
};

struct PreprocessOptions {
    // Gain of the 7.1 rear fold: 20*log10(1/sqrt(2)) to the double's precision.
    double surround_mix_gain_db = -3.010299956639812;
    std::uint8_t peak_guard = 1;
    std::int32_t bass_mode = kBassNone;
    double crossover_hz = 80.0;
    std::uint8_t crossover_given = 0;
    std::uint8_t thx = 0;  // crossover fixed at 80 Hz
    double lfe_gain_db = 0.0;
    std::uint8_t force_generate_lfe = 0;
};

// What the matrix decoder reports: its largest centre and surround steering
// and the rear delay it used.
struct MatrixSteeringStats {
    double max_centre_steer = 0.0;
    double max_surround_steer = 0.0;
    double rear_delay_ms = 20.0;
};

}  // namespace tq::ac3
