/*
 * Generates a WAVE file of tones, music, speech or clicks and writes it as it goes.
 * write_generated_wav builds the RIFF header first from the frame count, then fills blocks of 4096
 * frames, putting one sample per channel per frame as little-endian signed PCM, and writes each
 * block before starting the next. The tone path keeps each channel's phasor and noise state in a
 * ChannelVoice. A ClickVoice computes each click sample from the frame index and its own noise
 * stream.
 */
#include "bench/bench_wav_input.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "testing/music_signal.h"
#include "testing/signals.h"
#include "testing/speech_signal.h"

namespace tq::bench {

namespace {

// Writes the low `bytes` bytes of value, least significant first. A negative sample cast to uint64
// keeps its two's-complement low bytes, so -1 in 16 bits gives FF FF.
void put_le(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// One channel's generator: three phasors turned by a fixed rotation each
// sample (no sin() per sample) and a one-pole low-pass over white noise.
struct ChannelVoice {
    // re/im hold each phasor's current position, cos_step/sin_step its rotation per sample, and
    // gain its amplitude.
    double re[3], im[3], cos_step[3], sin_step[3], gain[3];
    double noise_state = 0.0;
};

// Clicks over a quiet bed, one channel at a time, sample by sample.
struct ClickVoice {
    static constexpr std::uint64_t kSpacing = 12000;  // four a second at 48 kHz
    static constexpr std::uint64_t kLength = 3000;
    unsigned channel = 0;
    double sample_rate = 48000.0;
    testing::TestRandom noise{0};

    // Click k starts in the k-th 12000-sample span at offset (37k mod 256) plus 5 per channel: k =
    // 1 on channel 2 starts at 12000 + 37 + 10 = 12047. Noise is drawn only inside a click, so the
    // values depend on calling at() with frames in order.
    double at(std::uint64_t n) {
        const std::uint64_t k = n / kSpacing;
        // 37 is prime to 256: the onsets walk through every position of
        // their blocks.
        const std::uint64_t onset = kSpacing * k + (37 * k) % 256 + 5 * channel;
        double x = 0.0016 * std::sin(6.283185307179586 * 997.0 * static_cast<double>(n) / sample_rate);
        if (n >= onset && n - onset < kLength) {
            // The burst decays with a time constant of 300 samples and stops 3000 samples after
            // its onset.
            x += 0.89 * noise.next_uniform() * std::exp(-static_cast<double>(n - onset) / 300.0);
        }
        return x;
    }
};

}  // namespace

bool write_generated_wav(const std::string& path, const GeneratedWav& shape) {
    // The frame count truncates: 1.5 s at 44100 Hz gives 66150 frames.
    const std::uint64_t frames = static_cast<std::uint64_t>(shape.seconds * shape.sample_rate);
    const int bytes = shape.bits / 8;
    const std::uint64_t data_bytes = frames * shape.channels * static_cast<std::uint64_t>(bytes);
    // RIFF sizes are 32-bit fields, so an input whose data would not fit is refused before any
    // file is opened.
    if (data_bytes + 80 > 0xFFFFFFFFull) return false;  // RIFF only
    // Above two channels the fmt chunk is WAVE_FORMAT_EXTENSIBLE (tag 0xFFFE, 40 bytes), which
    // carries a channel mask. Mono and stereo use plain PCM (tag 1, 16 bytes).
    const bool extensible = shape.channels > 2;

    std::vector<std::uint8_t> header;
    header.insert(header.end(), {'R', 'I', 'F', 'F'});
    // The RIFF size counts everything after this field: 4 for WAVE, 8 + 16 or 8 + 40 for fmt, and
    // 8 for the data header, hence 36 or 60 plus the data.
    put_le(header, (extensible ? 60 : 36) + data_bytes, 4);
    header.insert(header.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put_le(header, extensible ? 40 : 16, 4);
    put_le(header, extensible ? 0xFFFE : 1, 2);
    put_le(header, shape.channels, 2);
    put_le(header, shape.sample_rate, 4);
    // Byte rate, then block align: 48 kHz 5.1 at 24 bits gives 48000 * 6 * 3 = 864000 bytes a
    // second and 18 bytes a frame.
    put_le(header, static_cast<std::uint64_t>(shape.sample_rate) * shape.channels * bytes, 4);
    put_le(header, static_cast<std::uint64_t>(shape.channels) * bytes, 2);
    put_le(header, shape.bits, 2);
    if (extensible) {
        static const std::uint32_t masks[9] = {0, 0x4, 0x3, 0x7, 0x33, 0x37, 0x3F, 0x13F, 0x63F};
        // cbSize is 22 because the extension holds valid bits, the channel mask and the format
        // GUID.
        put_le(header, 22, 2);
        put_le(header, shape.bits, 2);
        put_le(header, masks[shape.channels], 4);
        header.insert(header.end(), {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00,
                                     0x38, 0x9B, 0x71});
    }
    header.insert(header.end(), {'d', 'a', 't', 'a'});
    put_le(header, data_bytes, 4);

    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    bool ok = std::fwrite(header.data(), 1, header.size(), file) == header.size();

    std::vector<ChannelVoice> voices(shape.channels);
    const double two_pi = 6.283185307179586;
    for (std::size_t c = 0; c < voices.size(); ++c) {
        // Each channel gets its own three frequencies, starting at phases of 0.3k + c radians;
        // channel 1, for example, gets 220, 477 and 2081 Hz.
        const double base[3] = {110.0 * (1 + c % 3), 440.0 + 37.0 * c, 1870.0 + 211.0 * c};
        const double level[3] = {0.12, 0.08, 0.05};
        for (int k = 0; k < 3; ++k) {
            const double step = two_pi * base[k] / shape.sample_rate;
            voices[c].re[k] = std::cos(0.3 * k + c);
            voices[c].im[k] = std::sin(0.3 * k + c);
            voices[c].cos_step[k] = std::cos(step);
            voices[c].sin_step[k] = std::sin(step);
            voices[c].gain[k] = level[k];
        }
    }
    testing::TestRandom random(2026);
    // This is the largest positive sample, 32767 for 16 bits and 8388607 for 24, so 1.0 maps to
    // full scale.
    const double full_scale = static_cast<double>((1 << (shape.bits - 1)) - 1);
    constexpr std::uint64_t kBlock = 4096;
    std::vector<std::uint8_t> block;
    testing::MusicSignal music(shape.sample_rate, shape.channels);
    std::vector<double> frame;
    std::vector<std::vector<double>> speech;
    if (shape.content == Content::speech) {
        for (unsigned c = 0; c < shape.channels; ++c) {
            // Speech is generated whole before writing, with `frames` samples per channel, and
            // read back by absolute frame index done + i.
            speech.push_back(testing::speech_like(shape.sample_rate, frames, 0.5, 2024 + c));
        }
    }
    std::vector<ClickVoice> clicks(shape.content == Content::clicks ? shape.channels : 0);
    for (unsigned c = 0; c < clicks.size(); ++c) {
        clicks[c].channel = c;
        clicks[c].sample_rate = shape.sample_rate;
        clicks[c].noise = testing::TestRandom(31 + c);
    }
    auto put_sample = [&](double x) {
        const auto sample = static_cast<std::int64_t>(std::lround(x * full_scale));
        put_le(block, static_cast<std::uint64_t>(sample), bytes);
    };
    for (std::uint64_t done = 0; done < frames && ok; done += kBlock) {
        // The last block holds the remainder: 10000 frames are written as 4096, 4096 and 1808.
        const std::uint64_t n = frames - done < kBlock ? frames - done : kBlock;
        block.clear();
        for (std::uint64_t i = 0; i < n; ++i) {
            // Each branch puts one sample per channel for frame done + i, so the channels stay
            // interleaved in file order.
            if (shape.content == Content::music) {
                music.next_frame(frame);
                for (const double x : frame) put_sample(x);
                continue;
            }
            if (shape.content == Content::speech) {
                for (const std::vector<double>& voice : speech) put_sample(voice[done + i]);
                continue;
            }
            if (shape.content == Content::clicks) {
                for (ClickVoice& voice : clicks) put_sample(voice.at(done + i));
                continue;
            }
            for (ChannelVoice& v : voices) {
                double x = 0.0;
                for (int k = 0; k < 3; ++k) {
                    // Multiplying by cos + i·sin of the step rotates the phasor. re goes to a
                    // temporary because the new im still needs the old re.
                    const double re = v.re[k] * v.cos_step[k] - v.im[k] * v.sin_step[k];
                    v.im[k] = v.re[k] * v.sin_step[k] + v.im[k] * v.cos_step[k];
                    v.re[k] = re;
                    x += v.gain[k] * re;
                }
                // This one-pole low-pass moves the state a tenth of the way toward a noise input
                // scaled to ±0.1 on each sample.
                v.noise_state += 0.1 * (0.1 * random.next_uniform() - v.noise_state);  // uniform in [-1, 1)
                x += v.noise_state;
                put_sample(x);
            }
        }
        // Renormalise the phasors now and then: the recursion drifts slowly.
        for (ChannelVoice& v : voices) {
            for (int k = 0; k < 3; ++k) {
                // Dividing by the magnitude puts each phasor back on the unit circle, so tone
                // levels hold steady over files many minutes long.
                const double norm = std::sqrt(v.re[k] * v.re[k] + v.im[k] * v.im[k]);
                v.re[k] /= norm;
                v.im[k] /= norm;
            }
        }
        // A failed write ends the loop through ok; the file is still closed and false is returned.
        ok = std::fwrite(block.data(), 1, block.size(), file) == block.size();
    }
    // fclose flushes buffered data, so a write error may first show up here.
    if (std::fclose(file) != 0) ok = false;
    return ok;
}

}  // namespace tq::bench
