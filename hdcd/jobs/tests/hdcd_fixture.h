// HDCD test inputs for the conversion tests, made here: a tone whose LSBs
// carry scrambled type-B packets (one every 1000 frames from frame 256,
// control 0 for the first second, then 0x08 (-4 dB) to 4 s, 0x04 (-2 dB) to
// 6 s, 0 after), and an independent model of the decoder's packet rules that
// gives the expected 24-bit output of such an input.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hdcd_fixture {

// Interleaved 16-bit stereo samples of the signal above, `frames` long at 44100 Hz.
std::vector<std::int32_t> lle_samples(std::size_t frames);

// Plain silence: no packets at all.
std::vector<std::int32_t> silence(std::size_t frames);

// The expected decoder output (32-bit values, unity x * 2^15) of 16-bit
// stereo input without Peak Extend packets, and the number of samples that
// had a gain applied.
struct ModelOutput {
    std::vector<std::int32_t> samples;
    std::uint64_t gain_adjusted = 0;
};
ModelOutput model_decode(const std::vector<std::int32_t>& interleaved, std::uint32_t sample_rate);

// A 16-bit stereo WAVE file (or its RF64 form) of the samples.
void write_wav16(const std::string& path, const std::vector<std::int32_t>& interleaved, bool rf64 = false);

// The sample bytes of a WAVE file's data chunk (found by walking the chunks).
std::vector<std::uint8_t> wav_data_bytes(const std::string& path);

// Little-endian signed 24-bit values to int32 (sign-extended).
std::vector<std::int32_t> unpack24(const std::vector<std::uint8_t>& bytes);

}  // namespace hdcd_fixture
