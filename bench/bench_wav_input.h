// Generated WAVE inputs for whole-program benchmarks, written to a file in
// blocks (the generator never holds more than one block), so that inputs of
// many minutes cost no memory in the benchmark itself.
#pragma once

#include <cstdint>
#include <string>

namespace tq::bench {

// What the generated file holds.
enum class Content {
    tones,   // steady tones and noise (write_generated_wav)
    music,   // the band of common/testing/music_signal.h
    speech,  // common/testing/speech_signal.h's syllables, a different speaker a channel
    clicks,  // full-band clicks over a quiet bed (write_generated_wav)
};

struct GeneratedWav {
    std::uint32_t sample_rate = 48000;
    std::uint16_t channels = 2;
    std::uint16_t bits = 16;  // 16 or 24 (plain PCM for stereo, extensible above)
    double seconds = 60.0;
    Content content = Content::tones;
};

// Writes the content as a RIFF WAVE file. Tones: per channel three steady
// tones at -12 dBFS in all, plus low-passed noise about 30 dB below them, a
// different mix per channel. Clicks: per channel a 997 Hz tone at -59 dBFS
// with clicks (white noise bursts from -1 dBFS decaying over 6 ms) four
// times a second, each at another position inside its 256-sample block and
// a little later in each channel. Returns false when the file cannot be
// written.
bool write_generated_wav(const std::string& path, const GeneratedWav& shape);

}  // namespace tq::bench
