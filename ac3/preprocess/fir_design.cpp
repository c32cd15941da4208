#include "ac3/preprocess/fir_design.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>

#include "numeric/det_math.h"

namespace tq::ac3 {
namespace {

double sinc(double x) {
    if (std::fabs(x) < 1e-15) return 1.0;
    const double px = tq::dm::kPi * x;
    return tq::dm::sin(px) / px;
}

double blackman(double n, double span) {
    return 0.42 - 0.5 * tq::dm::cos(2.0 * tq::dm::kPi * n / span) + 0.08 * tq::dm::cos(4.0 * tq::dm::kPi * n / span);
}

// The modified Bessel function of order 0 from its power series (sums and
// products only, so the same on every processor).
double bessel_i0(double x) {
    const double q = x * x / 4.0;
    double term = 1.0;
    double sum = 1.0;
    for (int k = 1; term > sum * 1e-17; ++k) {
        term *= q / (static_cast<double>(k) * static_cast<double>(k));
        sum += term;
    }
    return sum;
}

// The Kaiser window over [0, span].
double kaiser(double n, double span, double beta) {
    const double r = 2.0 * n / span - 1.0;
    const double inside = 1.0 - r * r;
    return bessel_i0(beta * std::sqrt(inside > 0.0 ? inside : 0.0)) / bessel_i0(beta);
}

}  // namespace

std::vector<double> design_halfband_fir(std::uint32_t taps, double kaiser_beta) {
    if (taps % 2 == 0) throw std::runtime_error("FIR tap count must be odd");
    if (taps == 1) return {1.0};
    const std::int32_t centre = static_cast<std::int32_t>(taps / 2);
    const double span = static_cast<double>(taps - 1);
    std::vector<double> h(taps, 0.0);
    double sum = 0.0;
    for (std::uint32_t n = 0; n < taps; ++n) {
        const std::int32_t offset = static_cast<std::int32_t>(n) - centre;
        // The sinc's zeros fall on the even offsets; they are made exact so
        // that the decimator skips them.
        if (offset != 0 && offset % 2 == 0) continue;
        h[n] = 0.5 * sinc(0.5 * static_cast<double>(offset)) * kaiser(static_cast<double>(n), span, kaiser_beta);
        sum += h[n];
    }
    for (double& tap : h) tap /= sum;
    return h;
}

RationalRatio rational_ratio(std::uint32_t rate, std::uint32_t target) {
    const std::uint32_t g = std::gcd(rate, target);
    if (g == 0) return {};
    return {target / g, rate / g};
}

std::uint64_t converted_frame_count(std::uint64_t frames, RationalRatio ratio) {
    if (frames == 0 || ratio.down == 0) return 0;
    // (frames - 1) * up fits 64 bits for any file (up <= 160).
    return ((frames - 1) * ratio.up + ratio.down - 1) / ratio.down + 1;
}

PolyphaseShape polyphase_shape(std::uint32_t rate, std::uint32_t target) {
    if (rate == 2 * static_cast<std::uint64_t>(target)) {
        // From 96 kHz the 63-tap half-band filter (-6 dB at 24 kHz) let a
        // 28 kHz tone fold to 20 kHz only 64.5 dB down. The 176.4 kHz design
        // with 127 taps keeps 20 kHz at -0.29 dB and everything from 24 kHz
        // up more than 104 dB down.
        return {kDecimatorHalfLength, 21400.0 / static_cast<double>(rate), 10.5};
    }
    if (rate > target) {
        // From 88.2 kHz, 47 Blackman-windowed taps with the cut-off at
        // 22.56 kHz let tones at 24.5 and 25 kHz fold into the band only 17
        // and 22 dB down, and noise above 24 kHz 36 dB; from 176.4 kHz, 181
        // Kaiser-windowed taps left the 24.5 kHz tone at -79.7 dB (their
        // transition reached it). 95 taps at 88.2 kHz, 189 at 176.4 kHz (the
        // same filter, 1.07 ms long) under a Kaiser window (beta 10.5) with
        // the cut-off at 21.4 kHz keep 20 kHz at -0.64 dB and take a tone
        // anywhere from 24.5 kHz up at least 95 dB down.
        const std::uint32_t half_length =
            rate > 2 * static_cast<std::uint64_t>(target) ? 2 * kFamilyPolyphaseHalfLength : kFamilyPolyphaseHalfLength;
        return {half_length, 21400.0 / static_cast<double>(rate), 10.5};
    }
    // The cut-off sits at 0.47 of the lower of the two rates, as a fraction
    // of the input rate; the ratio must be taken in floating point.
    return {kPolyphaseHalfLength, std::min(1.0, static_cast<double>(target) / static_cast<double>(rate)) * 0.47, 0.0};
}

std::vector<std::vector<double>> design_polyphase_bank(std::uint32_t rate, std::uint32_t target) {
    const RationalRatio ratio = rational_ratio(rate, target);
    const PolyphaseShape shape = polyphase_shape(rate, target);
    const std::uint32_t taps = 2 * shape.half_length + 1;
    const double cutoff = shape.cutoff;
    const double span = static_cast<double>(taps - 1);

    // Every phase samples one windowed sinc: tap k of phase p sits k - p / L
    // input frames after the start of the window (the window is centred on
    // the output position, like the sinc, not on tap 23). A window fixed to
    // the tap grid gives each phase a slightly different filter, and the
    // differences fold tones near the top of the band back into it at about
    // -45 dB. Tap 0 of every phase but the first lies before the window's
    // start and gets nothing: the Blackman formula continued there is not
    // zero, and would raise the folded tones by 14 to 35 dB (the Kaiser
    // window is cut there the same way).
    std::vector<std::vector<double>> phases(ratio.up, std::vector<double>(taps));
    for (std::uint32_t p = 0; p < ratio.up; ++p) {
        const double frac = static_cast<double>(p) / static_cast<double>(ratio.up);
        std::vector<double>& h = phases[p];
        double sum = 0.0;
        for (std::uint32_t k = 0; k < taps; ++k) {
            const double offset =
                static_cast<double>(static_cast<std::int32_t>(k) - static_cast<std::int32_t>(shape.half_length));
            const double x = (offset - frac) * 2.0 * cutoff;
            const double position = static_cast<double>(k) - frac;
            const double window = position < 0.0 || position > span ? 0.0
                                  : shape.kaiser_beta > 0.0 ? kaiser(position, span, shape.kaiser_beta)
                                                            : blackman(position, span);
            h[k] = 2.0 * cutoff * sinc(x) * window;
            sum += h[k];
        }
        for (double& tap : h) tap /= sum;
    }
    return phases;
}

}  // namespace tq::ac3
