// Outside decoders and probes as independent judges of our outputs.
// Each helper returns false / empty when the tool is missing; tests then
// GTEST_SKIP with a message naming the tool.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "testing/process.h"

namespace tq::testing {

// True when the named tool is on PATH.
bool have_tool(const std::string& name);

// Skips the current test with a clear message when a tool is missing.
#define TQ_REQUIRE_TOOL(name)                                                      \
    do {                                                                           \
        if (!::tq::testing::have_tool(name)) GTEST_SKIP() << (name) << " is not installed"; \
    } while (0)

// Decodes a file with ffmpeg to interleaved doubles (f64le). Fills
// *channels and *sample_rate from the decoded WAVE's format chunk (what the
// decoder put out, no separate probe run). Returns the ffmpeg result; its
// stderr holds any decode error (run with -v error).
ProcessResult ffmpeg_decode_f64(const std::string& path, std::vector<double>* interleaved, int* channels,
                                int* sample_rate, const std::vector<std::string>& extra_input_flags = {});

// One file's decoded audio: interleaved doubles and the decoder's shape
// (0 channels when ffmpeg wrote nothing for it). With `with_stream_info`, also
// what FFmpeg's probe made of the file's first audio stream, as ffprobe would
// report it: codec name, sample rate, channel layout name (e.g. "5.1(side)")
// and the number of packets (frames) its demuxer read.
struct DecodedAudio {
    std::vector<double> interleaved;
    int channels = 0;
    int sample_rate = 0;
    std::string codec_name;
    std::string stream_sample_rate;
    std::string channel_layout;
    std::size_t packets = 0;
};

// One input of ffmpeg_decode_all: the file and the flags that go before its
// "-i" (e.g. {"-f", "dts"}).
struct DecodeInput {
    std::string path;
    std::vector<std::string> input_flags;
};

// Decodes several files in one ffmpeg run (an ffmpeg start costs far more than
// decoding a short stream), each to its own DecodedAudio in input order.
// Returns the ffmpeg result; its stderr holds any decode error of any input.
ProcessResult ffmpeg_decode_all(const std::vector<DecodeInput>& inputs, std::vector<DecodedAudio>* decoded,
                                bool with_stream_info = false);

// One value of `ffprobe -v error -show_entries <entries> -of default=nw=1:nk=1`
// for the first audio stream (e.g. "stream=codec_name"); trailing newline removed.
std::string ffprobe_value(const std::string& path, const std::string& entries);

// Several stream fields of the first audio stream from one ffprobe run, by
// name (e.g. {"codec_name", "channels"}); `extra_flags` go before the file
// name (e.g. {"-count_frames"} for "nb_read_frames"). Fields ffprobe does not
// print are absent from the map.
std::map<std::string, std::string> ffprobe_stream_fields(const std::string& path,
                                                         const std::vector<std::string>& fields,
                                                         const std::vector<std::string>& extra_flags = {});

}  // namespace tq::testing
