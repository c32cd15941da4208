/*
 * Gathers the streamed bed's decoded 5.1 blocks into 1024-sample Core frames. process_matrix_block
 * scales and bass-manages each block, copies it as doubles into the frame block in Core order, and
 * writes a frame whenever the block fills. emit_final_matrix_frames then writes the partial frame
 * and any trailing zero frames. fill returns to 0 after every frame written, while appended only
 * grows.
 */
#include "dts/matrix/matrix_bed_stream_state.h"

#include <algorithm>
#include <stdexcept>

#include "dts/bitstream/stream_length.h"
#include "dts/input/channel_layout.h"
#include "dts/matrix/bed_headroom.h"
#include "dts/matrix/matrix_block_steps.h"

namespace tq::dts {

MatrixBedStreamState::MatrixBedStreamState(std::ostream& out, std::uint32_t sample_rate, std::int32_t bit_rate,
                                           double analysis_gain, tq::BassManager* bass_manager,
                                           float bed_headroom_gain)
    : output(out),
      gain(analysis_gain),
      bass(bass_manager),
      headroom_gain(bed_headroom_gain),
      encoder(layout_5_1(), sample_rate, bit_rate),
      frame_block(6, std::vector<double>(kMatrixFrameSamples, 0.0)) {}

void process_matrix_block(MatrixBedStreamState& state, tq::Channels6& block) {
    scale_and_bass_manage(block, state.gain, state.bass);
    tq::scale_bed(block, state.headroom_gain);
    const std::size_t n = block.l.size();

    // Core order C, L, R, Ls, Rs, LFE.
    const std::array<const std::vector<float>*, 6> core = {&block.c,  &block.l,  &block.r,
                                                           &block.ls, &block.rs, &block.lfe};
    std::size_t i = 0;
    while (i < n) {
        // With fill at 1000 and a 300-sample block, take is 24 and a frame is written; the
        // remaining 276 samples start the next frame.
        const std::size_t take = std::min<std::size_t>(kMatrixFrameSamples - state.fill, n - i);
        for (std::size_t ch = 0; ch < core.size(); ++ch) {
            const float* src = core[ch]->data() + i;
            double* dst = state.frame_block[ch].data() + state.fill;
            for (std::size_t k = 0; k < take; ++k) dst[k] = static_cast<double>(src[k]);
        }
        state.fill += static_cast<std::uint32_t>(take);
        state.appended += take;
        i += take;
        if (state.fill == kMatrixFrameSamples) emit_matrix_frame(state);
    }
}

void emit_matrix_frame(MatrixBedStreamState& state) {
    if (state.fill == 0) return;
    // Zeroing past the fill keeps samples left over from the previous frame out of a partial
    // frame.
    for (auto& channel : state.frame_block) std::fill(channel.begin() + state.fill, channel.end(), 0.0);
    state.encoder.encode_frame(state.frame_block, state.output);
    state.fill = 0;
}

void emit_final_matrix_frames(MatrixBedStreamState& state) {
    emit_matrix_frame(state);
    // Zero frames are written until the encoder's frame count reaches core_frame_count of the
    // appended samples.
    while (state.encoder.stats().frames < core_frame_count(state.appended)) {
        for (auto& channel : state.frame_block) std::fill(channel.begin(), channel.end(), 0.0);
        state.encoder.encode_frame(state.frame_block, state.output);
    }
}

}  // namespace tq::dts
