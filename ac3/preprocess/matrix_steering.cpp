/*
 * Tracks the smoothed powers and cross-product of a stereo pair, turns their correlation and
 * balance into centre and surround steering that rise with the attack and fall with the release,
 * and splits each frame by that steering.
 */
#include "ac3/preprocess/matrix_steering.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "numeric/det_math.h"

namespace tq::ac3 {
namespace {

constexpr double kSqrt2 = 1.4142135623730951;
constexpr double kAttackSeconds = 0.018;
constexpr double kReleaseSeconds = 0.14;

// A one-pole follower: the attack coefficient applies while the target is above the current value,
// the release otherwise.
double follow(double value, double target, double attack, double release) {
    const double k = target > value ? attack : release;
    return (1.0 - k) * target + k * value;
}

}  // namespace

MatrixSteering::MatrixSteering(std::uint32_t rate) {
    if (rate == 0) throw std::runtime_error("matrix steering requires a valid sample rate");
    sample_rate = static_cast<double>(rate);
    // A 20 ms time constant; at 48 kHz this is exp(-1 / 960).
    smoothing = tq::dm::exp(-1.0 / (0.02 * sample_rate));
    attack_ = tq::dm::exp(-1.0 / (kAttackSeconds * sample_rate));
    release_ = tq::dm::exp(-1.0 / (kReleaseSeconds * sample_rate));
}

SteeredFrame MatrixSteering::process(double l, double r) {
    const double a = smoothing;
    power_l = (1.0 - a) * (l * l) + a * power_l;
    cross_lr = (1.0 - a) * (l * r) + a * cross_lr;
    power_r = (1.0 - a) * (r * r) + a * power_r;

    // The 1e-24 floor keeps silence from dividing by zero.
    const double rho = std::clamp(cross_lr / std::sqrt(std::max(power_l * power_r, 1e-24)), -1.0, 1.0);
    // Equal powers give 1; one silent side gives 0, so a hard-panned pair steers nothing.
    const double beta = std::clamp(1.0 - std::fabs(power_l - power_r) / std::max(power_l + power_r, 1e-24), 0.0, 1.0);
    // Correlation 0.3 gives 0 and 1 gives 1; for example rho 0.65 gives 0.5, times the balance.
    const double centre_target = std::clamp((rho - 0.3) / 0.7, 0.0, 1.0) * beta;
    // The surround uses the same ramp on negative correlation, so at most one of the two targets
    // is non-zero.
    const double surround_target = std::clamp((-rho - 0.3) / 0.7, 0.0, 1.0) * beta;

    centre_steer = follow(centre_steer, centre_target, attack_, release_);
    surround_steer = follow(surround_steer, surround_target, attack_, release_);
    stats.max_centre_steer = std::max(stats.max_centre_steer, centre_steer);
    stats.max_surround_steer = std::max(stats.max_surround_steer, surround_steer);

    const double m = (l + r) / 2.0;
    const double c = centre_steer;
    const double s = surround_steer;
    SteeredFrame out;
    // With full centre steering and l = r = x, C is sqrt 2 * x and both L' and R' become 0.
    out.centre = kSqrt2 * c * m;
    out.surround = (l - r) / 2.0 * s;
    out.left = l - c * m - out.surround;
    out.right = r - c * m + out.surround;
    return out;
}

}  // namespace tq::ac3
