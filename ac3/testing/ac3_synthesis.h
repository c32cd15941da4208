// A decoder's synthesis for tests: A/52's inverse transforms (one 512-point
// transform, or two 256-point transforms for a switched block) as plain
// sums of the standard's cosine kernel, the window and the overlap-add with
// the previous block. Written from the standard on its own, so that it
// checks the encoder's forward transforms rather than repeating them; slow
// (dense sums), for short test signals only.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "ac3/testing/ac3_frame_reader.h"

namespace tq::ac3::test {

class Ac3Synthesis {
public:
    // The 256 output samples of one block of one channel from its 256
    // coefficients (for a switched block interleaved: the first short
    // transform's at even positions, the second's at odd ones).
    std::array<double, 256> block(std::span<const double> coefficients, bool short_pair);

private:
    std::array<double, 256> delay_{};
};

// Planar PCM of a whole stream as read by read_ac3_stream: every
// full-bandwidth channel in A/52 order, then the LFE when present; 1536
// samples a frame, the first 256 of them the decoder's start-up delay.
std::vector<std::vector<double>> ac3_reference_decode(const std::vector<Ac3FrameRead>& frames);

}  // namespace tq::ac3::test
