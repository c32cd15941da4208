// Builds WAVE / RF64 files in memory for tests: plain PCM, IEEE float and
// WAVEFORMATEXTENSIBLE with a speaker mask. Malformed files are made by
// editing the returned bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tq::testing {

struct WavShape {
    std::uint32_t sample_rate = 48000;
    std::uint16_t channels = 2;
    std::uint16_t bits_per_sample = 16;  // container bits: 8, 16, 24 or 32
    std::uint16_t valid_bits = 0;        // 0: same as the container (extensible only)
    bool is_float = false;               // 32-bit IEEE float samples
    bool extensible = false;             // WAVE_FORMAT_EXTENSIBLE fmt chunk
    std::uint32_t channel_mask = 0;      // dwChannelMask (extensible only)
    bool rf64 = false;                   // RF64 header with a ds64 chunk
    // Extra chunks before fmt and between fmt and data ("LIST" etc.), raw bytes with header.
    std::vector<std::uint8_t> chunks_before_fmt;
    std::vector<std::uint8_t> chunks_before_data;
    std::vector<std::uint8_t> chunks_after_data;
};

// Integer samples, interleaved, each the value in `valid_bits` (or container
// bits) as a signed number; stored left-justified in the container.
std::vector<std::uint8_t> make_wav(const WavShape& shape, const std::vector<std::int32_t>& interleaved);

// Float samples in -1..1: written as IEEE float when shape.is_float, else
// quantised to the valid bits (round to nearest, clamped).
std::vector<std::uint8_t> make_wav_from_doubles(const WavShape& shape, const std::vector<double>& interleaved);

// Quantises one sample in -1..1 to a signed integer of `bits` bits.
std::int32_t quantize_sample(double value, int bits);

// Raw interleaved little-endian bytes of integer samples (16, 24 or 32 bits).
std::vector<std::uint8_t> pcm_bytes(const std::vector<std::int32_t>& interleaved, int bits);

// A RIFF chunk: 4-character id, little-endian size, payload, pad byte when odd.
std::vector<std::uint8_t> riff_chunk(const std::string& id, const std::vector<std::uint8_t>& payload);

void put_u16le(std::vector<std::uint8_t>& out, std::uint32_t v);
void put_u32le(std::vector<std::uint8_t>& out, std::uint32_t v);
void put_u64le(std::vector<std::uint8_t>& out, std::uint64_t v);

}  // namespace tq::testing
