// Generated WAVE inputs for whole-program benchmarks, written to a file in
// blocks (the generator never holds more than one block), so that inputs of
// many minutes cost no memory in the benchmark itself.
#pragma once

#include <cstdint>
#include <string>

namespace tq::bench {

struct GeneratedWav {
    std::uint32_t sample_rate = 48000;
    std::uint16_t channels = 2;
    std::uint16_t bits = 16;  // 16 or 24 (plain PCM for stereo, extensible above)
    double seconds = 60.0;
    bool music = false;  // the band of common/testing/music_signal.h instead of steady tones
};

// Writes steady test audio (per channel three steady tones at -12 dBFS in all,
// plus low-passed noise about 30 dB below them, a different mix per channel)
// as a RIFF WAVE file, or the music-like signal of MusicSignal when `music`
// is set. Returns false when the file cannot be written.
bool write_generated_wav(const std::string& path, const GeneratedWav& shape);

}  // namespace tq::bench
