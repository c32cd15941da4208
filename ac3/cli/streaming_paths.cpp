/*
 * Runs the two streaming encoders between their report lines. Each path first prints Input, Mode,
 * Bass and AC-3 lines from the probed values, then calls its driver with a progress callback bound
 * to the caller's ProgressLine. Afterwards it prints lines built from the driver's result: the
 * matrix steering stats or the streaming 7.1 downmix, then a Processing line with any bass
 * headroom gain. print_result then adds the AC-3 line again and the streaming summary, and the
 * progress line is closed last.
 */
#include "ac3/cli/streaming_paths.h"

#include <iostream>
#include <string>

#include "ac3/cli/reports.h"
#include "ac3/input/pcm_audio.h"
#include "ac3/streaming/streaming_drivers.h"

namespace tq::ac3 {
namespace {

// The lambda keeps a pointer, so the ProgressLine must outlive the driver call; each update copies
// the C-string label into a std::string.
PassProgress pass_progress_callback(ProgressLine& progress) {
    return [p = &progress](const char* label, std::uint64_t done, std::uint64_t total) {
        p->update_progress(std::string(label), done, total);
    };
}

void print_result(std::ostream& out, const CommandLine& cmd, const StreamingEncodeResult& result) {
    print_ac3_line(out, cmd.encoder);
    print_streaming_report(out, result.frames_written, result.frames_delivered, result.peak_workspace_bytes,
                           cmd.encoder);
}

}  // namespace

void run_matrix_streaming_path(const CommandLine& cmd, std::uint32_t rate, ProgressLine& progress) {
    std::ostream& out = std::cout;
    // The channel count and layout are written as stereo because the matrix probe reports only the
    // rate.
    print_input_line(out, rate, 2, kLayoutStereo, cmd.input_path);
    print_matrix_mode_line(out);
    print_bass_line(out, cmd.preprocess);
    print_ac3_line(out, cmd.encoder);
    // The driver fills `stats` during encoding, so the Matrix line can only be printed after it
    // returns.
    MatrixSteeringStats stats;
    const StreamingEncodeResult result = encode_matrix_stream(cmd.input_path, cmd.output_path, cmd.encoder,
                                                              cmd.preprocess, cmd.rear_delay_ms, &stats,
                                                              pass_progress_callback(progress));
    print_streaming_matrix_line(out, cmd.preprocess, stats);
    out << "Processing: stateful streaming matrix preprocess -> 48000 Hz";
    print_bass_headroom(out, result.bass_headroom_gain);
    out << "\n";
    print_result(out, cmd, result);
    progress.close_line();
}

void run_multichannel_streaming_path(const CommandLine& cmd, std::uint32_t rate, std::uint32_t channels,
                                     std::uint32_t layout, ProgressLine& progress) {
    std::ostream& out = std::cout;
    print_input_line(out, rate, channels, layout, cmd.input_path);
    // A 7.1 input gets its own Mode line naming the rear fold, and its Downmix line is printed
    // only after the streaming encode has finished.
    if (layout == kLayout71) {
        out << "Mode:       7.1 rear fold -> 5.1 AC-3\n";
    } else {
        print_mode_line(out, layout);
    }
    print_bass_line(out, cmd.preprocess);
    print_ac3_line(out, cmd.encoder);
    const StreamingEncodeResult result = encode_multichannel_stream(
        cmd.input_path, cmd.output_path, cmd.encoder, cmd.preprocess, pass_progress_callback(progress));
    if (layout == kLayout71) print_downmix_line(out, "streaming 7.1 -> 5.1", cmd.preprocess.surround_mix_gain_db);
    out << "Processing: stateful streaming preprocess -> 48000 Hz";
    print_bass_headroom(out, result.bass_headroom_gain);
    out << "\n";
    print_result(out, cmd, result);
    progress.close_line();
}

}  // namespace tq::ac3
