#include "ac3/preprocess/bass_filters.h"

#include "numeric/det_math.h"

namespace tq::ac3 {
namespace {

constexpr double kSampleRate = 48000.0;

struct SectionShape {
    double cos_w;
    double alpha;
    double a0;
};

SectionShape section_shape(double w, double q) {
    const double c = tq::dm::cos(w);
    const double alpha = tq::dm::sin(w) / (2.0 * q);
    return {c, alpha, 1.0 + alpha};
}

Biquad lowpass_section(const SectionShape& s) {
    Biquad b;
    b.b0 = (1.0 - s.cos_w) * 0.5 / s.a0;
    b.b1 = (1.0 - s.cos_w) / s.a0;
    b.b2 = b.b0;
    b.a1 = -2.0 * s.cos_w / s.a0;
    b.a2 = (1.0 - s.alpha) / s.a0;
    return b;
}

Biquad highpass_section(const SectionShape& s) {
    Biquad b;
    b.b0 = (1.0 + s.cos_w) * 0.5 / s.a0;
    b.b1 = -(1.0 + s.cos_w) / s.a0;
    b.b2 = b.b0;
    b.a1 = -2.0 * s.cos_w / s.a0;
    b.a2 = (1.0 - s.alpha) / s.a0;
    return b;
}

// Butterworth pole pairs of order 8, 1 / (2 cos((2k - 1) pi / 16)), k = 1..4.
constexpr std::array<double, 4> kLfeSectionQ = {0.5097955791, 0.6013448869, 0.8999762231, 2.5629154477};
constexpr double kLfeOmega = 0.015707963267948963;  // 2 pi 120 / 48000

}  // namespace

void design_lr4(double crossover_hz, Lr4Bank& lowpass, Lr4Bank& highpass) {
    const double w = 2.0 * tq::dm::kPi * crossover_hz / kSampleRate;
    const SectionShape shape = section_shape(w, 1.0 / tq::dm::sqrt(2.0));
    const Biquad low = lowpass_section(shape);
    const Biquad high = highpass_section(shape);
    for (Lr4Filter& f : lowpass) f.sections = {low, low};
    for (Lr4Filter& f : highpass) f.sections = {high, high};
}

LfeLowpass::LfeLowpass() {
    for (std::size_t k = 0; k < sections_.size(); ++k) sections_[k] = lowpass_section(section_shape(kLfeOmega, kLfeSectionQ[k]));
}

float LfeLowpass::run(float x) {
    for (Biquad& s : sections_) x = static_cast<float>(s.run(static_cast<double>(x)));
    return x;
}

void LfeLowpass::run_strided(float* samples, std::size_t count, std::size_t stride) {
    std::array<Biquad, 4> sections = sections_;
    for (std::size_t i = 0; i < count; ++i) {
        float x = samples[i * stride];
        for (Biquad& s : sections) x = static_cast<float>(s.run(static_cast<double>(x)));
        samples[i * stride] = x;
    }
    sections_ = sections;
}

}  // namespace tq::ac3
