// Stereo FLAC input through libFLAC, delivered in blocks of interleaved int32
// frames (16, 20 or 24-bit values, right-aligned), with the input's
// VORBIS_COMMENT and PICTURE blocks kept in stream order for FLAC output.
#pragma once

#include <cstdint>

#include "hdcd/flac/flac_api.h"

namespace tq::hdcd {

struct FlacReader {
    FLAC__StreamDecoder* decoder;
    uint32_t sample_rate;
    uint32_t bits_per_sample;
    uint32_t channels;
    uint64_t total_samples;  // from STREAMINFO; 0 when the stream does not say
    int32_t* buffer;         // the last decoded FLAC frame, interleaved stereo
    uint64_t capacity;       // samples
    uint64_t frames_buffered;
    uint64_t read_pos;       // frames of the buffer already handed out
    FLAC__StreamMetadata** blocks;  // cloned VORBIS_COMMENT and PICTURE blocks
    uint32_t block_count;
    uint32_t block_capacity;
    int have_streaminfo;
    int at_end;
    // Set by a decode error, a frame whose channels or depth differ from
    // STREAMINFO, or a failed allocation: the stream is not to be trusted.
    int failed;
    // Set at the end of the stream when the decoded audio differs from the
    // MD5 signature in STREAMINFO.
    int md5_mismatch;
};

int flac_reader_open(FlacReader* reader, const char* path, char* err, int err_size);
// Frames delivered; 0 at the end or after a failure (`failed` tells which).
int flac_reader_read_frames(FlacReader* reader, int32_t* out, int frames);
// Frees everything and zeroes the record; a null pointer is allowed.
void flac_reader_close(FlacReader* reader);

}  // namespace tq::hdcd
