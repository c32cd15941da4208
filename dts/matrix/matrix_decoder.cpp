#include "dts/matrix/matrix_decoder.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "dts/matrix/double_pair.h"
#include "dsp/tiny_state.h"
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

// The steering targets of two consecutive samples are computed side by side
// (see double_pair.h), bit for bit the scalar targets.
using Pair = DoublePair;

Pair splat(double v) { return splat_pair(v); }

// v < lo ? lo : (v > hi ? hi : v), per lane (a not-a-number passes through).
Pair clamp_pair(Pair v, Pair lo, Pair hi) { return v < lo ? lo : (v > hi ? hi : v); }

// std::max(v, floor): floor when v < floor, else v.
Pair max_pair(Pair v, Pair floor) { return v < floor ? floor : v; }

// The decoder works through a block in runs of this many samples: first the
// smoothed powers (a serial recursion), then the steering targets of the whole
// run (independent per sample, two at a time), then the steering values and
// the outputs (serial again). Splitting the work this way lets the divisions
// and square roots of many samples overlap instead of queueing behind one
// another sample by sample.
constexpr std::size_t kRun = 64;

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

    const double a = power_coeff_;
    const double b = 1.0 - a;
    double ll = ll_, rr = rr_, lr = lr_;
    double c = c_, s = s_;
    float max_c = max_c_, max_s = max_s_;
    // (1 - g) for the attack and the release coefficient, the same values the
    // smoother would form after choosing g.
    const double attack_keep = attack_coeff_;
    const double release_keep = release_coeff_;
    const double attack_take = 1.0 - attack_keep;
    const double release_take = 1.0 - release_keep;

    // Two runs in flight: the powers and targets of one run are formed while
    // the previous run is steered. Each buffer holds one run's powers after
    // each sample (a spare slot for the odd lane) and its two targets.
    struct RunBuffers {
        alignas(16) double ll[kRun];
        alignas(16) double rr[kRun];
        alignas(16) double lr[kRun];
        alignas(16) double centre_target[kRun];
        alignas(16) double surround_target[kRun];
    };
    RunBuffers buffers[2];

    // In digital silence the powers decay towards subnormals; they are set to
    // 0 once tiny (see tiny_state.h). kFloor below keeps them out of every
    // denominator either way.
    const auto power_step = [&](RunBuffers& run, std::size_t i, std::size_t at) {
        const double l = static_cast<double>(left[at]);
        const double r = static_cast<double>(right[at]);
        ll = dsp::flush_tiny_state(b * (l * l) + a * ll);
        rr = dsp::flush_tiny_state(b * (r * r) + a * rr);
        lr = dsp::flush_tiny_state(b * (l * r) + a * lr);
        run.ll[i] = ll;
        run.rr[i] = rr;
        run.lr[i] = lr;
    };

    // The correlation rho and the balance beta give the targets, two samples
    // at a time. An odd run computes one spare lane from a repeated sample; it
    // is never read.
    const auto targets = [](RunBuffers& run, std::size_t count) {
        if (count % 2 != 0) {
            run.ll[count] = run.ll[count - 1];
            run.rr[count] = run.rr[count - 1];
            run.lr[count] = run.lr[count - 1];
        }
        for (std::size_t i = 0; i < count; i += 2) {
            const Pair pll = Pair{run.ll[i], run.ll[i + 1]};
            const Pair prr = Pair{run.rr[i], run.rr[i + 1]};
            const Pair plr = Pair{run.lr[i], run.lr[i + 1]};
            // sqrt is correctly rounded by IEEE 754, so it is the same on every processor.
            const Pair root = sqrt_pair(max_pair(pll * prr, splat(kFloor)));
            const Pair rho = clamp_pair(plr / root, splat(-1.0), splat(1.0));
            const Pair beta = clamp_pair(splat(1.0) - fabs_pair(pll - prr) / max_pair(pll + prr, splat(kFloor)),
                                         splat(0.0), splat(1.0));
            const Pair ct =
                clamp_pair((rho - splat(kSteerThreshold)) / splat(kSteerRange), splat(0.0), splat(1.0)) * beta;
            const Pair st =
                clamp_pair((-rho - splat(kSteerThreshold)) / splat(kSteerRange), splat(0.0), splat(1.0)) * beta;
            run.centre_target[i] = ct[0];
            run.centre_target[i + 1] = ct[1];
            run.surround_target[i] = st[0];
            run.surround_target[i + 1] = st[1];
        }
    };

    const auto steer_step = [&](const RunBuffers& run, std::size_t i, std::size_t at) {
        const double l = static_cast<double>(left[at]);
        const double r = static_cast<double>(right[at]);
        // A target is 0 or above ~1e-32, so a steering value released towards
        // 0 reaches kTinyState only while its target is exactly 0, and is then
        // set to 0 rather than left to settle on the smallest subnormal. Both
        // candidates are formed before the comparison picks one.
        const double ct = run.centre_target[i];
        const double c_attack = attack_take * ct + attack_keep * c;
        const double c_release = release_take * ct + release_keep * c;
        c = dsp::flush_tiny_state(ct > c ? c_attack : c_release);
        const double st = run.surround_target[i];
        const double s_attack = attack_take * st + attack_keep * s;
        const double s_release = release_take * st + release_keep * s;
        s = dsp::flush_tiny_state(st > s ? s_attack : s_release);

        max_c = std::max(max_c, static_cast<float>(c));
        max_s = std::max(max_s, static_cast<float>(s));

        const double m = (l + r) / 2.0;
        const double cm = c * m;
        const double centre = kSqrt2 * c * m;
        const double surround_now = s * (l - r) / 2.0;
        out.l[at] = static_cast<float>(l - cm - surround_now);
        out.r[at] = static_cast<float>(r - cm + surround_now);
        out.c[at] = static_cast<float>(centre);
        out.lfe[at] = 0.0f;
        float surround = static_cast<float>(surround_now);
        if (delay_len_ > 0) {
            const float delayed = delay_line_[write_index_];
            delay_line_[write_index_] = surround;
            write_index_ = write_index_ + 1 == delay_len_ ? 0 : write_index_ + 1;
            surround = delayed;
        }
        out.ls[at] = surround;
        out.rs[at] = surround;
    };

    if (n > 0) {
        const std::size_t first = std::min(kRun, n);
        for (std::size_t i = 0; i < first; ++i) power_step(buffers[0], i, i);
        targets(buffers[0], first);
    }
    int current = 0;
    for (std::size_t start = 0; start < n; start += kRun) {
        const std::size_t count = std::min(kRun, n - start);
        const std::size_t next_start = start + count;
        const std::size_t next_count = std::min(kRun, n - next_start);
        RunBuffers& run = buffers[current];
        RunBuffers& next = buffers[1 - current];
        // The power recursion of the next run and the steering of this one
        // are independent chains, so they run side by side.
        const std::size_t both = std::min(count, next_count);
        for (std::size_t i = 0; i < both; ++i) {
            power_step(next, i, next_start + i);
            steer_step(run, i, start + i);
        }
        for (std::size_t i = both; i < next_count; ++i) power_step(next, i, next_start + i);
        for (std::size_t i = both; i < count; ++i) steer_step(run, i, start + i);
        if (next_count > 0) targets(next, next_count);
        current = 1 - current;
    }

    ll_ = ll;
    rr_ = rr;
    lr_ = lr;
    c_ = c;
    s_ = s;
    max_c_ = max_c;
    max_s_ = max_s;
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
