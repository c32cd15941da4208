#include "dts/matrix/matrix_decoder.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "dts/matrix/tiny_state.h"
#include "numeric/det_math.h"

namespace tq {
namespace {

constexpr double kPowerSmoothingSeconds = 0.02;
constexpr double kAttackSeconds = 0.018;
constexpr double kReleaseSeconds = 0.14;
constexpr double kSteerThreshold = 0.3;  // |correlation| below this does not steer
constexpr double kSteerRange = 0.7;      // correlation span from the threshold to full steering
constexpr double kSqrt2 = 1.4142135623730951;
constexpr double kFloor = 1e-24;

double clamp_value(double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace

MatrixDecoder::MatrixDecoder(MatrixDecoderConfig config) : config_(config) {
    if (config.sample_rate == 0) throw std::invalid_argument("matrix sample rate must be > 0");
    if (!std::isfinite(config.rear_delay_ms) || config.rear_delay_ms < 0.0 || config.rear_delay_ms > 40.0)
        throw std::invalid_argument("matrix rear delay must be within 0..40 ms");
    fs_ = static_cast<double>(config.sample_rate);
    power_coeff_ = tq::dm::exp(-1.0 / (fs_ * kPowerSmoothingSeconds));
    attack_coeff_ = tq::dm::exp(-1.0 / (kAttackSeconds * fs_));
    release_coeff_ = tq::dm::exp(-1.0 / (kReleaseSeconds * fs_));
    delay_len_ = static_cast<std::uint32_t>(std::llround(config.rear_delay_ms * fs_ / 1000.0));
    delay_line_.assign(delay_len_, 0.0f);
    reported_delay_ms_ = config.rear_delay_ms;
}

MatrixDecoder::SteeredSample MatrixDecoder::steer_sample(double l, double r) {
    const double a = power_coeff_;
    const double b = 1.0 - a;
    // In digital silence the powers decay towards subnormals; they are set to
    // 0 once tiny (see tiny_state.h). kFloor below keeps them out of every
    // denominator either way.
    ll_ = flush_tiny_state(b * (l * l) + a * ll_);
    rr_ = flush_tiny_state(b * (r * r) + a * rr_);
    lr_ = flush_tiny_state(b * (l * r) + a * lr_);

    // sqrt is correctly rounded by IEEE 754, so it is the same on every processor.
    const double rho = clamp_value(lr_ / std::sqrt(std::max(ll_ * rr_, kFloor)), -1.0, 1.0);
    const double beta = clamp_value(1.0 - std::fabs(ll_ - rr_) / std::max(ll_ + rr_, kFloor), 0.0, 1.0);

    const double centre_target = clamp_value((rho - kSteerThreshold) / kSteerRange, 0.0, 1.0) * beta;
    const double surround_target = clamp_value((-rho - kSteerThreshold) / kSteerRange, 0.0, 1.0) * beta;

    // A target is 0 or above ~1e-32, so a steering value released towards 0
    // reaches kTinyState only while its target is exactly 0, and is then set
    // to 0 rather than left to settle on the smallest subnormal.
    const double gc = centre_target > c_ ? attack_coeff_ : release_coeff_;
    c_ = flush_tiny_state((1.0 - gc) * centre_target + gc * c_);
    const double gs = surround_target > s_ ? attack_coeff_ : release_coeff_;
    s_ = flush_tiny_state((1.0 - gs) * surround_target + gs * s_);

    max_c_ = std::max(max_c_, static_cast<float>(c_));
    max_s_ = std::max(max_s_, static_cast<float>(s_));

    const double m = (l + r) / 2.0;
    const double cm = c_ * m;
    SteeredSample out;
    out.centre = kSqrt2 * c_ * m;
    out.surround = s_ * (l - r) / 2.0;
    out.left = l - cm - out.surround;
    out.right = r - cm + out.surround;
    return out;
}

MatrixSteeringStats MatrixDecoder::current_stats() const {
    MatrixSteeringStats stats;
    stats.max_centre_steer = max_c_;
    stats.max_surround_steer = max_s_;
    stats.rear_delay_ms = reported_delay_ms_;
    return stats;
}

MatrixSteeringStats MatrixDecoder::decode_block(const float* left, const float* right, std::size_t n,
                                                Channels6& out) {
    if (n > 0 && (left == nullptr || right == nullptr))
        throw std::invalid_argument("matrix decoder requires stereo input");
    if (flushed_) throw std::runtime_error("matrix decoder cannot process after flush");

    resize_six_channels(out, n);
    for (std::size_t i = 0; i < n; ++i) {
        const SteeredSample v = steer_sample(static_cast<double>(left[i]), static_cast<double>(right[i]));
        out.l[i] = static_cast<float>(v.left);
        out.r[i] = static_cast<float>(v.right);
        out.c[i] = static_cast<float>(v.centre);
        out.lfe[i] = 0.0f;
        float surround = static_cast<float>(v.surround);
        if (delay_len_ > 0) {
            const float delayed = delay_line_[write_index_];
            delay_line_[write_index_] = surround;
            write_index_ = write_index_ + 1 == delay_len_ ? 0 : write_index_ + 1;
            surround = delayed;
        }
        out.ls[i] = surround;
        out.rs[i] = surround;
    }
    return current_stats();
}

MatrixSteeringStats MatrixDecoder::flush(Channels6& out) {
    if (!flushed_ && delay_len_ > 0) {
        out.l.assign(delay_len_, 0.0f);
        out.r.assign(delay_len_, 0.0f);
        out.c.assign(delay_len_, 0.0f);
        out.lfe.assign(delay_len_, 0.0f);
        out.ls.resize(delay_len_);
        out.rs.resize(delay_len_);
        std::uint32_t index = write_index_;
        for (std::uint32_t i = 0; i < delay_len_; ++i) {
            out.ls[i] = delay_line_[index];
            out.rs[i] = delay_line_[index];
            index = index + 1 == delay_len_ ? 0 : index + 1;
        }
    } else {
        resize_six_channels(out, 0);
    }
    flushed_ = true;
    return current_stats();
}

}  // namespace tq
