// Reading the PCM samples of a probed input, for the streaming drivers (block
// by block) and the in-memory matrix path (whole). Every read is exact: data
// that ends before the descriptor says it should is "unexpected end of PCM
// input" (std::runtime_error), never a silently shorter block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <vector>

#include "dts/input/pcm_input_info.h"

namespace tq::dts {

// Bytes of one interleaved sample frame (bytes per sample x channels).
std::uint32_t pcm_frame_bytes(const PcmInputInfo& info);

// Whole sample frames in the data (a trailing partial frame is dropped).
std::uint64_t pcm_frame_count(const PcmInputInfo& info);

// An input with no whole sample frame is refused before any output exists:
// "input holds no audio samples" (std::runtime_error) when `samples` is 0.
void require_audio_samples(std::uint64_t samples);

// Clears the stream's error state and seeks to the first PCM byte; throws
// "failed to rewind PCM input" when that fails.
void rewind_pcm_input(std::istream& in, const PcmInputInfo& info);

// Reads exactly `count` bytes into `dst` or throws "unexpected end of PCM input".
void read_pcm_bytes(std::istream& in, std::uint8_t* dst, std::size_t count);

// Reads exactly `frames` sample frames into `buffer` (resized to
// frames x pcm_frame_bytes) or throws "unexpected end of PCM input".
void read_pcm_frames(std::istream& in, const PcmInputInfo& info, std::uint32_t frames,
                     std::vector<std::uint8_t>& buffer);

// read_pcm_frames, then deinterleave_pcm into `channels` (Core order, each
// `frames` long). `scratch` holds the bytes between calls.
void read_pcm_block(std::istream& in, const PcmInputInfo& info, std::uint32_t frames,
                    std::vector<std::uint8_t>& scratch, std::vector<std::vector<double>>& channels);

// The whole data, from the stream's current position (the first PCM byte),
// as one vector per layout channel in Core order, pcm_frame_count long.
// A data claim beyond the bytes the stream really holds is refused with
// "unexpected end of PCM input" before anything is allocated; audio too large
// to hold in memory with "PCM input too large to hold in memory".
std::vector<std::vector<double>> read_whole_pcm(std::istream& in, const PcmInputInfo& info);

}  // namespace tq::dts
