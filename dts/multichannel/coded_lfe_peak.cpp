#include "dts/multichannel/coded_lfe_peak.h"

#include <algorithm>
#include <cmath>

#include "dts/multichannel/lfe_equaliser.h"
#include "dts/multichannel/lfe_quantizer.h"

namespace tq::dts {

namespace {

constexpr auto kReach = static_cast<std::size_t>(kLfeEqualiserReach);  // 192
constexpr std::size_t kSpan = 2 * kReach;  // 384: a coded sample's reach, both sides
// newest + kGridOffset is a multiple of 64 when the sample kReach before the
// newest is the centre of a coded sample.
constexpr std::uint64_t kGridOffset = kLfeAlignmentDelaySamples - kReach;  // 32

}  // namespace

CodedLfePeak::CodedLfePeak() : window_(kSpan, 0.0) {}

void CodedLfePeak::add(const float* samples, std::size_t n) {
    window_.resize(kSpan);
    window_.insert(window_.end(), samples, samples + n);
    // window_[q] is stream sample next_ - kSpan + q. The coded sample centred
    // on stream sample s is complete once s + kLfeEqualiserReach is in.
    for (std::size_t q = kSpan; q < window_.size(); ++q) {
        const std::uint64_t newest = next_ + (q - kSpan);  // = s + kLfeEqualiserReach
        if ((newest + kGridOffset) % kLfeDecimation != 0) continue;
        const double y = equalise_lfe_sample(window_.data() + (q - kReach));
        peak_ = std::max(peak_, std::fabs(y));
    }
    next_ += n;
    std::copy(window_.end() - kSpan, window_.end(), window_.begin());
}

double CodedLfePeak::finish() {
    // Every coded sample whose taps reach the last sample: the encoder codes
    // them all (the stream runs at least kQmfDelaySamples past the input).
    const std::vector<float> zeros(kSpan, 0.0f);
    add(zeros.data(), zeros.size());
    return peak_;
}

}  // namespace tq::dts
