// Passive-matrix surround decoder: stereo in, a 5.1 bed out (L, R, C, S with
// S on both surrounds, LFE silent).
//
// From 20 ms smoothed powers of left and right and their cross power it
// derives the correlation and the balance, and steers a centre (correlated
// content) and a surround (anti-correlated content) with an 18 ms attack and
// a 140 ms release. The surround is delayed by the rear delay. All state
// carries across blocks: a signal split into blocks of any lengths decodes to
// exactly the samples of one long block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "dts/matrix/channels6.h"

namespace tq {

// What the decoder reports, for the matrix summary line.
struct MatrixSteeringStats {
    float max_centre_steer = 0.0f;    // largest centre steering value so far (0..1)
    float max_surround_steer = 0.0f;  // largest surround steering value so far (0..1)
    double rear_delay_ms = 0.0;       // the configured rear delay
};

// The decoder's recursive values: the smoothed powers of left and right,
// their cross power, and the two steering values.
struct MatrixRecursiveState {
    double left_power = 0.0;
    double right_power = 0.0;
    double cross_power = 0.0;
    double centre_steer = 0.0;
    double surround_steer = 0.0;
};

struct MatrixDecoderConfig {
    std::uint32_t sample_rate = 48000;
    double rear_delay_ms = 20.0;  // 0..40
};

class MatrixDecoder {
public:
    // Throws std::invalid_argument "matrix sample rate must be > 0" for a rate
    // of 0, and "matrix rear delay must be within 0..40 ms" for a delay that is
    // not finite or lies outside 0..40 ms. The delay line holds
    // llround(delay x rate / 1000) samples: 960 for 20 ms at 48 kHz, 882 at 44.1 kHz.
    explicit MatrixDecoder(MatrixDecoderConfig config);

    // Decodes n sample pairs into `out`, whose six channels become n long
    // (Ls = Rs = the surround delayed by the rear delay, LFE = 0).
    // Throws std::invalid_argument "matrix decoder requires stereo input" when
    // n > 0 and either pointer is null (an empty block may pass null pointers,
    // as an empty vector's data() can be), then std::runtime_error
    // "matrix decoder cannot process after flush" once flushed. A throwing call
    // changes neither the decoder nor `out`.
    MatrixSteeringStats decode_block(const float* left, const float* right, std::size_t n, Channels6& out);

    // First call: the surround still held in the delay line, as D samples on Ls
    // and Rs with L, R, C and LFE zero (six empty channels when D is 0). Later
    // calls give six empty channels. Afterwards the decoder is flushed.
    MatrixSteeringStats flush(Channels6& out);

    std::uint32_t delay_samples() const { return delay_len_; }

    // Each value decays towards 0 while its input is 0 (the powers in digital
    // silence, a steering value while its target is 0) and becomes exactly 0
    // once tiny, never settling on a subnormal (see tiny_state.h).
    MatrixRecursiveState recursive_state() const { return {ll_, rr_, lr_, c_, s_}; }

private:
    MatrixSteeringStats current_stats() const;

    MatrixDecoderConfig config_;
    double fs_ = 48000.0;
    double power_coeff_ = 0.0;  // one-pole coefficient of the 20 ms power smoothing
    double ll_ = 1e-12;
    double rr_ = 1e-12;
    double lr_ = 0.0;
    double c_ = 0.0;  // centre steering
    double s_ = 0.0;  // surround steering
    float max_c_ = 0.0f;
    float max_s_ = 0.0f;
    double reported_delay_ms_ = 0.0;
    std::uint32_t delay_len_ = 0;
    std::vector<float> delay_line_;
    std::uint32_t write_index_ = 0;
    bool flushed_ = false;
    // Steering smoother coefficients exp(-1 / (time constant x fs)) for the
    // attack and the release. They depend only on the rate, so they are
    // computed once here rather than for every sample.
    double attack_coeff_ = 0.0;
    double release_coeff_ = 0.0;
};

}  // namespace tq
