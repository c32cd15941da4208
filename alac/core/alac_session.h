// The ALAC packetiser: planar 32-bit PCM in blocks of any size in, Apple
// Lossless packets of exactly 4096 frames (the last one shorter) out, handed
// to a sink; and the magic cookie the M4A sample entry carries.
//
// Lifecycle: constructed (not ready) -> initialize (ready) -> push_pcm ... ->
// finish (finished) -> magic_cookie. Pushing after finish fails; finishing
// twice, or finishing a session that never became ready, is harmless and does
// nothing. Every failure returns false with its message in `error`.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "alac/audio_format.h"

namespace tq {

class ALACEncoder;

inline constexpr std::uint32_t kAlacFramesPerPacket = 4096;

// Receives each encoded packet. The packet's bytes belong to the packetiser
// and are valid only during the call. Returns false when the packet was not
// stored; it may leave its own message in `error` (else the packetiser says
// "ALAC packet sink rejected encoded data").
using AlacPacketSink = std::function<bool(const AlacPacket& packet, std::string& error)>;

// 16 -> 1, 20 -> 2, 24 -> 3, 32 -> 4; anything else 0.
std::uint32_t bit_depth_code(std::uint32_t bits_per_sample);

// Most bytes the packets of `frames` frames of this format can take: every
// packet at worst is an escape packet (the samples at full width after one
// element header per channel, frame count included) since a compressed
// packet is kept only when it is smaller.
std::uint64_t largest_packet_bytes_total(const AudioFormat& format, std::uint64_t frames);

// Writes (bits + 7) / 8 bytes of `sample` little-endian at `destination`. A
// 20-bit sample is first shifted left by 4, so it fills the upper 20 bits of
// its 3 bytes (-1 becomes F0 FF FF).
void pack_sample(std::uint8_t* destination, std::int32_t sample, std::uint32_t bits_per_sample);

class AlacSession {
public:
    AlacSession();
    ~AlacSession();
    AlacSession(const AlacSession&) = delete;
    AlacSession& operator=(const AlacSession&) = delete;

    // Checks the format (rate > 0, 1..8 channels, 16/20/24/32 bits), takes
    // over the sink and sets the encoder up. Messages: "internal error: ALAC
    // packet sink is null", "unsupported ALAC input format", "could not
    // initialize Apple ALAC encoder".
    bool initialize(const AudioFormat& format, bool fast, std::string& error, AlacPacketSink sink);

    // Appends `frames` frames: channels[c] points at `frames` samples of input
    // channel c (input channel order, right-aligned to the valid bits). Each
    // time 4096 frames are pending a packet is encoded and handed to the
    // sink. Message when not ready or finished: "ALAC encoder is not
    // accepting PCM"; else the encoder's or the sink's message.
    bool push_pcm(const std::int32_t* const* channels, std::uint32_t frames, std::string& error);

    // Encodes the pending frames as the last, shorter packet.
    bool finish(std::string& error);

    // The big-endian ALAC magic cookie: 24 bytes for 1 or 2 channels, 48 (with
    // the 'chan' layout part) for 3 to 8; empty when the session is not
    // ready. Ask for it after finish, so its max frame bytes covers every
    // packet.
    std::vector<std::uint8_t> magic_cookie() const;

    bool ready() const { return ready_; }
    bool finished() const { return finished_; }

private:
    bool encode_packet(std::uint32_t frames, std::string& error);

    AudioFormat format_{};
    std::unique_ptr<ALACEncoder> encoder_;
    AlacPacketSink sink_;
    bool ready_ = false;
    bool finished_ = false;
    std::uint32_t pending_frames_ = 0;
    std::vector<std::vector<std::int32_t>> pending_;  // one 4096-sample buffer per input channel
    std::vector<std::uint8_t> packed_;               // one packet's interleaved, packed PCM
    std::vector<std::uint8_t> output_;               // one encoded packet: channels x 20480 + 64 bytes
};

}  // namespace tq
