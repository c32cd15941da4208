/*
 * Builds a ten-second 44.1 kHz stereo 16-bit WAVE file: a 997 Hz tone whose least significant bits
 * carry a packet bit stream. For each frame, packet_bit picks the bit from the frame's place in a
 * 1000-frame cycle and the control byte that control_at gives for that time. Each channel's bit
 * passes through its own HdcdScrambler before carrier_sample writes it into the sample's LSB.
 * Frames are built a driver block at a time in one interleaved buffer and handed to the WavWriter,
 * which writes into a staged file that is committed after the writer finalizes.
 */
#include "hdcd/tools/make_lle_test.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hdcd/core/hdcd_scrambler.h"
#include "hdcd/drivers/driver_block.h"
#include "hdcd/wav/wav_writer.h"
#include "numeric/det_math.h"
#include "platform/staged_output.h"

namespace tq::hdcd {

namespace {

constexpr std::uint32_t kRate = 44100;
constexpr std::uint64_t kFrames = 441000;  // 10 s
constexpr std::uint64_t kFirstPacket = 256;
constexpr std::uint64_t kPacketInterval = 1000;
constexpr std::uint32_t kSyncB = 0x7E0FA006u;
// Divided by kRate in the loop this is about 0.14205 radians per frame, so frame 44100 lands on
// exactly 997 whole turns.
constexpr double kPhaseStep = 6264.335751258048;  // 2 pi x 997 Hz

// Control byte in force at frame n: 0 dB, -4 dB from 1 s, -2 dB from 4 s, 0 dB from 6 s.
std::uint8_t control_at(std::uint64_t n) {
    if (n < kRate) return 0;
    if (n < 4 * kRate) return 8;
    if (n < 6 * kRate) return 4;
    return 0;
}

// The packet bit the receiver should see at frame n.
int packet_bit(std::uint64_t n) {
    if (n < kFirstPacket) {
        return 0;
    }
    // Packets start at frames 256, 1256, … 440256, so there are 441 per channel. In each cycle, k
    // 0–31 carry kSyncB, 32–39 the control byte and 40–47 its complement, most significant bit
    // first; control 8 gives a 1 only at k = 36. The control changes at frames 44100, 176400 and
    // 264600 fall at k = 844, 144 and 344, outside the 48 packet bits, so no packet mixes two
    // controls.
    const std::uint64_t k = (n - kFirstPacket) % kPacketInterval;
    const std::uint8_t control = control_at(n);
    if (k < 32) return static_cast<int>((kSyncB >> (31 - k)) & 1u);
    if (k < 40) return (control >> (39 - k)) & 1;
    if (k < 48) return (static_cast<std::uint8_t>(~control) >> (47 - k)) & 1;
    return 0;
}

// Truncates toward zero, then forces bit 0 to lsb: 1234.9 gives 1234 for lsb 0 and 1235 for lsb 1;
// -3.7 truncates to -3, and clearing bit 0 makes it -4 before lsb is added back.
std::int16_t carrier_sample(double value, int lsb) {
    std::int32_t v = static_cast<std::int32_t>(value);  // toward zero
    v = (v & ~1) | lsb;
    if (v < -32768) v = -32768;
    if (v > 32767) v = 32767;
    return static_cast<std::int16_t>(v);
}

}  // namespace

int make_lle_test_file(const char* path) {
    // Written beside the path and moved over it once complete; a failure
    // leaves nothing behind.
    platform::StagedOutput staged(path, platform::hidden_temporary_name("tq-hdcd"));
    WavWriter writer;
    char err[256] = "";
    if (!staged.open()) std::snprintf(err, sizeof err, "Unable to create output file: %s.", std::strerror(errno));
    // err doubles as the failure flag: a message left by a failed open skips creating the writer.
    if (err[0] != '\0' || !wav_writer_create16(&writer, staged.descriptor(), kRate, 2, kFrames, err, sizeof err)) {
        std::fprintf(stderr, "Error: %s\n", err);
        return 1;
    }
    auto* block = static_cast<std::int16_t*>(std::malloc(sizeof(std::int16_t) * 2 * kDriverBlockFrames));
    if (block == nullptr) {
        std::fprintf(stderr, "Error: out of memory.\n");
        wav_writer_finalize(&writer);
        return 1;
    }

    // Each channel keeps its own scrambler state, started from zero, though both receive the same
    // packet bit.
    HdcdScrambler left{};
    HdcdScrambler right{};
    std::uint64_t n = 0;
    while (n < kFrames) {
        const std::uint64_t left_over = kFrames - n;
        // The last block is shorter when kFrames is not a multiple of kDriverBlockFrames.
        const int count = left_over < kDriverBlockFrames ? static_cast<int>(left_over) : kDriverBlockFrames;
        for (int i = 0; i < count; ++i, ++n) {
            const int p = packet_bit(n);
            const double phase = static_cast<double>(n) * kPhaseStep / kRate;
            block[2 * i] = carrier_sample(12000.0 * dm::sin(phase), hdcd_scramble_bit(&left, p));
            block[2 * i + 1] = carrier_sample(10500.0 * dm::sin(phase + 0.31), hdcd_scramble_bit(&right, p));
        }
        if (wav_writer_write16(&writer, block, count) != count) {
            std::fprintf(stderr, "Error writing synthetic test WAV.\n");
            std::free(block);
            wav_writer_finalize(&writer);
            return 1;
        }
    }
    std::free(block);
    std::string reason;
    // The || means the staged file is committed only after finalizing succeeded.
    if (!wav_writer_finalize(&writer) || !staged.commit(&reason)) {
        std::fprintf(stderr, "Error finalizing synthetic test WAV.\n");
        return 1;
    }

    std::printf("Synthetic HDCD LLE test created: %s\n", path);
    std::puts("Duration: 10.0 s");
    std::puts("Packet type: B");
    std::puts("Peak Extend: Off");
    std::puts("Target sequence: 0.0 dB -> -4.0 dB -> -2.0 dB -> 0.0 dB");
    std::puts("Packet interval: 1000 samples");
    std::puts("");
    std::puts("Next: scan this file with TQ-HDCD and FFmpeg, then compare their decoded PCM.");
    return 0;
}

}  // namespace tq::hdcd
