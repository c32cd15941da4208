/*
 * Test helpers for AC-3 round trips: they build PcmAudio or 24-bit WAV files from planar channels,
 * make tone and band-limited noise signals, encode through encode_pcm_file, check the stream with
 * verify_ac3_file and decode it with ffmpeg. Decoded output is then scored against the input, as a
 * whole-channel SNR aligned by k_decoder_delay or as a band's energy over a sample range.
 */
#include "ac3/encoder/tests/ac3_round_trip.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>

#include <gtest/gtest.h>

#include "ac3/verify/verify_ac3.h"
#include "ac3/wholefile/encode_pcm_file.h"
#include "numeric/det_math.h"
#include "testing/onset_signals.h"
#include "testing/process.h"
#include "testing/signals.h"
#include "testing/temp_dir.h"
#include "testing/wav_fixture.h"

namespace tq::ac3::testing {

// Interleaves frame n of channel c at n * channels + c, at a fixed 48 kHz; the frame count comes
// from the first channel, so every other channel must be at least that long, and an empty input
// gives no channels and no samples.
PcmAudio make_audio(const std::vector<std::vector<double>>& planar, std::uint32_t layout) {
    PcmAudio audio;
    audio.sample_rate = 48000;
    audio.channels = static_cast<std::uint32_t>(planar.size());
    audio.layout = layout;
    const std::size_t frames = planar.empty() ? 0 : planar[0].size();
    audio.samples.resize(frames * planar.size());
    for (std::size_t n = 0; n < frames; ++n) {
        for (std::size_t c = 0; c < planar.size(); ++c) audio.samples[n * planar.size() + c] = float(planar[c][n]);
    }
    return audio;
}

void write_wav_24(const std::string& path, const std::vector<std::vector<double>>& planar, std::uint32_t rate) {
    tq::testing::WavShape shape;
    shape.sample_rate = rate;
    shape.channels = static_cast<std::uint16_t>(planar.size());
    shape.bits_per_sample = 24;
    // Six channels are written as an extensible WAV whose channel mask has its six lowest bits
    // set.
    if (planar.size() == 6) {
        shape.extensible = true;
        shape.channel_mask = 0x3F;
    }
    tq::testing::write_file_bytes(path, tq::testing::make_wav_from_doubles(shape, tq::testing::interleave(planar)));
}

std::vector<double> two_tones(std::size_t frames, double peak, double f1, double f2) {
    // Each tone takes half the peak, so their sum never exceeds `peak`.
    std::vector<double> a = tq::testing::sine(f1, 48000, frames, peak / 2);
    const std::vector<double> b = tq::testing::sine(f2, 48000, frames, peak / 2);
    for (std::size_t n = 0; n < frames; ++n) a[n] += b[n];
    return a;
}

std::vector<double> lowpassed_noise(std::size_t frames, double peak, double cutoff_hz, std::uint64_t seed) {
    return bandpassed_noise(frames, peak, 0.0, cutoff_hz, seed);
}

std::vector<double> bandpassed_noise(std::size_t frames, double peak, double low_hz, double high_hz,
                                     std::uint64_t seed) {
    return tq::testing::band_noise(frames, peak, low_hz, high_hz, seed);
}

std::vector<double> band_limited_copy(const std::vector<double>& signal, double cutoff_hz) {
    return tq::testing::band_filtered(signal, 0.0, cutoff_hz, 127);
}

Decoded decode_ac3(const std::string& path, int channels) {
    Decoded d;
    // Any decode error is made fatal, and the output is raw little-endian doubles at 48 kHz on
    // standard output.
    const auto r = tq::testing::run_process({"ffmpeg", "-nostdin", "-v", "error", "-xerror", "-err_detect",
                                             "crccheck+bitstream+explode", "-f", "ac3", "-i", path, "-f", "f64le",
                                             "-ar", "48000", "-"});
    d.errors = r.err;
    // For two channels the output must be a multiple of 16 bytes; the bytes are still copied and
    // deinterleaved when this fails.
    d.ok = r.exit_code == 0 && r.err.empty() && r.out.size() % (8 * channels) == 0;
    std::vector<double> interleaved(r.out.size() / 8);
    std::memcpy(interleaved.data(), r.out.data(), interleaved.size() * 8);
    d.channels = tq::testing::deinterleave(interleaved, channels);
    return d;
}

Decoded encode_and_decode(const PcmAudio& audio, const Ac3EncoderOptions& options, const std::string& path) {
    encode_pcm_file(audio, path, options, {});
    std::ostringstream summary;
    // Verification problems are recorded as non-fatal failures, so the file is still decoded and
    // returned.
    try {
        if (verify_ac3_file(path, summary) != 0) ADD_FAILURE() << "verify failed: " << summary.str();
    } catch (const std::exception& e) {
        ADD_FAILURE() << "verify: " << e.what();
    }
    return decode_ac3(path, static_cast<int>(audio.channels));
}

double channel_snr_db(const std::vector<double>& input, const std::vector<double>& decoded, std::size_t skip) {
    double signal = 0.0;
    double noise = 0.0;
    for (std::size_t n = skip; n < input.size(); ++n) {
        // Input sample n is compared with decoded sample n + k_decoder_delay; where the output
        // ends early, the missing samples count as zero, so they add the input's whole energy as
        // noise.
        const std::size_t m = n + k_decoder_delay;
        const double y = m < decoded.size() ? decoded[m] : 0.0;
        signal += input[n] * input[n];
        noise += (y - input[n]) * (y - input[n]);
    }
    // A perfect match gives 200 dB instead of a division by zero.
    if (noise <= 0.0) return 200.0;
    return 10.0 * std::log10(signal / noise);
}

double band_energy_db(const std::vector<double>& signal, std::size_t begin, std::size_t end, double low_hz,
                      double high_hz) {
    const std::vector<double> slice(signal.begin() + static_cast<std::ptrdiff_t>(begin),
                                    signal.begin() + static_cast<std::ptrdiff_t>(std::min(end, signal.size())));
    const std::vector<double> y = tq::testing::band_filtered(slice, low_hz, high_hz, 255);
    double e = 0.0;
    // The 200 samples at each end of the filtered slice are left out, and the 1e-30 keeps silence
    // finite at -300 dB.
    for (std::size_t n = 200; n + 200 < y.size(); ++n) e += y[n] * y[n];
    return 10.0 * std::log10(e + 1e-30);
}

}  // namespace tq::ac3::testing
