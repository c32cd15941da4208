// The ends of the streaming pipelines: every 48 kHz frame of a pass gets the
// same bass and LFE processing as the whole-file stages, is counted into the
// pass's statistics and, in the "Encoding" pass, is appended to the frame
// writer, which codes a frame whenever 1536 are pending.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "ac3/encoder/streaming_ac3_writer.h"
#include "ac3/preprocess/bass_chain.h"
#include "ac3/streaming/stream_results.h"

namespace tq::ac3 {

// What the sinks of one pass refer to.
struct PassState {
    BassChain& bass;
    StreamAnalysisStats& stats;
    std::uint32_t channels;               // 6 on the matrix path
    StreamingAc3Writer* writer = nullptr;  // encode sinks only
};

// A 5.1 frame's bass step, its LFE and its peak (before the guard's gains
// and the low-pass) into the statistics, then the guard's bed gain.
inline void redirect_and_measure(PassState& pass, float* frame) {
    pass.bass.redirect_bass(frame);
    const float lfe = frame[kLfeChannel];
    pass.stats.lfe_peak = std::max(pass.stats.lfe_peak, std::fabs(lfe));
    pass.stats.lfe_sum_squares += static_cast<double>(lfe) * static_cast<double>(lfe);
    pass.stats.bed_peak = std::max(pass.stats.bed_peak, frame_peak(frame));
    pass.bass.scale_bed(frame);
}

// A finished frame into the sound check and the count.
inline void count_frame(PassState& pass, const float* frame) {
    if (!pass.stats.non_silent) {
        for (std::uint32_t c = 0; c < pass.channels; ++c) {
            if (std::fabs(frame[c]) > 1e-12f) {
                pass.stats.non_silent = 1;
                break;
            }
        }
    }
    ++pass.stats.frames;
}

// One frame through the bass and LFE steps (5.1 frames only; mono and stereo
// pass unchanged) and into the statistics.
inline void process_pass_frame(PassState& pass, float* frame) {
    if (pass.channels == 6) {
        redirect_and_measure(pass, frame);
        frame[kLfeChannel] = pass.bass.finish_lfe(frame[kLfeChannel]);
    }
    count_frame(pass, frame);
}

inline void append_to_writer(StreamingAc3Writer& writer, const float* frame) {
    ++writer.frames_appended;
    for (std::uint32_t c = 0; c < writer.channels; ++c) writer.pending.push_back(frame[c]);
    if (writer.pending.size() == static_cast<std::size_t>(writer.channels) * 1536) writer.emit_frame();
}

// `count` interleaved frames at once, the same as one at a time through
// append_to_writer: copied up to each 1536-frame boundary, where the writer
// codes a frame.
inline void append_frames_to_writer(StreamingAc3Writer& writer, const float* frames, std::size_t count) {
    const std::size_t full = static_cast<std::size_t>(writer.channels) * 1536;
    const float* end = frames + count * writer.channels;
    while (frames != end) {
        const std::size_t room = full - writer.pending.size();
        const std::size_t take = std::min<std::size_t>(room, static_cast<std::size_t>(end - frames));
        writer.pending.insert(writer.pending.end(), frames, frames + take);
        writer.frames_appended += take / writer.channels;
        frames += take;
        if (writer.pending.size() == full) writer.emit_frame();
    }
}

template <bool Encode>
struct PassSink {
    PassState& pass;
    void push(const float* in) {
        float frame[8];
        for (std::uint32_t c = 0; c < pass.channels; ++c) frame[c] = in[c];
        process_pass_frame(pass, frame);
        if constexpr (Encode) append_to_writer(*pass.writer, frame);
    }

    // `count` interleaved frames, each as push would take it. 5.1 frames go
    // through in blocks, the LFE low-pass running along a block's LFE samples
    // in one go; without the 5.1 steps a frame is only checked for sound and
    // counted, so a run of them goes through in one piece.
    void push_frames(const float* in, std::size_t count) {
        if (pass.channels == 6) {
            constexpr std::size_t kBlockFrames = 256;
            float block[6 * kBlockFrames];
            while (count > 0) {
                const std::size_t n = std::min(count, kBlockFrames);
                std::copy(in, in + 6 * n, block);
                for (std::size_t i = 0; i < n; ++i) redirect_and_measure(pass, block + 6 * i);
                pass.bass.finish_lfe_run(block + kLfeChannel, n, 6);
                for (std::size_t i = 0; i < n; ++i) count_frame(pass, block + 6 * i);
                if constexpr (Encode) append_frames_to_writer(*pass.writer, block, n);
                in += 6 * n;
                count -= n;
            }
            return;
        }
        const std::size_t samples = count * pass.channels;
        for (std::size_t i = 0; i < samples && !pass.stats.non_silent; ++i) {
            if (std::fabs(in[i]) > 1e-12f) pass.stats.non_silent = 1;
        }
        pass.stats.frames += count;
        if constexpr (Encode) append_frames_to_writer(*pass.writer, in, count);
    }
};

// The matrix path's frames are always 5.1; the multichannel path's have the
// pass's channel count. Both run the same steps.
using MatrixAnalysisSink = PassSink<false>;
using MatrixEncodeSink = PassSink<true>;
using MultichannelAnalysisSink = PassSink<false>;
using MultichannelEncodeSink = PassSink<true>;

}  // namespace tq::ac3
