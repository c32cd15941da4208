// RIFF/RF64 WAVE input of integer PCM, streamed in blocks of planar samples.
//
// Accepts what the ALAC encoder takes without conversion: 1 to 8 channels,
// 16, 24 or 32-bit containers holding 16, 20, 24 or 32 valid bits, any
// non-zero rate. Channels are delivered in file order (no reordering, the
// channel mask is not read).
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>

#include "alac/audio_format.h"
#include "alac/input/pcm_consumer.h"

namespace tq {

// The parsed "fmt " chunk.
struct WavFmtChunk {
    std::uint16_t format_tag = 0;      // 1 (PCM) or 0xFFFE (extensible)
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;
    std::uint16_t block_align = 0;     // bytes per frame
    std::uint16_t container_bits = 0;  // the chunk's bits-per-sample field
    std::uint16_t valid_bits = 0;      // = container_bits for plain PCM
    bool extensible = false;
};

// Largest number of frames in one delivered block; every block but the last
// holds exactly this many.
inline constexpr std::uint32_t kWavBlockFrames = 4096;

std::uint32_t load_u32_le(const std::uint8_t* bytes);

// True when all `count` bytes were read and the stream is not failed.
bool read_exact(std::istream& stream, void* buffer, std::size_t count);

// Parses and checks a "fmt " chunk body. On failure returns false with the
// reason in `error`.
bool parse_wav_fmt_chunk(const std::uint8_t* body, std::size_t size, WavFmtChunk& chunk, std::string& error);

// Reads the file at `path`, fills `format` (total_frames from the data size)
// before the first block, then calls `consumer` with blocks of at most
// kWavBlockFrames frames, samples right-aligned to the valid bits. `error` is
// cleared on entry and holds the reason when false is returned. Blocks already
// delivered stay delivered when a later read fails (a truncated data chunk is
// found only when its block is read).
bool stream_wav_pcm(const std::string& path, AudioFormat& format, PcmConsumer consumer,
                    PcmConsumerContext* consumer_context, std::string& error);

}  // namespace tq
