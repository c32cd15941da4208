// The streamed matrix bed: analysis passes, then the encoding pass.
#include <iostream>
#include <optional>
#include <stdexcept>

#include "dts/matrix/bass_manager.h"
#include "dts/matrix/float_samples.h"
#include "dts/matrix/matrix_analysis.h"
#include "dts/matrix/matrix_bed_drivers.h"
#include "dts/matrix/matrix_bed_report.h"
#include "dts/matrix/matrix_bed_stream_state.h"
#include "dts/matrix/matrix_decoder.h"
#include "dts/input/pcm_deinterleave.h"
#include "dts/input/pcm_reader.h"

namespace tq::dts {

namespace {

// Built once for the whole run and passed by reference to every progress update.
const std::optional<std::string> kEncodingLabel{"Encoding"};

}  // namespace

void encode_matrix_bed_stream(std::istream& input, std::ostream& output, const PcmInputInfo& info,
                              const EncoderOptions& options, const std::string& source_label,
                              tq::ProgressLine& progress) {
    // Only the layout name is checked; "2.0" implies the two channels that decoding needs.
    if (info.layout.name != "2.0") throw std::runtime_error("--matrix-decode requires 2-channel stereo input");
    const std::uint32_t frame_bytes = pcm_frame_bytes(info);
    const std::uint64_t total = pcm_frame_count(info);

    if (!options.quiet) print_matrix_stream_header(std::cout, info.sample_rate, source_label, options);

    // Each analysis pass reads the input from where it stands. The bass pass takes the matrix gain
    // so that it measures the samples as the encoding pass will scale them. The rewind must come
    // after both passes, because encoding reads from the start of the data.
    const MatrixAnalysis analysis = run_matrix_analysis(input, info, progress);
    BassAnalysis bass_analysis;
    if (options.bass_management) bass_analysis = run_bass_analysis(input, info, options, analysis.gain, progress);
    rewind_pcm_input(input, info);

    // A fresh decoder, so the encoding pass starts from the same zero state as the analysis pass.
    tq::MatrixDecoder decoder({info.sample_rate, options.rear_delay_ms});
    // Built even without bass management, so that its range checks always apply.
    tq::BassManager bass({info.sample_rate, options.crossover_hz, options.lfe_gain_db});
    // The state keeps a pointer to `bass`, which is declared earlier in this scope and so outlives
    // the state.
    MatrixBedStreamState state(output, info.sample_rate, options.bitrate, analysis.gain,
                               options.bass_management ? &bass : nullptr, bass_analysis.gain);
    // Each read takes at most kMatrixBlockFrames sample frames.
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(kMatrixBlockFrames) * frame_bytes);
    std::vector<std::vector<double>> channels;
    std::vector<float> left;
    std::vector<float> right;
    tq::Channels6 bed;

    // Only the data chunk is sample data: whatever follows it in the file
    // (further chunks) is never read.
    std::uint64_t remaining = info.data_bytes;
    // Counts sample frames decoded, for the progress line.
    std::uint64_t consumed = 0;
    while (remaining > 0) {
        // Limiting each read to `remaining` stops it at the end of the data chunk.
        const auto wanted = static_cast<std::streamsize>(std::min<std::uint64_t>(remaining, buffer.size()));
        input.read(reinterpret_cast<char*>(buffer.data()), wanted);
        const auto n = static_cast<std::uint64_t>(input.gcount());
        if (input.bad()) throw std::runtime_error("failed reading PCM input");
        // Input that ends before data_bytes is reached ends the loop without an error; the samples
        // read so far are still encoded.
        if (n == 0) break;
        remaining -= n;
        // A read that ends mid-frame throws; for example, with 4-byte frames, 4098 bytes read
        // fails here.
        if (n % frame_bytes != 0) throw std::runtime_error("PCM input ends on a partial sample frame");
        const auto frames = static_cast<std::uint32_t>(n / frame_bytes);
        // PCM goes to doubles and then to floats of the first `frames` samples, since the decoder
        // takes floats.
        deinterleave_pcm(buffer.data(), frames, info, channels);
        doubles_to_floats(channels[0], frames, left);
        doubles_to_floats(channels[1], frames, right);
        // decode_block resizes `bed` to `frames`, so the same buffers are reused on every
        // iteration.
        decoder.decode_block(left.data(), right.data(), frames, bed);
        process_matrix_block(state, bed);
        consumed += frames;
        progress.update_progress(kEncodingLabel, consumed, total);
    }

    // The surround still held in the rear delay: scaled and bass-managed like
    // the rest, then the last, partly filled frame and the decoder's tail.
    decoder.flush(bed);
    // With no rear delay the flushed block is empty; the copy loop then does nothing and bass
    // management is skipped.
    process_matrix_block(state, bed);
    // Writes the partly filled frame, then zero frames up to core_frame_count of the appended
    // count.
    emit_final_matrix_frames(state);
    // Progress is set to the total even when the input ended early.
    progress.update_progress(kEncodingLabel, total, total);

    if (!options.quiet) {
        MatrixStreamSummary summary;
        summary.bass_managed = options.bass_management;
        summary.max_centre_steer = analysis.max_centre_steer;
        summary.max_surround_steer = analysis.max_surround_steer;
        summary.rear_delay_ms = options.rear_delay_ms;
        summary.headroom_gain = bass_analysis.gain;
        summary.sample_rate = info.sample_rate;
        summary.bit_rate = options.bitrate;
        // Per-channel samples, including the rear-delay tail; the summary derives its padding line
        // from this count.
        summary.appended_samples = state.appended;
        summary.stats = state.encoder.stats();
        print_matrix_stream_summary(std::cout, summary);
    }
}

}  // namespace tq::dts
