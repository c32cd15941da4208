// The FLAC file of a decoded DTS stream, written by this program around
// FFmpeg's FLAC encoder: "fLaC", the STREAMINFO block the encoder gives at
// open time, our own VORBIS_COMMENT block, then the encoder's frames as they
// come. At the end only the total-samples field of STREAMINFO is patched; the
// block sizes, frame sizes and MD5 (zero) keep the values given at open time.
//
//   offset 0   "fLaC"
//          4   00 00 00 22       STREAMINFO header: not last, type 0, 34 bytes
//          8   34 bytes          STREAMINFO body
//         42   84 + 24-bit len   VORBIS_COMMENT header: last block, type 4
//         46   body, then the frames
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
}

#include "dtswav/driver/tag_set.h"

struct AVCodec;
struct AVCodecContext;
struct AVPacket;
struct AVFrame;

namespace tq::dtswav {

inline constexpr std::size_t kStreaminfoBytes = 34;
inline constexpr int kDefaultFlacFrameLength = 4608;

struct FlacOutput {
    const AVCodec* codec = nullptr;
    AVCodecContext* context = nullptr;
    AVPacket* packet = nullptr;
    std::FILE* file = nullptr;
    // Interleaved samples waiting for a whole encoder frame, each a 24-bit
    // value in the top 24 bits.
    std::vector<std::int32_t> pending;
    int channels = 0;
    std::uint8_t streaminfo[kStreaminfoBytes] = {};
    std::uint64_t total_samples = 0;  // per channel, sent to the encoder
    long streaminfo_offset = -1;      // file position of the STREAMINFO body

    FlacOutput() = default;
    FlacOutput(const FlacOutput&) = delete;
    FlacOutput& operator=(const FlacOutput&) = delete;
    // Closes the file (unchecked: only reached after a failure or a checked
    // close) and frees the encoder.
    ~FlacOutput();
};

// Opens the encoder for 24-bit samples at `sample_rate` in `layout`, writes
// through a duplicate of the open descriptor `fd` from the file's start,
// and writes everything before the first frame.
void flac_output_open(FlacOutput& out, int fd, int sample_rate,
                      const AVChannelLayout& layout, const TagSet& tags);

// Converts one decoded frame, buffers it and sends every whole encoder frame.
void flac_output_write_frame(FlacOutput& out, const AVFrame& frame);

// Sends `count` frames of interleaved samples to the encoder and writes the
// packets that are ready. Does nothing without an encoder or for count <= 0.
void flac_output_send_frame(FlacOutput& out, const std::int32_t* samples, int count);

// Writes every packet the encoder has ready (empty packets write nothing).
void flac_output_drain_packets(FlacOutput& out);

// Sends the remainder as one shorter frame, flushes the encoder, writes the
// last packets, patches the total into STREAMINFO and closes the file, every
// step checked.
void flac_output_finish(FlacOutput& out);

// Stores `total` in STREAMINFO's 36-bit total-samples field (low nibble of
// byte 13, then bytes 14..17 big-endian). Throws "FLAC total sample count
// exceeds the 36-bit STREAMINFO limit" for 2^36 or more.
void patch_streaminfo_total(std::uint8_t* streaminfo, std::uint64_t total);

}  // namespace tq::dtswav
