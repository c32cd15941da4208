// The decoder and scanner against a model of the HDCD packet rules kept
// here, built from the description of the format rather than from the
// core: a bit-by-bit receiver over the full history of LSBs, per-sample
// expansion, gain ramp and code-detect timers. Hand-built packets go
// through both and every output sample and counter must agree.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "hdcd/core/hdcd_decoder.h"
#include "hdcd/core/hdcd_scanner.h"
#include "hdcd/core/hdcd_tables.h"

namespace {

// ---------------------------------------------------------------------------
// Building signals: the packet bits as the receiver should see them after
// descrambling, then scrambled into the LSBs.

void put_bits(std::vector<int>& plain, std::size_t at, std::uint32_t value, int count) {
    for (int k = 0; k < count; ++k) {
        plain.at(at + static_cast<std::size_t>(k)) = static_cast<int>((value >> (count - 1 - k)) & 1u);
    }
}

// Type A: its sync word, then one byte (gain in 1 dB steps in bits 0..2,
// Peak Extend 0x10, Transient Filter 0x20).
void put_packet_a(std::vector<int>& plain, std::size_t at, std::uint8_t byte) {
    put_bits(plain, at, 0x7E0FA005u, 32);
    put_bits(plain, at + 32, byte, 8);
}

// Type B: its sync word, the control byte, then the control's complement
// (or any other check byte, to build a broken packet).
void put_packet_b(std::vector<int>& plain, std::size_t at, std::uint8_t control, int check = -1) {
    put_bits(plain, at, 0x7E0FA006u, 32);
    put_bits(plain, at + 32, control, 8);
    put_bits(plain, at + 40, check < 0 ? static_cast<std::uint8_t>(~control) : static_cast<std::uint32_t>(check), 8);
}

// Inverse of the receiver's descrambler: t_i = p_i ^ t_(i-5) ^ t_(i-23).
std::vector<int> scramble(const std::vector<int>& plain) {
    std::vector<int> t(plain.size());
    for (std::size_t i = 0; i < plain.size(); ++i) {
        int bit = plain[i];
        if (i >= 5) bit ^= t[i - 5];
        if (i >= 23) bit ^= t[i - 23];
        t[i] = bit;
    }
    return t;
}

// 16-bit samples: the base signal with each LSB replaced by the scrambled bit.
std::vector<std::int32_t> carry(const std::vector<std::int32_t>& base, const std::vector<int>& lsb) {
    std::vector<std::int32_t> out(base.size());
    for (std::size_t i = 0; i < base.size(); ++i) {
        out[i] = (base[i] & ~1) | lsb[i];
    }
    return out;
}

// A deterministic bit source for the stretches between packets.
std::vector<int> noise_bits(std::size_t count, std::uint32_t seed) {
    std::vector<int> bits(count);
    std::uint32_t state = seed * 2654435761u + 1;
    for (auto& b : bits) {
        state = state * 1664525u + 1013904223u;
        b = static_cast<int>(state >> 31);
    }
    return bits;
}

// Sweeps the whole 16-bit range back and forth.
std::vector<std::int32_t> full_scale_ramp(std::size_t count, int stride, int offset) {
    std::vector<std::int32_t> v(count);
    for (std::size_t i = 0; i < count; ++i) {
        const long long position = (static_cast<long long>(i) * stride + offset) % 131072;
        v[i] = static_cast<std::int32_t>(position < 65536 ? position - 32768 : 131071 - position - 32768);
    }
    return v;
}

std::vector<std::int32_t> tone(std::size_t count, int amplitude, int period) {
    std::vector<std::int32_t> v(count);
    for (std::size_t i = 0; i < count; ++i) {
        const int phase = static_cast<int>(i % static_cast<std::size_t>(period));
        v[i] = amplitude * (phase < period / 2 ? phase : period - phase) / (period / 2) - amplitude / 2;
    }
    return v;
}

// ---------------------------------------------------------------------------
// The model.

struct ModelChannel {
    std::vector<int> raw;        // every LSB received
    std::vector<int> plain;      // each one descrambled against the bits 5 and 23 before it
    int collecting = 0;          // 0 idle, else the packet's sync kind: 'A' or 'B'
    int bits_to_go = 0;
    unsigned control = 0;        // in force, 0 when none
    long long timer = 0;
    long long reload = 0;
    int valid_a = 0, valid_b = 0, errors = 0, pe_packets = 0, tf_packets = 0;
    unsigned max_nibble = 0;
    int expirations = 0;

    // The newest 32 descrambled bits, newest in bit 0.
    std::uint32_t word() const {
        std::uint32_t w = 0;
        for (int k = 31; k >= 0; --k) {
            const long long i = static_cast<long long>(plain.size()) - 1 - k;
            w = (w << 1) | static_cast<std::uint32_t>(i >= 0 ? plain[static_cast<std::size_t>(i)] : 0);
        }
        return w;
    }

    void accept(unsigned new_control, int kind) {
        (kind == 'A' ? valid_a : valid_b) += 1;
        if (new_control & 0x10) ++pe_packets;
        if (new_control & 0x20) ++tf_packets;
        if ((new_control & 15) > max_nibble) max_nibble = new_control & 15;
        control = new_control;
        timer = reload;
    }

    void receive(int bit) {
        raw.push_back(bit);
        const std::size_t i = raw.size() - 1;
        int d = bit;
        if (i >= 5) d ^= raw[i - 5];
        if (i >= 23) d ^= raw[i - 23];
        plain.push_back(d);
        const std::uint32_t w = word();
        if (collecting != 0) {
            if (--bits_to_go > 0) return;
            const int kind = collecting;
            collecting = 0;
            if (kind == 'A') {
                // Sync tail 0x..A005 shifted up by the 8 collected bits; byte bits 3, 6, 7 clear.
                const bool ok = (w & 0x0FA00500u) == 0x0FA00500u && (w & 0xC8u) == 0;
                if (ok) {
                    const unsigned byte = w & 0xFFu;
                    accept((byte + (byte & 7u)) & 0xFFu, 'A');
                } else {
                    ++errors;
                }
            } else {
                const unsigned control_byte = (w >> 8) & 0xFFu;
                const unsigned check_byte = w & 0xFFu;
                const bool ok = (w & 0xA0060000u) == 0xA0060000u && (control_byte ^ check_byte) == 0xFFu;
                if (ok) {
                    accept(control_byte, 'B');
                } else {
                    ++errors;
                }
            }
            return;
        }
        if (w == 0x7E0FA005u) {
            collecting = 'A';
            bits_to_go = 8;
        } else if (w == 0x7E0FA006u) {
            collecting = 'B';
            bits_to_go = 16;
        }
    }

    bool running() const { return timer > 0; }

    void tick() {
        if (timer > 0 && --timer == 0) {
            ++expirations;
            control = 0;
        }
    }
};

struct ModelResult {
    std::vector<std::int32_t> out;
    std::vector<int> gain_trace;  // left channel's attenuation after each frame
    ModelChannel left, right;
    std::uint64_t peak_extended = 0, gain_adjusted = 0, mismatch_frames = 0, scan_mismatch = 0;
};

long long floor_shift23(long long v) {
    // Division by 2^23 rounding towards minus infinity.
    const long long q = v / 8388608;
    return (v % 8388608 != 0 && v < 0) ? q - 1 : q;
}

ModelResult run_model(const std::vector<std::int32_t>& interleaved, std::uint32_t rate) {
    ModelResult r;
    r.left.reload = r.right.reload = 2LL * rate;
    const std::uint32_t* pe = tq::hdcd::peak_extend_table();
    const std::int32_t* llg = tq::hdcd::low_level_gain_table();
    int target = 0;
    int gain[2] = {0, 0};
    const std::size_t frames = interleaved.size() / 2;
    for (std::size_t n = 0; n < frames; ++n) {
        ModelChannel* ch[2] = {&r.left, &r.right};
        for (int c = 0; c < 2; ++c) {
            ch[c]->receive(interleaved[2 * n + c] & 1);
        }
        if ((r.left.control & 15) == (r.right.control & 15)) {
            target = static_cast<int>(r.left.control & 15) * 128;  // half a dB is 128 steps of 1/256 dB
        } else {
            ++r.mismatch_frames;
        }
        if (r.left.running() && r.right.running() && (r.left.control & 15) != (r.right.control & 15)) {
            ++r.scan_mismatch;
        }
        for (int c = 0; c < 2; ++c) {
            const long long x = interleaved[2 * n + c];
            long long v = x * 32768;
            if (ch[c]->control & 0x10) {
                const long long mag = x < 0 ? -x : x;
                if (x == -32768) {
                    v = -2147483648LL;
                    ++r.peak_extended;
                } else if (mag >= 22913) {
                    const long long e = pe[mag - 22913 > 9855 ? 9855 : mag - 22913];
                    v = x < 0 ? -e : e;
                    ++r.peak_extended;
                }
            }
            if (gain[c] < target) {
                gain[c] += 1;
            } else if (gain[c] > target) {
                gain[c] = gain[c] - 8 < target ? target : gain[c] - 8;
            }
            if (gain[c] > 0) {
                v = floor_shift23(v * llg[gain[c] > 1920 ? 1920 : gain[c]]);
                ++r.gain_adjusted;
            }
            r.out.push_back(static_cast<std::int32_t>(v));
        }
        r.gain_trace.push_back(gain[0]);
        r.left.tick();
        r.right.tick();
    }
    return r;
}

// ---------------------------------------------------------------------------
// Running the core and comparing.

struct Scenario {
    std::string name;
    std::uint32_t rate;
    std::vector<std::int32_t> interleaved;
};

void expect_core_matches_model(const Scenario& s, const ModelResult& model) {
    SCOPED_TRACE(s.name);
    tq::hdcd::HdcdDecoder decoder;
    tq::hdcd::hdcd_decoder_init(&decoder, s.rate);
    std::vector<std::int32_t> samples = s.interleaved;
    // Uneven blocks: state must carry across them.
    const int frames = static_cast<int>(samples.size() / 2);
    int done = 0;
    for (int block = 1; done < frames; block = block * 3 + 1) {
        const int n = block < frames - done ? block : frames - done;
        tq::hdcd::hdcd_decode_block(&decoder, samples.data() + 2 * done, n);
        done += n;
    }
    ASSERT_EQ(samples.size(), model.out.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        ASSERT_EQ(samples[i], model.out[i]) << "frame " << i / 2 << " channel " << i % 2;
    }
    EXPECT_EQ(decoder.peak_extended_samples, model.peak_extended);
    EXPECT_EQ(decoder.gain_adjusted_samples, model.gain_adjusted);
    EXPECT_EQ(decoder.gain_mismatch_frames, model.mismatch_frames);
    EXPECT_EQ(decoder.frames, static_cast<std::uint64_t>(frames));

    const ModelChannel* m[2] = {&model.left, &model.right};
    const tq::hdcd::HdcdChannel* c[2] = {&decoder.left, &decoder.right};
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k == 0 ? "left" : "right");
        EXPECT_EQ(c[k]->packets_a, m[k]->valid_a);
        EXPECT_EQ(c[k]->packets_b, m[k]->valid_b);
        EXPECT_EQ(c[k]->packet_errors, m[k]->errors);
        EXPECT_EQ(c[k]->pe_packets, m[k]->pe_packets);
        EXPECT_EQ(c[k]->tf_packets, m[k]->tf_packets);
        EXPECT_EQ(c[k]->max_gain, m[k]->max_nibble);
        EXPECT_EQ(c[k]->timer_expirations, static_cast<std::uint32_t>(m[k]->expirations));
        EXPECT_EQ(c[k]->control, m[k]->control);
    }

    // The scanner on the same 16-bit samples, and on them as a 24-bit carrier
    // whose HDCD LSB sits in bit 8 above noise in the low byte.
    tq::hdcd::HdcdSummary decoded;
    tq::hdcd::hdcd_decoder_summary(&decoder, &decoded);
    std::vector<std::int32_t> carrier(s.interleaved.size());
    const auto low = noise_bits(8 * carrier.size(), 99);
    for (std::size_t i = 0; i < carrier.size(); ++i) {
        int noise = 0;
        for (int b = 0; b < 8; ++b) noise = noise << 1 | low[8 * i + static_cast<std::size_t>(b)];
        carrier[i] = s.interleaved[i] * 256 + noise;
    }
    for (std::uint32_t bits : {16u, 24u}) {
        SCOPED_TRACE(bits == 16 ? "scanner, 16-bit" : "scanner, 24-bit carrier");
        tq::hdcd::HdcdScanner scanner;
        tq::hdcd::hdcd_scanner_init(&scanner, s.rate, bits);
        EXPECT_EQ(scanner.position_count, bits == 16 ? 1u : 9u);
        const auto& input = bits == 16 ? s.interleaved : carrier;
        tq::hdcd::hdcd_scan_block(&scanner, input.data(), frames / 2);
        tq::hdcd::hdcd_scan_block(&scanner, input.data() + 2 * (frames / 2), frames - frames / 2);
        EXPECT_EQ(input, bits == 16 ? s.interleaved : carrier) << "the scanner leaves the samples alone";
        tq::hdcd::HdcdSummary scanned;
        tq::hdcd::hdcd_scanner_summary(&scanner, &scanned);
        const int valid = m[0]->valid_a + m[0]->valid_b + m[1]->valid_a + m[1]->valid_b;
        EXPECT_EQ(scanned.detected, valid > 0 ? 1u : 0u);
        EXPECT_EQ(scanned.bit_position, valid == 0 ? -1 : (bits == 16 ? 0 : 8));
        EXPECT_EQ(scanned.valid_packets, valid);
        EXPECT_EQ(scanned.left_packets, m[0]->valid_a + m[0]->valid_b);
        EXPECT_EQ(scanned.right_packets, m[1]->valid_a + m[1]->valid_b);
        EXPECT_EQ(scanned.gain_mismatch, valid > 0 ? model.scan_mismatch : 0u);
        if (valid > 0) {
            EXPECT_EQ(scanned.packet_errors, m[0]->errors + m[1]->errors);
            EXPECT_EQ(scanned.timer_expirations, m[0]->expirations + m[1]->expirations);
        }
        // Everything else agrees with the decoder's summary.
        EXPECT_EQ(scanned.packet_type, decoded.packet_type);
        EXPECT_EQ(scanned.peak_extend, decoded.peak_extend);
        EXPECT_EQ(scanned.pe_packets, decoded.pe_packets);
        EXPECT_EQ(scanned.tf_packets, decoded.tf_packets);
        EXPECT_EQ(scanned.max_gain_nibble, decoded.max_gain_nibble);
    }
}

// Two channels of descrambled bits: noise, with packets written over it.
struct Plan {
    std::vector<int> left, right;
    explicit Plan(std::size_t frames) : left(noise_bits(frames, 1)), right(noise_bits(frames, 2)) {}
};

Scenario make_scenario(std::string name, std::uint32_t rate, const Plan& plan, const std::vector<std::int32_t>& base_l,
                       const std::vector<std::int32_t>& base_r) {
    const auto l = carry(base_l, scramble(plan.left));
    const auto r = carry(base_r, scramble(plan.right));
    Scenario s{std::move(name), rate, {}};
    for (std::size_t i = 0; i < l.size(); ++i) {
        s.interleaved.push_back(l[i]);
        s.interleaved.push_back(r[i]);
    }
    return s;
}

TEST(HdcdPacketModel, CoreMatchesTheModelOnHandBuiltPackets) {
    std::vector<Scenario> scenarios;
    {
        // Type A with Peak Extend and -2 dB (gain field 2 -> nibble 4), over
        // full-scale ramps, then a type A without Peak Extend.
        const std::size_t n = 12000;
        Plan plan(n);
        for (std::size_t at = 100; at + 40 < 6000; at += 700) {
            put_packet_a(plan.left, at, 0x12);
            put_packet_a(plan.right, at + 3, 0x12);
        }
        put_packet_a(plan.left, 7000, 0x21);  // Transient Filter, gain field 1
        put_packet_a(plan.right, 7000, 0x21);
        scenarios.push_back(
            make_scenario("type A, Peak Extend over ramps", 8000, plan, full_scale_ramp(n, 29, 0), full_scale_ramp(n, 31, 777)));
    }
    {
        // Type B: -4 dB, then -1.5 dB, then 0 dB, then silence on the packets
        // so the timer (2 x 1000 samples) runs out.
        const std::size_t n = 9000;
        Plan plan(n);
        for (std::size_t at = 50; at < 2000; at += 400) {
            put_packet_b(plan.left, at, 0x08);
            put_packet_b(plan.right, at, 0x08);
        }
        put_packet_b(plan.left, 2100, 0x03);
        put_packet_b(plan.right, 2100, 0x03);
        put_packet_b(plan.left, 2800, 0x1F);  // Peak Extend with the deepest gain
        put_packet_b(plan.right, 2800, 0x1F);
        put_packet_b(plan.left, 4500, 0x00);
        put_packet_b(plan.right, 4500, 0x00);
        scenarios.push_back(
            make_scenario("type B gain steps and timer expiry", 1000, plan, tone(n, 60000, 97), full_scale_ramp(n, 53, 5)));
    }
    {
        // Packets on the left only: the gain target never moves.
        const std::size_t n = 5000;
        Plan plan(n);
        for (std::size_t at = 10; at + 48 < n; at += 500) {
            put_packet_b(plan.left, at, 0x18);
        }
        scenarios.push_back(make_scenario("left-only packets", 1000, plan, tone(n, 50000, 41), tone(n, 40000, 67)));
    }
    {
        // Nibbles that differ between the channels, and broken packets:
        // a B whose check byte is not the complement, an A with bit 3 set.
        const std::size_t n = 6000;
        Plan plan(n);
        for (std::size_t at = 20; at + 48 < 3000; at += 300) {
            put_packet_b(plan.left, at, 0x08);
            put_packet_b(plan.right, at + 7, 0x04);
        }
        put_packet_b(plan.left, 3200, 0x06, 0x00);
        put_packet_a(plan.right, 3300, 0x08);
        put_packet_b(plan.left, 3400, 0x02);
        put_packet_b(plan.right, 3400, 0x02);
        scenarios.push_back(make_scenario("mismatched nibbles and broken packets", 1000, plan, full_scale_ramp(n, 7, 3),
                                          tone(n, 65000, 211)));
    }
    {
        const std::size_t n = 3000;
        Plan plan(n);
        scenarios.push_back(make_scenario("no packets", 1000, plan, full_scale_ramp(n, 61, 0), tone(n, 30000, 37)));
    }

    for (const Scenario& s : scenarios) {
        const ModelResult model = run_model(s.interleaved, s.rate);
        expect_core_matches_model(s, model);
    }

    // The model itself does what the scenarios intend.
    const ModelResult a = run_model(scenarios[0].interleaved, 8000);
    EXPECT_EQ(a.left.valid_a, 10);  // nine with Peak Extend, one without
    EXPECT_EQ(a.left.pe_packets, 9);
    EXPECT_EQ(a.left.tf_packets, 1);
    EXPECT_GT(a.peak_extended, 1000u);
    EXPECT_EQ(a.left.max_nibble, 4u);
    const ModelResult b = run_model(scenarios[1].interleaved, 1000);
    EXPECT_EQ(b.left.valid_b, 8);
    EXPECT_EQ(b.left.expirations, 1);
    EXPECT_EQ(b.left.max_nibble, 15u);
    const ModelResult left_only = run_model(scenarios[2].interleaved, 1000);
    EXPECT_EQ(left_only.right.valid_a + left_only.right.valid_b, 0);
    EXPECT_EQ(left_only.gain_adjusted, 0u);
    const ModelResult broken = run_model(scenarios[3].interleaved, 1000);
    EXPECT_EQ(broken.left.errors, 1);
    EXPECT_EQ(broken.right.errors, 1);
    EXPECT_GT(broken.mismatch_frames, 2000u);
}

// The gain ramp's timing with one packet: -4 dB is reached 1024 samples
// after the packet, the control expires 2 x rate samples after it, and the
// gain climbs back 8 steps a sample.
TEST(HdcdPacketModel, GainRampAndTimerFollowThePacket) {
    const std::size_t n = 4000;
    const std::uint32_t rate = 1000;
    Plan plan(n);
    put_packet_b(plan.left, 100, 0x08);
    put_packet_b(plan.right, 100, 0x08);
    const Scenario s = make_scenario("one packet", rate, plan, tone(n, 20000, 50), tone(n, 20000, 70));
    const std::size_t last_bit = 100 + 47;

    tq::hdcd::HdcdDecoder decoder;
    tq::hdcd::hdcd_decoder_init(&decoder, rate);
    std::vector<std::int32_t> samples = s.interleaved;
    std::vector<int> trace;
    for (std::size_t f = 0; f < n; ++f) {
        tq::hdcd::hdcd_decode_block(&decoder, samples.data() + 2 * f, 1);
        trace.push_back(decoder.gain_left);
    }
    EXPECT_EQ(trace[last_bit - 1], 0);
    EXPECT_EQ(trace[last_bit], 1);  // the packet acts on the sample that completes it
    EXPECT_EQ(trace[last_bit + 1022], 1023);
    EXPECT_EQ(trace[last_bit + 1023], 1024);
    EXPECT_EQ(trace[last_bit + 2000 - 1], 1024);  // the control's last sample
    EXPECT_EQ(trace[last_bit + 2000], 1016);      // expired: back up 8 steps a sample
    EXPECT_EQ(trace[last_bit + 2000 + 127], 0);
    EXPECT_EQ(decoder.left.timer_expirations, 1u);
    EXPECT_EQ(run_model(s.interleaved, rate).gain_trace, trace);
}

// Peak Extend's fixed points and the deepest gain on a Peak-Extended peak.
TEST(HdcdPacketModel, PeakExtendAnchorsAndDeepestGain) {
    const std::size_t n = 3000;
    Plan plan(n);
    put_packet_b(plan.left, 0, 0x10);
    put_packet_b(plan.right, 0, 0x1F);
    // After the packet, the LSBs only repeat the bits the chosen samples carry.
    std::vector<std::int32_t> base_l(n, 0), base_r(n, 32767);
    const std::int32_t probes[] = {32767, -32768, 22912, 22913, -22913, -32767};
    for (std::size_t i = 48; i < 48 + 6; ++i) {
        base_l[i] = probes[i - 48];
    }
    Scenario s = make_scenario("anchors", 44100, plan, base_l, base_r);
    // Force the probe samples back to their exact values (their LSBs are
    // then whatever they are; the packet is complete by then).
    for (std::size_t i = 48; i < 54; ++i) {
        s.interleaved[2 * i] = probes[i - 48];
    }
    for (std::size_t i = 48; i < n; ++i) {
        s.interleaved[2 * i + 1] = 32767;
    }
    tq::hdcd::HdcdDecoder decoder;
    tq::hdcd::hdcd_decoder_init(&decoder, 44100);
    std::vector<std::int32_t> samples = s.interleaved;
    tq::hdcd::hdcd_decode_block(&decoder, samples.data(), static_cast<int>(n));
    ASSERT_EQ(decoder.left.control, 0x10);
    ASSERT_EQ(decoder.right.control, 0x1F);
    EXPECT_EQ(samples[2 * 48], 0x7FF38000);
    EXPECT_EQ(samples[2 * 49], INT32_MIN);
    EXPECT_EQ(samples[2 * 50], 22912 * 32768);
    EXPECT_EQ(samples[2 * 51], 0x2CC08300);
    EXPECT_EQ(samples[2 * 52], -0x2CC08300);
    EXPECT_EQ(samples[2 * 53], -0x7FF38000 + 0);
    // Nibbles 0 and 15 differ: no gain on either side, ever.
    EXPECT_EQ(decoder.gain_adjusted_samples, 0u);
    expect_core_matches_model(s, run_model(s.interleaved, 44100));

    // Both at 0x1F: after 1920 samples of ramp, 32767 comes out at the deepest gain.
    Plan deep(n);
    put_packet_b(deep.left, 0, 0x1F);
    put_packet_b(deep.right, 0, 0x1F);
    Scenario d = make_scenario("deepest gain", 44100, deep, std::vector<std::int32_t>(n, 32767),
                               std::vector<std::int32_t>(n, -32768));
    for (std::size_t i = 48; i < n; ++i) {
        d.interleaved[2 * i] = 32767;
        d.interleaved[2 * i + 1] = -32768;
    }
    samples = d.interleaved;
    tq::hdcd::hdcd_decoder_init(&decoder, 44100);
    tq::hdcd::hdcd_decode_block(&decoder, samples.data(), static_cast<int>(n));
    EXPECT_EQ(decoder.gain_left, 1920);
    EXPECT_EQ(samples[2 * (n - 1)], static_cast<std::int32_t>((0x7FF38000LL * 0x35FA26) >> 23));
    EXPECT_EQ(samples[2 * (n - 1) + 1], static_cast<std::int32_t>((-0x80000000LL * 0x35FA26) >> 23));
    expect_core_matches_model(d, run_model(d.interleaved, 44100));
}

}  // namespace
