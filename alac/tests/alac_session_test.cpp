/*
 * Tests AlacSession through its public calls: initialize with a format, fast flag, error string
 * and packet sink; push_pcm with one sample pointer per input channel; finish, which emits the
 * trailing short packet; and magic_cookie. A Recorder keeps every packet the sink receives, and
 * encode_in_blocks feeds it input in cycled block sizes, so whole packet lists can be compared.
 * Full-scale noise forces escape elements, which read_escape_packet decodes to show which input
 * channel landed at each ALAC position. The failure test checks the error strings for bad formats,
 * calls made in the wrong state and sinks that refuse packets.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "alac/core/alac_session.h"
#include "alac/core/channel_layout.h"
#include "alac/tests/alac_bit_reader.h"
#include "testing/signals.h"

namespace tq {
namespace {

// Copies a packet's bytes out of the AlacPacket together with its frame count. The defaulted
// equality compares both, so EXPECT_EQ can compare whole packet lists.
struct StoredPacket {
    std::vector<std::uint8_t> bytes;
    std::uint32_t frames = 0;
    bool operator==(const StoredPacket&) const = default;
};

// A session whose sink keeps every packet.
struct Recorder {
    AlacSession session;
    std::vector<StoredPacket> packets;
    std::string error;

    // The sink lambda captures this, so a Recorder must stay where it is once started. The sink
    // accepts every packet and leaves the std::string& error channel untouched.
    bool start(const AudioFormat& format, bool fast = false) {
        return session.initialize(format, fast, error, [this](const AlacPacket& packet, std::string&) {
            packets.push_back({std::vector<std::uint8_t>(packet.data, packet.data + packet.bytes), packet.frames});
            return true;
        });
    }
};

// Input channels [channel][frame]: a tone with a little noise.
std::vector<std::vector<std::int32_t>> tone_input(unsigned channels, unsigned bits, std::uint32_t frames) {
    // The seed depends on channels and bits, so each shape gets different but repeatable noise.
    testing::TestRandom random(channels * 100 + bits);
    std::vector<std::vector<std::int32_t>> pcm(channels, std::vector<std::int32_t>(frames));
    // Peak is the largest positive sample, for example 32767 at 16 bits. The sine at 0.4 of peak
    // with a tiny noise term stays compressible, so these packets use the compressed form rather
    // than escapes.
    const double peak = static_cast<double>((std::int64_t{1} << (bits - 1)) - 1);
    for (unsigned c = 0; c < channels; ++c) {
        for (std::uint32_t i = 0; i < frames; ++i) {
            pcm[c][i] = static_cast<std::int32_t>(peak * (0.4 * std::sin(0.013 * (c + 1) * i) + 0.001 * random.next_uniform()));
        }
    }
    return pcm;
}

std::vector<std::vector<std::int32_t>> noise_input(unsigned channels, unsigned bits, std::uint32_t frames) {
    testing::TestRandom random(channels + bits);
    std::vector<std::vector<std::int32_t>> pcm(channels, std::vector<std::int32_t>(frames));
    // Values fall in [-span/2, span/2 - 1], which is -32768..32767 at 16 bits. Uniform noise over
    // the full range cannot be compressed, so the encoder writes escape elements.
    const std::uint64_t span = std::uint64_t{1} << bits;
    for (auto& channel : pcm) {
        for (auto& s : channel) s = static_cast<std::int32_t>(static_cast<std::int64_t>(random.next_u64() % span) - static_cast<std::int64_t>(span / 2));
    }
    return pcm;
}

// Pushes the input in blocks of the given sizes (cycled), then finishes.
std::vector<StoredPacket> encode_in_blocks(const std::vector<std::vector<std::int32_t>>& pcm, unsigned bits,
                                           const std::vector<std::uint32_t>& blocks) {
    Recorder recorder;
    const unsigned channels = static_cast<unsigned>(pcm.size());
    // Each call builds a fresh Recorder at 48000 Hz, so every encoding starts from a newly
    // initialised session.
    EXPECT_TRUE(recorder.start({48000, bits, channels, 0}));
    const std::uint32_t total = static_cast<std::uint32_t>(pcm[0].size());
    std::uint32_t done = 0;
    for (std::size_t b = 0; done < total; ++b) {
        // Block sizes cycle, and min trims the final block so no more than total frames are
        // pushed. A zero-sized block pushes nothing. The channel pointers are rebuilt at offset
        // done for every push.
        const std::uint32_t n = std::min(blocks[b % blocks.size()], total - done);
        std::vector<const std::int32_t*> pointers;
        for (const auto& channel : pcm) pointers.push_back(channel.data() + done);
        EXPECT_TRUE(recorder.session.push_pcm(pointers.data(), n, recorder.error)) << recorder.error;
        done += n;
    }
    // finish sends whatever is still buffered as a short final packet.
    EXPECT_TRUE(recorder.session.finish(recorder.error)) << recorder.error;
    return recorder.packets;
}

// Packets always hold 4096 frames except the last, whatever the blocks.
TEST(AlacSession, BlockSizesDoNotChangePackets) {
    // 12000 frames split into 4096 + 4096 + 3808. Each blocking below must give byte-identical
    // packets.
    const auto pcm = tone_input(2, 16, 12000);
    const auto reference = encode_in_blocks(pcm, 16, {4096});
    ASSERT_EQ(reference.size(), 3u);
    EXPECT_EQ(reference[0].frames, 4096u);
    EXPECT_EQ(reference[1].frames, 4096u);
    EXPECT_EQ(reference[2].frames, 12000u - 8192u);
    EXPECT_EQ(encode_in_blocks(pcm, 16, {4095, 1}), reference);
    EXPECT_EQ(encode_in_blocks(pcm, 16, {10000}), reference);
    // The sizes 1, 0, 333 and 7000 repeat in order, so packet boundaries fall in the middle of
    // blocks.
    EXPECT_EQ(encode_in_blocks(pcm, 16, {1, 0, 333, 7000}), reference);
}

TEST(AlacSession, PacketCountsAtPacketBoundaries) {
    for (std::uint32_t frames : {8192u, 8193u, 4095u, 1u}) {
        Recorder recorder;
        ASSERT_TRUE(recorder.start({44100, 24, 1, 0}));
        const auto pcm = tone_input(1, 24, frames);
        const std::int32_t* pointer = pcm[0].data();
        ASSERT_TRUE(recorder.session.push_pcm(&pointer, frames, recorder.error));
        // Before finish, only full 4096-frame packets have been emitted. For example, 8193 frames
        // gives 2 packets and 4095 gives 0.
        const std::size_t before_finish = recorder.packets.size();
        EXPECT_EQ(before_finish, frames / 4096);
        ASSERT_TRUE(recorder.session.finish(recorder.error));
        ASSERT_TRUE(recorder.session.finish(recorder.error));  // harmless twice
        const std::size_t expected = (frames + 4095) / 4096;
        ASSERT_EQ(recorder.packets.size(), expected) << frames;
        // The last packet holds the remainder, or a full 4096 frames when the input divides
        // evenly: 8192 gives 4096 and 8193 gives 1.
        EXPECT_EQ(recorder.packets.back().frames, frames % 4096 ? frames % 4096 : 4096u);
    }
}

TEST(AlacSession, PacksSamplesLittleEndian) {
    std::uint8_t bytes[4] = {};
    // 20-bit samples take three bytes shifted left by 4. For example, -1 becomes 0xFFFFF0, written
    // as F0 FF FF, and 0x12345 becomes 0x123450, written as 50 34 12.
    pack_sample(bytes, -1, 20);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + 3), (std::vector<std::uint8_t>{0xF0, 0xFF, 0xFF}));
    pack_sample(bytes, 0x12345, 20);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + 3), (std::vector<std::uint8_t>{0x50, 0x34, 0x12}));
    pack_sample(bytes, -2, 16);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + 2), (std::vector<std::uint8_t>{0xFE, 0xFF}));
    pack_sample(bytes, -8388608, 24);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + 3), (std::vector<std::uint8_t>{0x00, 0x00, 0x80}));
    pack_sample(bytes, 0x01020304, 32);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + 4), (std::vector<std::uint8_t>{0x04, 0x03, 0x02, 0x01}));
    EXPECT_EQ(bit_depth_code(16), 1u);
    EXPECT_EQ(bit_depth_code(20), 2u);
    EXPECT_EQ(bit_depth_code(24), 3u);
    EXPECT_EQ(bit_depth_code(32), 4u);
    // 18 bits has no depth code and maps to 0.
    EXPECT_EQ(bit_depth_code(18), 0u);
}

// Full-scale noise is written raw (escape elements), which shows where each
// input channel went: WAVE order L R C LFE Ls Rs is coded C L R Ls Rs LFE,
// and eight channels follow the 8-channel table.
TEST(AlacSession, ReordersChannelsIntoAlacOrder) {
    for (unsigned channels = 1; channels <= 8; ++channels) {
        // 500 frames fit in a single packet, which is partial.
        const auto pcm = noise_input(channels, 16, 500);
        const auto packets = encode_in_blocks(pcm, 16, {500});
        ASSERT_EQ(packets.size(), 1u);
        const auto parsed = testing::read_escape_packet(packets[0].bytes, channels, 16, 500);
        ASSERT_TRUE(parsed.ok) << channels;
        for (unsigned j = 0; j < channels; ++j) {
            // Row channels-1 of kAlacChannelReorder gives, for each ALAC position j, the index of
            // the input channel coded there.
            EXPECT_EQ(parsed.samples[j], pcm[kAlacChannelReorder[channels - 1][j]]) << channels << " ch, position " << j;
        }
    }
    // For 5.1, position 0 takes input 2 (C), positions 1 and 2 take L and R, positions 3 and 4
    // take Ls and Rs, and position 5 takes LFE (input 3).
    const std::array<std::uint8_t, 6> five_one{2, 0, 1, 4, 5, 3};
    for (unsigned j = 0; j < 6; ++j) EXPECT_EQ(kAlacChannelReorder[5][j], five_one[j]);
}

TEST(AlacSession, MagicCookie) {
    {
        Recorder recorder;
        // Before initialize, the cookie is empty.
        EXPECT_TRUE(recorder.session.magic_cookie().empty());  // before any PCM
        ASSERT_TRUE(recorder.start({44100, 16, 2, 0}));
        const auto pcm = tone_input(2, 16, 5000);
        const std::int32_t* pointers[] = {pcm[0].data(), pcm[1].data()};
        ASSERT_TRUE(recorder.session.push_pcm(pointers, 5000, recorder.error));
        ASSERT_TRUE(recorder.session.finish(recorder.error));
        std::uint32_t largest = 0;
        for (const auto& p : recorder.packets) largest = std::max<std::uint32_t>(largest, static_cast<std::uint32_t>(p.bytes.size()));
        // The 24-byte configuration is big-endian. Its maximum frame size equals the largest
        // packet actually emitted, so it is computed from the recorded packets.
        const std::vector<std::uint8_t> expected{
            0x00, 0x00, 0x10, 0x00,  // frame length 4096
            0, 16, 40, 10, 14, 2,    // version, depth, pb, mb, kb, channels
            0x00, 0xFF,              // max run
            static_cast<std::uint8_t>(largest >> 24), static_cast<std::uint8_t>(largest >> 16),
            static_cast<std::uint8_t>(largest >> 8), static_cast<std::uint8_t>(largest),
            0, 0, 0, 0,              // average bit rate
            0x00, 0x00, 0xAC, 0x44,  // 44100
        };
        EXPECT_EQ(recorder.session.magic_cookie(), expected);
    }
    {
        Recorder recorder;
        ASSERT_TRUE(recorder.start({48000, 24, 6, 0}));
        const auto pcm = tone_input(6, 24, 100);
        std::vector<const std::int32_t*> pointers;
        for (const auto& c : pcm) pointers.push_back(c.data());
        ASSERT_TRUE(recorder.session.push_pcm(pointers.data(), 100, recorder.error));
        ASSERT_TRUE(recorder.session.finish(recorder.error));
        const auto cookie = recorder.session.magic_cookie();
        // With more than two channels, the 24-byte configuration is followed by a 24-byte 'chan'
        // atom.
        ASSERT_EQ(cookie.size(), 48u);
        EXPECT_EQ(cookie[5], 24);
        EXPECT_EQ(cookie[9], 6);
        // Bytes 12..15 hold the maximum packet size. Only 100 frames were pushed, so it equals the
        // one packet's size.
        const std::uint32_t max_bytes = (cookie[12] << 24) | (cookie[13] << 16) | (cookie[14] << 8) | cookie[15];
        EXPECT_EQ(max_bytes, recorder.packets.at(0).bytes.size());
        // 48000 is 0xBB80.
        EXPECT_EQ(std::vector<std::uint8_t>(cookie.begin() + 20, cookie.begin() + 24),
                  (std::vector<std::uint8_t>{0x00, 0x00, 0xBB, 0x80}));
        const std::vector<std::uint8_t> layout{0, 0, 0, 0x18, 'c', 'h', 'a', 'n', 0, 0, 0, 0,
                                               0x00, 0x7C, 0x00, 0x06, 0, 0, 0, 0, 0, 0, 0, 0};
        // The atom is 24 bytes: its size, the 'chan' type, four zero bytes, the layout tag, then
        // eight zero bytes.
        EXPECT_EQ(std::vector<std::uint8_t>(cookie.begin() + 24, cookie.end()), layout);
    }
    // The layout tag of every channel count from 3 on; 1 and 2 have no layout part.
    const std::uint32_t tags[] = {0x00710003, 0x00740004, 0x00780005, 0x007C0006, 0x008E0007, 0x007F0008};
    for (unsigned channels = 1; channels <= 8; ++channels) {
        Recorder recorder;
        ASSERT_TRUE(recorder.start({44100, 16, channels, 0}));
        const auto cookie = recorder.session.magic_cookie();
        // The cookie already has its full size right after initialize, before any PCM is pushed.
        ASSERT_EQ(cookie.size(), channels <= 2 ? 24u : 48u);
        if (channels >= 3) {
            // The layout tag sits at offset 36, which is the 24-byte configuration plus the atom's
            // size, type and four zero bytes. The low 16 bits of each tag equal the channel count.
            const std::uint32_t tag = (cookie[36] << 24) | (cookie[37] << 16) | (cookie[38] << 8) | cookie[39];
            EXPECT_EQ(tag, tags[channels - 3]);
        }
    }
}

TEST(AlacSession, Failures) {
    // The error string starts non-empty to show that a failure overwrites it.
    std::string error = "stale";
    AlacSession no_sink;
    EXPECT_FALSE(no_sink.initialize({44100, 16, 2, 0}, false, error, nullptr));
    EXPECT_EQ(error, "internal error: ALAC packet sink is null");

    const auto accept = [](const AlacPacket&, std::string&) { return true; };
    // The rejected formats are a zero sample rate, 0 or 9 channels, and 18-bit or 8-bit depth.
    for (const AudioFormat& bad : {AudioFormat{0, 16, 2, 0}, AudioFormat{44100, 16, 0, 0}, AudioFormat{44100, 16, 9, 0},
                                   AudioFormat{44100, 18, 2, 0}, AudioFormat{44100, 8, 2, 0}}) {
        AlacSession session;
        EXPECT_FALSE(session.initialize(bad, false, error, accept));
        EXPECT_EQ(error, "unsupported ALAC input format");
        EXPECT_TRUE(session.magic_cookie().empty());
        // A session that never initialised returns true from finish and emits nothing.
        EXPECT_TRUE(session.finish(error));  // never ready: nothing to do
    }

    const std::int32_t sample = 0;
    const std::int32_t* pointers[] = {&sample, &sample};
    AlacSession idle;
    // push_pcm fails before initialize.
    EXPECT_FALSE(idle.push_pcm(pointers, 1, error));
    EXPECT_EQ(error, "ALAC encoder is not accepting PCM");

    AlacSession finished;
    ASSERT_TRUE(finished.initialize({44100, 16, 2, 0}, false, error, accept));
    // Pushing zero frames succeeds and emits nothing.
    EXPECT_TRUE(finished.push_pcm(pointers, 0, error));
    ASSERT_TRUE(finished.finish(error));
    EXPECT_FALSE(finished.push_pcm(pointers, 1, error));
    EXPECT_EQ(error, "ALAC encoder is not accepting PCM");

    // A sink that refuses without a message, and one with its own message.
    AlacSession silent_refusal;
    ASSERT_TRUE(silent_refusal.initialize({44100, 16, 2, 0}, false, error,
                                          [](const AlacPacket&, std::string&) { return false; }));
    // One frame does not fill a packet, so the push succeeds. The refusal only shows at finish,
    // when the 1-frame packet reaches the sink. The sink sets no message, so the session supplies
    // its own.
    ASSERT_TRUE(silent_refusal.push_pcm(pointers, 1, error));
    EXPECT_FALSE(silent_refusal.finish(error));
    EXPECT_EQ(error, "ALAC packet sink rejected encoded data");

    AlacSession loud_refusal;
    ASSERT_TRUE(loud_refusal.initialize({44100, 16, 2, 0}, false, error, [](const AlacPacket&, std::string& e) {
        e = "failed while writing M4A media data";
        return false;
    }));
    std::vector<std::int32_t> block(4096, 0);
    const std::int32_t* full[] = {block.data(), block.data()};
    // 4096 frames fill a packet, so push_pcm calls the sink itself and fails, and the sink's own
    // message comes back unchanged.
    EXPECT_FALSE(loud_refusal.push_pcm(full, 4096, error));
    EXPECT_EQ(error, "failed while writing M4A media data");
}

}  // namespace
}  // namespace tq
