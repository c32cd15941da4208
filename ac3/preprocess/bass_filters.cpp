/*
 * Designs the LR4 crossover and a 120 Hz eighth-order LFE low-pass, both at a fixed 48 kHz rate.
 * LfeLowpass cascades four biquad sections, one for each Butterworth pole pair. run filters one
 * sample at a time, and run_strided filters a strided buffer with the same per-section steps and
 * the same settle counter.
 */
#include "ac3/preprocess/bass_filters.h"

#include "numeric/det_math.h"

namespace tq::ac3 {
namespace {

constexpr double kSampleRate = 48000.0;

// Butterworth pole pairs of order 8, 1 / (2 cos((2k - 1) pi / 16)), k = 1..4.
constexpr std::array<double, 4> kLfeSectionQ = {0.5097955791, 0.6013448869, 0.8999762231, 2.5629154477};
constexpr double kLfeOmega = 0.015707963267948963;  // 2 pi 120 / 48000

}  // namespace

// Computed as 2 × (1 / √2) ≈ 1.4142 using tq::dm::sqrt, and passed to both LR4 designs.
double crossover_two_q() { return 2.0 * (1.0 / tq::dm::sqrt(2.0)); }

void design_lr4(double crossover_hz, Lr4Bank& lowpass, Lr4Bank& highpass) {
    const dsp::Lr4 low = dsp::design_lr4_lowpass(crossover_hz, kSampleRate, crossover_two_q());
    const dsp::Lr4 high = dsp::design_lr4_highpass(crossover_hz, kSampleRate, crossover_two_q());
    // Every channel's filter gets the same low-pass or high-pass design, so the main channels
    // split alike.
    for (Lr4Filter& f : lowpass) f = low;
    for (Lr4Filter& f : highpass) f = high;
}

LfeLowpass::LfeLowpass() {
    for (std::size_t k = 0; k < sections_.size(); ++k)
        sections_[k] = dsp::design_section(kLfeOmega, 2.0 * kLfeSectionQ[k], dsp::SectionKind::lowpass);
}

float LfeLowpass::run(float x) {
    // The float input steps in double through each section and is rounded back to float between
    // sections.
    for (dsp::Biquad& s : sections_) x = static_cast<float>(s.step(static_cast<double>(x)));
    if (++since_settle_ == dsp::kSettleInterval) {
        since_settle_ = 0;
        for (dsp::Biquad& s : sections_) s.settle();
    }
    return x;
}

void LfeLowpass::run_strided(float* samples, std::size_t count, std::size_t stride) {
    // The loop works on local copies and writes them back at the end, so state carries over
    // between calls.
    std::array<dsp::Biquad, 4> sections = sections_;
    unsigned since_settle = since_settle_;
    for (std::size_t i = 0; i < count; ++i) {
        float x = samples[i * stride];
        for (dsp::Biquad& s : sections) x = static_cast<float>(s.step(static_cast<double>(x)));
        samples[i * stride] = x;
        if (++since_settle == dsp::kSettleInterval) {
            since_settle = 0;
            for (dsp::Biquad& s : sections) s.settle();
        }
    }
    sections_ = sections;
    since_settle_ = since_settle;
}

}  // namespace tq::ac3
