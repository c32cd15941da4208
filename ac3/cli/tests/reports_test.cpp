/*
 * Tests the report text helpers against exact strings: layout and container names, the streaming
 * summary and matrix lines, and the whole-file matrix and downmix lines.
 */
#include "ac3/cli/reports.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace tq::ac3 {
namespace {

TEST(Ac3Reports, NamesOfLayoutsAndContainers) {
    // Layout codes 1 to 4 give 1.0, 2.0, 5.1 and 7.1, concatenated here. Only 1 and 2 have long
    // names, and 0 or 5 give unknown.
    EXPECT_EQ(layout_short_name(1) + layout_short_name(2) + layout_short_name(3) + layout_short_name(4),
              "1.02.05.17.1");
    EXPECT_EQ(layout_short_name(0), "unknown");
    EXPECT_EQ(layout_long_name(1) + " " + layout_long_name(2) + " " + layout_long_name(5), "mono stereo unknown");
    for (const auto& [path, name] : std::vector<std::pair<std::string, std::string>>{
             {"a.FLAC", "FLAC"}, {"a.Rf64", "RF64"}, {"a.wav", "WAVE"}, {"noext", "WAVE"}, {"x.flac/in", "WAVE"}}) {
        EXPECT_EQ(container_name(path), name) << path;
    }
}

// The streaming summary: workspace rounded up to KiB, the requested rate with
// two decimals, padding only when more was coded than delivered; the stream's
// notation is left as it was found.
TEST(Ac3Reports, StreamingSummaryAndMatrixLine) {
    std::ostringstream out;
    Ac3EncoderOptions options;
    // Example: 3 frames of 1536 code 4608 samples against 4000 delivered, leaving 608, and 1025
    // bytes round up to 2 KiB. 1 frame with 1536 samples and 1024 bytes gives 0 padding and 1 KiB.
    print_streaming_report(out, 3, 4000, 1025, options);
    print_streaming_report(out, 1, 1536, 1024, options);
    PreprocessOptions pre;
    MatrixSteeringStats stats{0.456, 1.0, 20.0};
    print_streaming_matrix_line(out, pre, stats);
    pre.bass_mode = kBassManagement;
    print_streaming_matrix_line(out, pre, stats);
    out << 0.5;
    EXPECT_EQ(out.str(),
              "Streaming:  3 AC-3 frame(s), peak PCM workspace ~2 KiB\n"
              "Realized:   448.00 kbps average\n"
              "Padding:    608 final sample(s)/channel\n"
              "Streaming:  1 AC-3 frame(s), peak PCM workspace ~1 KiB\n"
              "Realized:   448.00 kbps average\n"
              "Padding:    0 final sample(s)/channel\n"
              "Matrix:     streaming stereo -> L/C/R/S discrete bed; LFE silent, max C steer 0.46, max S steer 1.00\n"
              "Matrix:     streaming stereo -> L/C/R/S discrete bed; LFE bass-managed, max C steer 0.46, max S steer "
              "1.00\n"
              "0.5");
}

TEST(Ac3Reports, WholeFileMatrixAndDownmixLines) {
    std::ostringstream out;
    // The whole-file line adds the rear delay with one decimal (12.26 becomes 12.3), steers keep
    // two decimals and the downmix fold keeps four.
    print_matrix_line(out, MatrixSteeringStats{0.126, 0.0, 12.26});
    print_downmix_line(out, "7.1 -> 5.1", -3.010299956639812);
    print_downmix_line(out, "streaming 7.1 -> 5.1", -6.0);
    EXPECT_EQ(out.str(),
              "Matrix:     stereo -> L/C/R/S discrete bed; LFE silent, max C steer 0.13, max S steer 0.00, "
              "rear delay 12.3 ms\n"
              "Downmix:    7.1 -> 5.1, rear fold -3.0103 dB\n"
              "Downmix:    streaming 7.1 -> 5.1, rear fold -6.0000 dB\n");
}

}  // namespace
}  // namespace tq::ac3
