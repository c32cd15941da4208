/*
 * Builds HDCD test inputs and the expected decoder output for them. `lle_samples` hides scrambled
 * packets (from `packet_bit`, with control values from `control_at`) in the LSBs of a stereo tone.
 * `model_decode` descrambles those LSBs, finds packets, and ramps a gain index toward the
 * announced attenuation to give the expected 32-bit output. The remaining helpers write a WAVE
 * file, pull the data chunk back out of one, and sign-extend packed 24-bit samples so a test can
 * compare the decoder's file with the model.
 */
#include "hdcd_fixture.h"

#include <cmath>
#include <stdexcept>

#include "testing/temp_dir.h"
#include "testing/wav_fixture.h"

namespace hdcd_fixture {

namespace {

constexpr std::uint32_t kRate = 44100;

// Frame n falls in one of four time ranges at 44100 frames per second: 0 below 1 s, 0x08 to 4 s,
// 0x04 to 6 s, and 0 from then on.
std::uint8_t control_at(std::size_t n) {
    if (n < kRate) return 0;
    if (n < 4 * kRate) return 0x08;
    if (n < 6 * kRate) return 0x04;
    return 0;
}

// The packet bit before scrambling: sync word, control, complement, then zeros.
int packet_bit(std::size_t n) {
    if (n < 256) return 0;
    // Packets start every 1000 frames from frame 256, and k is the bit offset within one. The
    // control value is taken at the packet's first frame, so a packet crossing a boundary keeps
    // one value: n = 44300 gives k = 44 and start 44256, which is past 44100, so the control is
    // 0x08.
    const std::size_t k = (n - 256) % 1000;
    const std::uint8_t control = control_at(n - k);
    // Bits are sent most significant first: k = 0 yields bit 31 of the sync word.
    if (k < 32) return static_cast<int>((0x7E0FA006u >> (31 - k)) & 1u);
    if (k < 40) return (control >> (39 - k)) & 1;
    if (k < 48) return (static_cast<std::uint8_t>(~control) >> (47 - k)) & 1;
    return 0;
}

}  // namespace

std::vector<std::int32_t> lle_samples(std::size_t frames) {
    std::vector<std::int32_t> out(2 * frames);
    std::vector<int> history[2] = {std::vector<int>(frames), std::vector<int>(frames)};
    for (std::size_t n = 0; n < frames; ++n) {
        const double phase = static_cast<double>(n) * 6264.335751258048 / kRate;
        const int tone[2] = {static_cast<int>(12000 * std::sin(phase)), static_cast<int>(10500 * std::sin(phase + 0.31))};
        for (int c = 0; c < 2; ++c) {
            int t = packet_bit(n);
            // The scrambled bit XORs in the scrambled bits sent 5 and 23 frames earlier. Because
            // history keeps the output bits, the descrambler in model_decode XORs the same taps
            // back and recovers packet_bit(n).
            if (n >= 5) t ^= history[c][n - 5];
            if (n >= 23) t ^= history[c][n - 23];
            history[c][n] = t;
            // The tone's LSB is cleared and then replaced by the scrambled bit, so the audio lives
            // only in the upper bits.
            out[2 * n + static_cast<std::size_t>(c)] = (tone[c] & ~1) | t;
        }
    }
    return out;
}

// Two zero samples per frame, so the LSBs never form a sync word.
std::vector<std::int32_t> silence(std::size_t frames) { return std::vector<std::int32_t>(2 * frames, 0); }

ModelOutput model_decode(const std::vector<std::int32_t>& in, std::uint32_t sample_rate) {
    // Low-Level Gain: floor(2^23 x f), f = 10^(-i/5120) in single precision.
    std::vector<std::int64_t> gain(1921);
    for (int i = 0; i <= 1920; ++i) {
        const float f = static_cast<float>(std::pow(10.0L, -static_cast<long double>(i) / 5120.0L));
        gain[static_cast<std::size_t>(i)] = static_cast<std::int64_t>(std::floor(8388608.0 * static_cast<double>(f)));
    }
    // Per-channel packet receiver: raw keeps every received LSB for the descrambler taps, and
    // control stays in force until timer runs out.
    struct Receiver {
        std::vector<int> raw;
        std::uint32_t word = 0;
        int pending = 0;  // bits still to collect, 0 when idle
        int kind = 0;
        int control = 0;
        long long timer = 0;
    } rx[2];
    ModelOutput out;
    out.samples.resize(in.size());
    int g[2] = {0, 0};
    int target = 0;
    for (std::size_t n = 0; 2 * n < in.size(); ++n) {
        for (int c = 0; c < 2; ++c) {
            Receiver& r = rx[c];
            r.raw.push_back(in[2 * n + static_cast<std::size_t>(c)] & 1);
            // Descrambled bit d_i = b_i ^ b_(i-5) ^ b_(i-23); w holds the newest 32, newest in bit 0.
            const std::size_t i = r.raw.size() - 1;
            int d = r.raw[i];
            if (i >= 5) d ^= r.raw[i - 5];
            if (i >= 23) d ^= r.raw[i - 23];
            r.word = (r.word << 1) | static_cast<std::uint32_t>(d);
            const std::uint32_t w = r.word;
            if (r.pending > 0) {
                // After 16 more bits, the top half of w is the sync word's low half shifted up,
                // and the low half is the control byte then its complement. The packet counts only
                // if those pattern bits survived and the complement matches, and it then arms a
                // 2-second hold.
                if (--r.pending == 0 && r.kind == 6 && (w & 0xA0060000u) == 0xA0060000u &&
                    (w & 0xFF) == (~(w >> 8) & 0xFF)) {
                    r.control = static_cast<int>((w >> 8) & 0xFF);
                    r.timer = 2LL * sample_rate;
                }
            } else if (w == 0x7E0FA006u) {
                r.pending = 16;
                r.kind = 6;
            } else if (w == 0x7E0FA005u) {
                // A kind-5 packet consumes 8 bits and is then dropped. Meanwhile no new sync word
                // is looked for.
                r.pending = 8;
                r.kind = 5;
            }
        }
        // The target changes only when both channels agree on the low 4 control bits: 0x08 gives
        // 1024 and 0x04 gives 512. When they disagree, the previous target stays.
        if ((rx[0].control & 15) == (rx[1].control & 15)) target = (rx[0].control & 15) * 128;
        for (int c = 0; c < 2; ++c) {
            // Unity output is the input times 2^15.
            std::int64_t d = std::int64_t{in[2 * n + static_cast<std::size_t>(c)]} * 32768;
            // Gain rises by 1 per sample and falls by 8, clamped at the target. Going from 0 to
            // 1024 takes 1024 samples, and from 1024 to 512 takes 64.
            if (g[c] < target) {
                g[c] += 1;
            } else if (g[c] > target) {
                g[c] = g[c] - 8 < target ? target : g[c] - 8;
            }
            // At index 0 the sample passes unscaled (1000 becomes 32768000) and is not counted as
            // gain-adjusted.
            if (g[c] > 0) {
                // Rounded toward minus infinity, as an arithmetic shift by 23 does.
                const std::int64_t p = d * gain[static_cast<std::size_t>(g[c] > 1920 ? 1920 : g[c])];
                // For p = -1, this gives -((1 + 8388607) / 8388608) = -1, matching floor(-1 /
                // 2^23).
                d = p >= 0 ? p / 8388608 : -((-p + 8388607) / 8388608);
                ++out.gain_adjusted;
            }
            out.samples[2 * n + static_cast<std::size_t>(c)] = static_cast<std::int32_t>(d);
        }
        for (Receiver& r : rx) {
            // The timer counts frames since the last valid packet. When it expires, control drops
            // to 0, which pulls the target to 0 once both channels read 0.
            if (r.timer > 0 && --r.timer == 0) r.control = 0;
        }
    }
    return out;
}

// Only the sample rate and the RF64 flag are set here. The rest of the shape keeps the defaults of
// tq::testing::WavShape.
void write_wav16(const std::string& path, const std::vector<std::int32_t>& interleaved, bool rf64) {
    tq::testing::WavShape shape;
    shape.sample_rate = kRate;
    shape.rf64 = rf64;
    tq::testing::write_file_bytes(path, tq::testing::make_wav(shape, interleaved));
}

std::vector<std::uint8_t> wav_data_bytes(const std::string& path) {
    const std::vector<std::uint8_t> bytes = tq::testing::read_file_bytes(path);
    // Chunk walking starts at 12, past the RIFF id, its size and the WAVE id.
    std::size_t pos = 12;
    while (pos + 8 <= bytes.size()) {
        const std::string id(bytes.begin() + static_cast<long>(pos), bytes.begin() + static_cast<long>(pos) + 4);
        std::uint64_t size = bytes[pos + 4] | (bytes[pos + 5] << 8) | (bytes[pos + 6] << 16) |
                             (std::uint64_t{bytes[pos + 7]} << 24);
        if (id == "data") {
            const std::size_t begin = pos + 8;
            // A 32-bit size of 0xFFFFFFFF, as in the RF64 form, means the data runs to the end of
            // the file.
            const std::size_t end = size == 0xFFFFFFFFu ? bytes.size() : begin + size;
            if (end > bytes.size()) throw std::runtime_error("data chunk runs past the end");
            return {bytes.begin() + static_cast<long>(begin), bytes.begin() + static_cast<long>(end)};
        }
        // Chunks of odd size are followed by one pad byte.
        pos += 8 + size + (size & 1);
    }
    throw std::runtime_error("no data chunk in " + path);
}

std::vector<std::int32_t> unpack24(const std::vector<std::uint8_t>& b) {
    std::vector<std::int32_t> out(b.size() / 3);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const std::uint32_t u = b[3 * i] | (b[3 * i + 1] << 8) | (std::uint32_t{b[3 * i + 2]} << 16);
        // Shifting left puts the 24-bit sign at bit 31, and the exact divide by 256 sign-extends
        // it: FF FF FF becomes 0xFFFFFF00, which is -256, and -256 / 256 = -1. Trailing bytes
        // short of a full sample are ignored.
        out[i] = static_cast<std::int32_t>(u << 8) / 256;
    }
    return out;
}

}  // namespace hdcd_fixture
