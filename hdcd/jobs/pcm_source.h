// One job's input, WAVE/RF64 or FLAC (chosen by a ".flac" ending, any case),
// read in blocks of interleaved int32 stereo frames.
#pragma once

#include <cstdint>

#include "hdcd/flac/flac_reader.h"
#include "hdcd/wav/wav_reader.h"

namespace tq::hdcd {

struct PcmSource {
    int is_flac;
    WavReader wav;
    FlacReader flac;
    std::uint32_t sample_rate;
    std::uint32_t bits;            // WAVE valid bits, or the FLAC depth
    std::uint32_t container_bits;  // WAVE bits as stored, or the FLAC depth
    std::uint64_t frame_total;     // for the progress line; 0 when unknown
    std::uint64_t frames_read;     // delivered so far
};

// Non-zero on success; else the reader's message in err.
int pcm_source_open(PcmSource* source, const char* path, char* err, int err_size);
int pcm_source_read(PcmSource* source, std::int32_t* out, int frames);
// 1 when reading stopped on a failure rather than at the end of the audio.
int pcm_source_failed(const PcmSource* source);
// FLAC: 1 when the whole stream was read and its audio differs from its MD5
// signature; 0 for WAVE/RF64.
int pcm_source_md5_mismatch(const PcmSource* source);
// Once reading has come back short without a failure: 1 when the input
// ended before the length its header states (a WAVE data chunk's size, a
// FLAC STREAMINFO total), with the message saying what is missing in err.
// A FLAC stream that states no length is never short.
int pcm_source_ended_early(const PcmSource* source, char* err, int err_size);
// "FLAC", "RF64" or "WAV".
const char* pcm_source_container(const PcmSource* source);
void pcm_source_close(PcmSource* source);

}  // namespace tq::hdcd
