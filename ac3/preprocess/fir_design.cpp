#include "ac3/preprocess/fir_design.h"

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

}  // namespace

std::vector<double> design_lowpass_fir(std::uint32_t taps, double cutoff) {
    if (taps % 2 == 0) throw std::runtime_error("FIR tap count must be odd");
    if (taps == 1) return {1.0};
    const double span = static_cast<double>(taps - 1);
    const double centre = span / 2.0;
    std::vector<double> h(taps);
    double sum = 0.0;
    for (std::uint32_t n = 0; n < taps; ++n) {
        const double x = (static_cast<double>(n) - centre) * 2.0 * cutoff;
        h[n] = 2.0 * cutoff * sinc(x) * blackman(static_cast<double>(n), span);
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

std::vector<std::vector<double>> design_polyphase_bank(std::uint32_t rate, std::uint32_t target) {
    const RationalRatio ratio = rational_ratio(rate, target);
    // The cut-off sits at 0.47 of the lower of the two rates, as a fraction
    // of the input rate; the ratio must be taken in floating point.
    const double cutoff = std::min(1.0, static_cast<double>(target) / static_cast<double>(rate)) * 0.47;
    const double span = static_cast<double>(kPolyphaseTaps - 1);

    // Every phase samples one windowed sinc: tap k of phase p sits k - p / L
    // input frames after the start of the window (the window is centred on
    // the output position, like the sinc, not on tap 23). A window fixed to
    // the tap grid gives each phase a slightly different filter, and the
    // differences fold tones near the top of the band back into it at about
    // -45 dB. Tap 0 of every phase but the first lies before the window's
    // start and gets nothing: the Blackman formula continued there is not
    // zero, and would raise the folded tones by 14 to 35 dB.
    std::vector<std::vector<double>> phases(ratio.up, std::vector<double>(kPolyphaseTaps));
    for (std::uint32_t p = 0; p < ratio.up; ++p) {
        const double frac = static_cast<double>(p) / static_cast<double>(ratio.up);
        std::vector<double>& h = phases[p];
        double sum = 0.0;
        for (std::uint32_t k = 0; k < kPolyphaseTaps; ++k) {
            const double offset = static_cast<double>(static_cast<std::int32_t>(k) - static_cast<std::int32_t>(kPolyphaseHalfLength));
            const double x = (offset - frac) * 2.0 * cutoff;
            const double position = static_cast<double>(k) - frac;
            const double window = position < 0.0 || position > span ? 0.0 : blackman(position, span);
            h[k] = 2.0 * cutoff * sinc(x) * window;
            sum += h[k];
        }
        for (double& tap : h) tap /= sum;
    }
    return phases;
}

}  // namespace tq::ac3
