/*
 * Runs one read of the input per pass. Each pass opens its own WavStreamReader, reads it in chunks
 * of kStreamChunkFrames and hands the frames to a PassRoute, which feeds a PassSink at the pass's
 * channel count; the sink does the bass steps and the statistics, and also appends to the writer
 * when one is given. The multichannel pass folds 7.1 into six channels one frame at a time and
 * passes other layouts through as whole runs. The matrix pass steers stereo into L, R, C and a
 * surround and delays the surround through a ring; it then feeds a tail of frames so that the ring
 * drains. Both passes end in finish_pass. check_stream_format, fold_peak_scale and
 * matrix_analysis_pass do the checks and scans that come before them.
 */
#include "ac3/streaming/stream_passes.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "ac3/input/pcm_audio.h"
#include "ac3/input/wav_stream_reader.h"
#include "ac3/preprocess/bass_chain.h"
#include "ac3/preprocess/matrix_decode.h"
#include "ac3/preprocess/matrix_steering.h"
#include "ac3/preprocess/rear_fold.h"
#include "ac3/preprocess/resample_to_48k.h"
#include "ac3/streaming/pass_route.h"
#include "ac3/streaming/pass_sinks.h"
#include "dsp/headroom_gain.h"

namespace tq::ac3 {
namespace {

// Every chunk of the pass, with its progress report, as one run of
// interleaved frames. A pass ends only at the end of the data: a reader that
// stops short fails the run.
template <class Body>
void read_all_runs(WavStreamReader& reader, std::vector<float>& chunk, const PassProgress& progress,
                   const char* label, Body&& body) {
    // read_frames fills `chunk` with whole interleaved frames, so chunk.size() divided by the
    // channel count is the frame count given to the body. The progress report comes before the
    // body, counting the frames read so far.
    while (reader.read_frames(kStreamChunkFrames, chunk)) {
        if (progress) progress(label, reader.frames_read(), reader.total_frames());
        body(chunk.data(), chunk.size() / reader.channels());
    }
    // The loop also ends when the reader runs out of data early. Comparing the frames read with
    // the header's total turns a short data chunk into a failed run and not a shorter output.
    if (reader.frames_read() != reader.total_frames()) throw std::runtime_error("Truncated WAVE/RF64 data chunk");
}

// The same, one frame at a time.
template <class Body>
void read_all_chunks(WavStreamReader& reader, std::vector<float>& chunk, const PassProgress& progress,
                     const char* label, Body&& body) {
    // Splits each run into single frames, one channel-count stride apart. Bodies that need
    // per-frame work (the fold, the steering) use this.
    read_all_runs(reader, chunk, progress, label, [&](const float* frames, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) body(frames + i * reader.channels());
    });
}

// Clamps a byte count to the 32-bit statistics field. For example, 5,000,000,000 bytes is reported
// as 4294967295 and does not wrap.
std::uint32_t to_u32_saturated(std::uint64_t bytes) {
    return bytes > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(bytes);
}

template <class Route>
void finish_pass(WavStreamReader& reader, Route& route, StreamAnalysisStats& stats, std::uint64_t buffer_floats,
                 const PassProgress& progress, const char* label) {
    // Called once, after the last chunk has been delivered. It comes before the workspace measure
    // and the final 100% report, so the route's remaining output reaches the sink within this
    // pass.
    route.flush();
    // buffer_floats is a count of floats, so it is multiplied by four to give bytes, and the
    // route's own workspace is added. For example, a chunk that grew to 4096 six-channel frames
    // (24576 floats) counts as 98304 bytes plus the route.
    const std::uint64_t workspace = 4 * buffer_floats + route.workspace_bytes();
    // The statistics are fresh for each pass, so this holds the pass's own figure. The drivers
    // combine the figures across passes.
    stats.peak_workspace_bytes = std::max(stats.peak_workspace_bytes, to_u32_saturated(workspace));
    if (progress) progress(label, reader.total_frames(), reader.total_frames());
}

template <bool Encode>
StreamAnalysisStats multichannel_pass(const std::string& input_path, const PreprocessOptions& options,
                                      float fold_scale, bool bass_on, BassGuardGains gains, StreamingAc3Writer* writer,
                                      const PassProgress& progress, const char* label) {
    WavStreamReader reader(input_path);
    StreamAnalysisStats stats;
    // Only a 7.1 input is folded. Its frames reach the route and the sink as six channels, and
    // every other layout keeps its own count.
    const bool fold = reader.layout() == kLayout71;
    const std::uint32_t channels = fold ? 6 : reader.channels();
    BassChain bass(options, bass_on, gains);
    PassState pass{bass, stats, channels, writer};
    PassSink<Encode> sink{pass};
    PassRoute<PassSink<Encode>> route(reader.sample_rate(), channels, sink);
    const float fold_gain = rear_fold_gain(options);
    std::vector<float> chunk;
    float folded[6];
    if (fold) {
        // The 7.1 road goes frame by frame: each frame is folded into the reused six-float buffer
        // with the rear-fold gain and the peak-guard scale, then delivered.
        read_all_chunks(reader, chunk, progress, label, [&](const float* frame) {
            fold_frame(frame, fold_gain, fold_scale, folded);
            route.deliver(folded);
        });
    } else {
        // Without a fold, the frames reach the route as whole runs at the input's channel count,
        // with no per-frame copy.
        read_all_runs(reader, chunk, progress, label,
                      [&](const float* frames, std::size_t count) { route.deliver_frames(frames, count, channels); });
    }
    finish_pass(reader, route, stats, chunk.capacity(), progress, label);
    return stats;
}

template <bool Encode>
StreamAnalysisStats matrix_pass(const std::string& input_path, const PreprocessOptions& options, float gain,
                                double rear_delay_ms, bool bass_on, BassGuardGains gains, StreamingAc3Writer* writer,
                                const PassProgress& progress, const char* label) {
    WavStreamReader reader(input_path);
    StreamAnalysisStats stats;
    // The rear delay is in frames at the input rate. The ring starts as that many zeros, so the
    // first `delay` surround outputs are silence.
    const std::uint64_t delay = rear_delay_frames(reader.sample_rate(), rear_delay_ms);
    MatrixSteering steering(reader.sample_rate());
    std::vector<float> ring(static_cast<std::size_t>(delay), 0.0f);
    std::size_t position = 0;
    BassChain bass(options, bass_on, gains);
    PassState pass{bass, stats, 6, writer};
    PassSink<Encode> sink{pass};
    PassRoute<PassSink<Encode>> route(reader.sample_rate(), 6, sink);

    // The delayed surround: the ring's oldest value, replaced by the newest.
    auto delayed = [&](float surround) {
        // With a zero delay the ring is empty and the surround passes straight through. This guard
        // also keeps the modulo below from dividing by zero.
        if (ring.empty()) return surround;
        const float out = ring[position];
        ring[position] = surround;
        // For example, with a ring of 3, the fourth call returns the value stored by the first
        // call, so the surround arrives three frames late.
        position = (position + 1) % ring.size();
        return out;
    };
    std::vector<float> chunk;
    read_all_chunks(reader, chunk, progress, label, [&](const float* in) {
        // The steering keeps state across frames, so it must see every input frame in order. That
        // is why this path uses per-frame reading.
        const SteeredFrame s = steering.process(in[0], in[1]);
        const float rear = delayed(static_cast<float>(s.surround));
        // The LFE slot is zero, and both surrounds carry the same delayed signal. Every channel is
        // scaled by the matrix gain found in the analysis pass.
        const float frame[6] = {static_cast<float>(s.left) * gain, static_cast<float>(s.right) * gain,
                                static_cast<float>(s.centre) * gain, 0.0f, rear * gain, rear * gain};
        route.deliver(frame);
    });
    // After the input ends, `delay` more frames push zeros into the ring so the last real surround
    // samples come out. This makes the pass total+delay frames long, the length
    // encode_matrix_stream expects.
    for (std::uint64_t i = 0; i < delay; ++i) {
        const float rear = delayed(0.0f);
        const float frame[6] = {0.0f, 0.0f, 0.0f, 0.0f, rear * gain, rear * gain};
        route.deliver(frame);
    }
    // The ring's storage is counted as workspace along with the read chunk.
    finish_pass(reader, route, stats, chunk.capacity() + ring.capacity(), progress, label);
    return stats;
}

}  // namespace

// The checks run in a fixed order, so the first failure decides the message: rate first, then a
// multichannel input of unknown layout, then more than 8 channels. After that, bass processing
// needs a 5.1 or 7.1 input and valid bass settings, and THX without bass processing is refused.
void check_stream_format(std::uint32_t rate, std::uint32_t channels, std::uint32_t layout,
                         const PreprocessOptions& options) {
    if (!is_supported_input_rate(rate)) throw std::runtime_error(kSupportedRatesMessage);
    if (layout == kLayoutUnknown && channels > 2)
        throw std::runtime_error("Ambiguous multichannel layout; refusing to guess channel positions");
    if (channels > 8) throw std::runtime_error("Input has too many channels");
    if (options.bass_mode != kBassNone) {
        if (layout != kLayout51 && layout != kLayout71) throw std::runtime_error(kBassLayoutMessage);
        check_bass_settings(options);
    } else if (options.thx) {
        throw std::runtime_error(kThxNeedsBassMessage);
    }
}

// Only the fold's two surround outputs (slots 4 and 5) are scanned, folded at scale 1 over the
// whole file. The result is 1 when the peak guard is off or the input is not 7.1.
float fold_peak_scale(const std::string& input_path, const PreprocessOptions& options) {
    if (!options.peak_guard) return 1.0f;
    WavStreamReader reader(input_path);
    if (reader.layout() != kLayout71) return 1.0f;
    const float gain = rear_fold_gain(options);
    float peak = 0.0f;
    std::vector<float> chunk;
    float folded[6];
    read_all_chunks(reader, chunk, PassProgress(), "", [&](const float* frame) {
        fold_frame(frame, gain, 1.0f, folded);
        peak = std::max({peak, std::fabs(folded[4]), std::fabs(folded[5])});
    });
    return dsp::headroom_gain(peak);
}

MatrixAnalysisResult matrix_analysis_pass(const std::string& input_path, const PassProgress& progress) {
    WavStreamReader reader(input_path);
    // The matrix steering reads exactly two samples per frame, so only canonical stereo is
    // accepted.
    if (reader.channels() != 2 || reader.layout() != kLayoutStereo)
        throw std::runtime_error("streaming matrix path requires canonical stereo WAV/RF64");
    MatrixSteering steering(reader.sample_rate());
    MatrixAnalysisResult result;
    float peak = 0.0f;
    std::vector<float> chunk;
    const char* label = "Matrix analysis";
    read_all_chunks(reader, chunk, progress, label, [&](const float* in) {
        // Silence is judged on the raw input, before steering, with the same 1e-12 threshold the
        // sinks use.
        if (std::fabs(in[0]) > 1e-12f || std::fabs(in[1]) > 1e-12f) result.non_silent = 1;
        const SteeredFrame s = steering.process(in[0], in[1]);
        // The peak is taken over the four steered outputs before any gain. The headroom gain
        // derived from it becomes the matrix gain applied in the later matrix passes.
        peak = std::max({peak, static_cast<float>(std::fabs(s.left)), static_cast<float>(std::fabs(s.right)),
                         static_cast<float>(std::fabs(s.centre)), static_cast<float>(std::fabs(s.surround))});
    });
    // This pass has no route, so there is no finish_pass, and the final 100% report is made here.
    if (progress) progress(label, reader.total_frames(), reader.total_frames());
    result.gain = dsp::headroom_gain(peak);
    result.stats = steering.stats;
    return result;
}

StreamAnalysisStats run_multichannel_pass(const std::string& input_path, const PreprocessOptions& options,
                                          float fold_scale, bool bass_on, BassGuardGains gains,
                                          StreamingAc3Writer* writer, const PassProgress& progress,
                                          const char* label) {
    // A non-null writer selects the Encode instantiation, so the sinks append every processed
    // frame to it. A null writer runs the same steps without encoding.
    if (writer != nullptr)
        return multichannel_pass<true>(input_path, options, fold_scale, bass_on, gains, writer, progress, label);
    return multichannel_pass<false>(input_path, options, fold_scale, bass_on, gains, nullptr, progress, label);
}

StreamAnalysisStats run_matrix_pass(const std::string& input_path, const PreprocessOptions& options,
                                    float matrix_gain, double rear_delay_ms, bool bass_on, BassGuardGains gains,
                                    StreamingAc3Writer* writer, const PassProgress& progress, const char* label) {
    if (writer != nullptr)
        return matrix_pass<true>(input_path, options, matrix_gain, rear_delay_ms, bass_on, gains, writer,
                                 progress, label);
    return matrix_pass<false>(input_path, options, matrix_gain, rear_delay_ms, bass_on, gains, nullptr,
                              progress, label);
}

}  // namespace tq::ac3
