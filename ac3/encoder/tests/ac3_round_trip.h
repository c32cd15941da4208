// Test helpers: build 48 kHz signals, encode them with the whole-file
// encoder and decode the result with FFmpeg as the outside judge.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ac3/input/pcm_audio.h"
#include "ac3/options/encoder_options.h"

namespace tq::ac3::testing {

// The decoder's delay against the input, in sample frames.
inline constexpr std::size_t k_decoder_delay = 256;

// Planar channels (equal lengths) into a 48 kHz PcmAudio.
PcmAudio make_audio(const std::vector<std::vector<double>>& planar, std::uint32_t layout);

// Planar channels in -1..1 as a 24-bit WAVE file for the program, 48 kHz
// unless given (six channels: WAVE_FORMAT_EXTENSIBLE with the 5.1 speaker mask).
void write_wav_24(const std::string& path, const std::vector<std::vector<double>>& planar,
                  std::uint32_t rate = 48000);

// Two tones (1 kHz and 5 kHz, each at half the given peak) or noise
// low-passed at `cutoff_hz` (a windowed-sinc FIR), `frames` long.
std::vector<double> two_tones(std::size_t frames, double peak, double f1 = 1000.0, double f2 = 5000.0);
std::vector<double> lowpassed_noise(std::size_t frames, double peak, double cutoff_hz, std::uint64_t seed);
std::vector<double> bandpassed_noise(std::size_t frames, double peak, double low_hz, double high_hz,
                                     std::uint64_t seed);

// The signal through a windowed-sinc low-pass at `cutoff_hz`.
std::vector<double> band_limited_copy(const std::vector<double>& signal, double cutoff_hz);

struct Decoded {
    bool ok = false;          // exit 0 and nothing on standard error
    std::string errors;       // FFmpeg's standard error
    std::vector<std::vector<double>> channels;  // planar, in FFmpeg's (WAVE) order
};

// Strict decode (-xerror -err_detect crccheck+bitstream+explode) of a stream
// of `channels` channels, with one FFmpeg run.
Decoded decode_ac3(const std::string& path, int channels);

// Encodes `audio` with the whole-file encoder into `path`, checks it with
// the verifier (a test failure when it refuses) and decodes it.
Decoded encode_and_decode(const PcmAudio& audio, const Ac3EncoderOptions& options, const std::string& path);

// SNR in dB of decoded channel against the input, after the decoder delay;
// `skip` frames left out at the start.
double channel_snr_db(const std::vector<double>& input, const std::vector<double>& decoded, std::size_t skip = 1536);

// Energy in dB of a signal between two frequencies (an FFT-free Goertzel sum
// over bins), used for band checks; frames [begin, end).
double band_energy_db(const std::vector<double>& signal, std::size_t begin, std::size_t end, double low_hz,
                      double high_hz);

}  // namespace tq::ac3::testing
