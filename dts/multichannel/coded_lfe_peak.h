// The peak of the LFE as the encoder codes it: pre-equalised
// (lfe_equaliser.h) and taken at the coded samples, one per 64 input samples,
// on the same grid as MultichannelFrameEncoder (source sample s is the centre
// of a coded sample when s + kLfeAlignmentDelaySamples is a multiple of 64).
// It is what the LFE limiter would see before it acts, so a bed scaled to
// keep this peak within the limiter's ceiling reaches the decoder untouched.
//
// The samples go in as they come, in blocks of any length; the peak does not
// depend on where the blocks split.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tq::dts {

class CodedLfePeak {
public:
    CodedLfePeak();

    // The next `n` LFE samples of the stream.
    void add(const float* samples, std::size_t n);

    // The largest |coded sample| of every coded sample that reaches the
    // samples added (the zeros after them as the encoder pads the stream);
    // call once, after the last add. 0 for no samples.
    double finish();

private:
    // The last 2 x kLfeEqualiserReach samples before the next, zeros before
    // the stream, then the block being measured.
    std::vector<double> window_;
    std::uint64_t next_ = 0;  // index of the next sample in the stream
    double peak_ = 0.0;
};

}  // namespace tq::dts
