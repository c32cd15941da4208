/*
 * Drives a streaming encode from a WAVE/RF64 file to an AC-3 file in separate reads of the input.
 * A short-lived reader checks the format. Analysis passes then find the gains and whether any
 * sound exists. An all-silent input takes a shortcut that writes repeated silent frames. Otherwise
 * the "Encoding" pass feeds a StreamingAc3Writer over a staged output stream, and emit_last_frames
 * brings its frame count up to the whole-file encoder's. The analysis passes' gains are the only
 * thing carried into the encoding pass. Each pass re-reads the file, so the order is fixed:
 * checks, analysis, then encoding.
 */
#include "ac3/streaming/streaming_drivers.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "ac3/bitstream/silent_frame.h"
#include "ac3/encoder/frame_count.h"
#include "ac3/encoder/layout_bitrate.h"
#include "ac3/encoder/streaming_ac3_writer.h"
#include "ac3/input/pcm_audio.h"
#include "ac3/input/wav_stream_reader.h"
#include "ac3/output/ac3_output_file.h"
#include "ac3/preprocess/bass_chain.h"
#include "ac3/preprocess/fir_design.h"
#include "ac3/preprocess/matrix_decode.h"
#include "ac3/preprocess/resample_to_48k.h"
#include "ac3/streaming/stream_passes.h"

namespace tq::ac3 {
namespace {

// An all-silent input: the same silent frame, as many times as the whole-file
// encoder would write frames for the 48 kHz length.
StreamingEncodeResult write_silent_stream(const std::string& output_path, std::uint32_t channels,
                                          std::uint64_t frames, const Ac3EncoderOptions& encoder_options,
                                          std::uint32_t workspace_bytes) {
    // The output is written through a staged stream and completed only by finish_ac3_output. Any
    // refusal before that point leaves no file behind.
    platform::StagedFileStream staged(output_path, "tq-ac3");
    create_ac3_output(staged, output_path);
    std::ostream& out = staged.stream();
    const std::vector<std::uint8_t> frame = make_silent_frame(channels, encoder_options);
    // The frame count comes from the 48 kHz length through the same counting as the encoder. For
    // example, 1537 silent frames give 2 AC-3 frames.
    const std::uint64_t count = ac3_frame_count(frames);
    for (std::uint64_t i = 0; i < count; ++i)
        out.write(reinterpret_cast<const char*>(frame.data()), static_cast<std::streamsize>(frame.size()));
    finish_ac3_output(staged);
    // The result has zero bass headroom change: bass_headroom_gain keeps its default of 1.
    return {count, frames, workspace_bytes};
}

// After the pass the writer has emitted every full frame; what is still
// pending (or, for a signal that reached 48 kHz as no frame at all, nothing)
// goes out zero-padded, followed by a frame of zeros when that padding is
// shorter than the decoder's delay, so the file holds the same count of
// frames as the whole-file encoder's.
void emit_last_frames(StreamingAc3Writer& writer) {
    // The target is derived from every frame the writer was given. For example, 3072 frames give 3
    // AC-3 frames: two are full and already emitted, and the third, emitted here from an empty
    // buffer, is all zeros. 3073 frames give 3 AC-3 frames with the last one holding 1 sample.
    const std::uint64_t count = ac3_frame_count(writer.frames_appended);
    while (writer.frames_written < count) writer.emit_frame();
    // Reached only when the writer had already written more frames than the count allows.
    if (writer.frames_written != count) throw std::runtime_error("internal AC-3 frame count mismatch");
}

}  // namespace

StreamingEncodeResult encode_multichannel_stream(const std::string& input_path, const std::string& output_path,
                                                 const Ac3EncoderOptions& encoder_options,
                                                 const PreprocessOptions& options, PassProgress progress) {
    std::uint32_t channels = 0;
    std::uint32_t layout = 0;
    {
        // The reader lives only in this block, so the file is closed before the passes open it
        // again.
        WavStreamReader reader(input_path);
        check_stream_format(reader.sample_rate(), reader.channels(), reader.layout(), options);
        channels = reader.channels();
        layout = reader.layout();
    }
    // A 7.1 input is encoded as 5.1, so the bitrate is checked against the output channel count,
    // not the input's.
    const bool folded = layout == kLayout71;
    const std::uint32_t out_channels = folded ? 6 : channels;
    const std::uint32_t out_layout = folded ? kLayout51 : layout;
    check_layout_bitrate(encoder_options.bitrate_kbps, out_channels);

    const float fold_scale = fold_peak_scale(input_path, options);
    BassGuardGains gains;
    StreamAnalysisStats analysis;
    // Without bass processing, one "Preprocessing" pass is still run. It supplies the silence
    // check and the 48 kHz frame count for the silent shortcut.
    if (options.bass_mode == kBassNone) {
        analysis = run_multichannel_pass(input_path, options, fold_scale, false, {}, nullptr, progress,
                                         "Preprocessing");
    } else {
        // The bass analysis runs with the bass steps on and default gains, so lfe_peak and
        // bed_peak are measured before any guard gain.
        analysis = run_multichannel_pass(input_path, options, fold_scale, true, {}, nullptr, progress,
                                         "Bass analysis");
        if (options.bass_mode == kBassGenerateLfe) {
            // This second pass turns the bass steps off, so the LFE it measures is the source's
            // own. An active source LFE is refused unless forced.
            const StreamAnalysisStats source = run_multichannel_pass(input_path, options, fold_scale, false, {},
                                                                     nullptr, progress, "LFE analysis");
            if (source_lfe_active(source.lfe_peak, source.lfe_sum_squares, source.frames) &&
                !options.force_generate_lfe)
                throw std::runtime_error(kSourceLfeActiveMessage);
        }
        // The guard's gains come from the bass analysis figures. These same gains are applied in
        // the encoding pass.
        gains = bass_guard_gains(options, analysis.lfe_peak, analysis.bed_peak);
    }

    // If no frame had sound, no encoding pass runs, and the silent stream takes the analysis
    // pass's 48 kHz frame count.
    if (!analysis.non_silent)
        return write_silent_stream(output_path, out_channels, analysis.frames, encoder_options,
                                   analysis.peak_workspace_bytes);

    platform::StagedFileStream out(output_path, "tq-ac3");
    create_ac3_output(out, output_path);
    StreamingAc3Writer writer(out.stream(), out_channels, out_layout, encoder_options);
    const StreamAnalysisStats encoding = run_multichannel_pass(input_path, options, fold_scale,
                                                               options.bass_mode != kBassNone, gains, &writer,
                                                               progress, "Encoding");
    emit_last_frames(writer);
    finish_ac3_output(out);
    StreamingEncodeResult result;
    result.frames_written = writer.frames_written;
    result.frames_delivered = writer.frames_appended;
    result.peak_workspace_bytes =
        std::max({analysis.peak_workspace_bytes, encoding.peak_workspace_bytes, writer.buffered_bytes()});
    result.bass_headroom_gain = gains.bed_scale;
    return result;
}

StreamingEncodeResult encode_matrix_stream(const std::string& input_path, const std::string& output_path,
                                           const Ac3EncoderOptions& encoder_options, const PreprocessOptions& options,
                                           double rear_delay_ms, MatrixSteeringStats* stats, PassProgress progress) {
    // Option conflicts are refused before the input is opened.
    if (!rear_delay_in_range(rear_delay_ms)) throw std::runtime_error(kMatrixRearDelayMessage);
    if (options.bass_mode == kBassGenerateLfe)
        throw std::runtime_error("--matrix-decode does not use --generate-lfe; use --bass-management to redirect bass into .1");
    std::uint32_t rate = 0;
    std::uint64_t total_frames = 0;
    {
        WavStreamReader reader(input_path);
        if (reader.channels() != 2 || reader.layout() != kLayoutStereo)
            throw std::runtime_error("--matrix-decode requires 2-channel stereo input");
        rate = reader.sample_rate();
        total_frames = reader.total_frames();
    }
    // Only bass management is allowed on this path. THX without it is refused, just as on the
    // multichannel path.
    if (options.bass_mode == kBassManagement) {
        check_bass_settings(options);
    } else if (options.thx) {
        throw std::runtime_error(kThxNeedsBassMessage);
    }
    check_layout_bitrate(encoder_options.bitrate_kbps, 6);

    const MatrixAnalysisResult analysis = matrix_analysis_pass(input_path, progress);
    if (stats != nullptr) {
        *stats = analysis.stats;
        stats->rear_delay_ms = rear_delay_ms;
    }
    // The matrix output also carries the rear-delay tail. For example, in the tests a 44100-frame
    // silent stereo input with 882 delay frames comes to 48960 frames at 48 kHz.
    const std::uint64_t expected = frames_at_48k(rate, total_frames + rear_delay_frames(rate, rear_delay_ms));
    // Silent input needs no further pass, so the workspace is reported as 0.
    if (!analysis.non_silent) return write_silent_stream(output_path, 6, expected, encoder_options, 0);

    BassGuardGains gains;
    StreamAnalysisStats bass_analysis;
    const bool bass_on = options.bass_mode == kBassManagement;
    if (bass_on) {
        // The bass analysis sees the same matrix-gained frames as the encoding pass, so the
        // guard's gains fit what is encoded.
        bass_analysis = run_matrix_pass(input_path, options, analysis.gain, rear_delay_ms, true, {}, nullptr,
                                        progress, "Bass analysis");
        gains = bass_guard_gains(options, bass_analysis.lfe_peak, bass_analysis.bed_peak);
    }

    platform::StagedFileStream out(output_path, "tq-ac3");
    create_ac3_output(out, output_path);
    StreamingAc3Writer writer(out.stream(), 6, kLayout51, encoder_options);
    const StreamAnalysisStats encoding = run_matrix_pass(input_path, options, analysis.gain, rear_delay_ms, bass_on,
                                                         gains, &writer, progress, "Encoding");
    emit_last_frames(writer);
    finish_ac3_output(out);
    StreamingEncodeResult result;
    result.frames_written = writer.frames_written;
    result.frames_delivered = writer.frames_appended;
    // The writer's buffer is added to the larger of the two pass figures, then clamped to 32 bits.
    // For example, 6e9 bytes becomes 4294967295.
    const std::uint64_t workspace = static_cast<std::uint64_t>(writer.buffered_bytes()) +
                                    std::max(bass_analysis.peak_workspace_bytes, encoding.peak_workspace_bytes);
    result.peak_workspace_bytes = workspace > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(workspace);
    result.bass_headroom_gain = gains.bed_scale;
    return result;
}

}  // namespace tq::ac3
