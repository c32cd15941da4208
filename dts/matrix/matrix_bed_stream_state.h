// What the streamed matrix bed carries from block to block while it encodes:
// the gain from the analysis pass, the bass manager (when on), the bed's
// headroom gain from the bass analysis pass, the frame
// block that gathers decoded samples into 1024-sample Core frames, and the
// multichannel frame encoder (5.1 analyzer, frame sizer, tuning block, run
// statistics). One decoded block at a time goes in; whole frames come out.
#pragma once

#include <array>
#include <cstdint>
#include <ostream>
#include <vector>

#include "dts/matrix/bass_manager.h"
#include "dts/matrix/channels6.h"
#include "dts/multichannel/multichannel_frame_encoder.h"

namespace tq::dts {

inline constexpr std::uint32_t kMatrixFrameSamples = 1024;

struct MatrixBedStreamState {
    // `bass`: null when bass management is off (the LFE stays silent); it
    // must outlive the state. Builds the 5.1 frame encoder for the rate and
    // bit rate (its errors) and the frame block.
    MatrixBedStreamState(std::ostream& output, std::uint32_t sample_rate, std::int32_t bit_rate, double gain,
                         tq::BassManager* bass, float headroom_gain = 1.0f);

    std::ostream& output;
    double gain;  // exactly 1.0: the samples are left as decoded
    tq::BassManager* bass;
    float headroom_gain;  // exactly 1.0f: the bass-managed bed stays as it is
    MultichannelFrameEncoder encoder;
    // Six channels of 1024 samples in Core order C, L, R, Ls, Rs, LFE.
    std::vector<std::vector<double>> frame_block;
    std::uint32_t fill = 0;      // samples per channel in the frame block
    std::uint64_t appended = 0;  // samples per channel appended in all
};

// Scales `block` by the gain and bass-manages it when on
// (scale_and_bass_manage), scales the result by the headroom gain
// (scale_bed), then appends it to the frame block, writing a frame whenever
// the block fills. `block` is rewritten in place. Its six channels must be
// equally long, else std::invalid_argument
// "matrix block channel length mismatch".
void process_matrix_block(MatrixBedStreamState& state, tq::Channels6& block);

// Writes the frame block as one Core frame, zero-padded past the fill, and
// empties it; nothing when it is empty. Throws the frame encoder's errors
// ("failed writing DTS output" among them).
void emit_matrix_frame(MatrixBedStreamState& state);

// The end of the stream: the partly filled frame block (emit_matrix_frame),
// then frames of zeros until a decoder has given out the last appended
// sample (core_frame_count of the appended count).
void emit_final_matrix_frames(MatrixBedStreamState& state);

}  // namespace tq::dts
