/*
 * Turns planar 32-bit PCM into Apple Lossless packets. push_pcm copies samples into the
 * per-channel pending_ buffers, and each full 4096-frame block goes through encode_packet.
 * encode_packet reorders and interleaves the block into packed_, has ALACEncoder::encode write the
 * packet into output_, then hands it to the sink. finish encodes the shorter remainder the same
 * way. magic_cookie builds the big-endian cookie from the encoder's state. initialize must succeed
 * before any of these do work.
 */
#include "alac/core/alac_session.h"

#include <algorithm>
#include <new>

#include "alac/core/alac_encoder.h"
#include "alac/core/channel_layout.h"
#include "alac/core/format_description.h"
#include "alac/profile.h"

namespace tq {

namespace {

// At 4096 frames a packet, 20480 is 4096 x 5, the encoder's per-channel worst case (frame size x
// channels x 5 + 1). The slack bytes cover the extra 1.
constexpr std::uint32_t kOutputBytesPerChannel = 20480;
constexpr std::uint32_t kOutputSlackBytes = 64;

// Rounds up to whole bytes, so 20 bits take 3 bytes and 16 bits take 2.
inline std::uint32_t sample_bytes_of(std::uint32_t bits) { return (bits + 7) / 8; }

// One frame per packet, so encode derives its frame count as bytes / bytes_per_packet. For
// example, stereo 24-bit gives 2 x 3 = 6 bytes a frame.
FormatDescription input_description(const AudioFormat& format) {
    const std::uint32_t frame_bytes = format.channels * sample_bytes_of(format.bits_per_sample);
    FormatDescription d;
    d.sample_rate = static_cast<double>(format.sample_rate);
    d.format_id = kFormatLinearPcm;
    d.format_flags = kLinearPcmSignedPackedFlags;
    d.bytes_per_packet = frame_bytes;
    d.frames_per_packet = 1;
    d.bytes_per_frame = frame_bytes;
    d.channels_per_frame = format.channels;
    d.bits_per_channel = format.bits_per_sample;
    return d;
}

// The bit-depth code goes in format_flags; for 24 bits it is 3. Unsupported depths give 0, which
// initialize has already rejected.
FormatDescription output_description(const AudioFormat& format) {
    FormatDescription d;
    d.sample_rate = static_cast<double>(format.sample_rate);
    d.format_id = kFormatAppleLossless;
    d.format_flags = bit_depth_code(format.bits_per_sample);
    d.bytes_per_packet = 0;
    d.frames_per_packet = kAlacFramesPerPacket;
    d.bytes_per_frame = 0;
    d.channels_per_frame = format.channels;
    d.bits_per_channel = format.bits_per_sample;
    return d;
}

// Cookie fields are big-endian; for example 4096 becomes 00 00 10 00.
void append_be32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 24));
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

}  // namespace

std::uint32_t bit_depth_code(std::uint32_t bits_per_sample) {
    switch (bits_per_sample) {
        case 16: return 1;
        case 20: return 2;
        case 24: return 3;
        case 32: return 4;
        default: return 0;
    }
}

// Casting to unsigned keeps the two's-complement bits, so the low bytes carry the sign. For
// example, 16-bit -2 is written as FE FF.
void pack_sample(std::uint8_t* destination, std::int32_t sample, std::uint32_t bits_per_sample) {
    std::uint32_t value = static_cast<std::uint32_t>(sample);
    if (bits_per_sample == 20) value <<= 4;
    const std::uint32_t bytes = sample_bytes_of(bits_per_sample);
    for (std::uint32_t i = 0; i < bytes; ++i) destination[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The element header is 55 bits, rounded up to 7 bytes. For stereo 16-bit and 4096 frames: 131072
// sample bits give 16384 bytes, plus one packet of 2 x 7 + 2 = 16 bytes, for 16400 in total.
std::uint64_t largest_packet_bytes_total(const AudioFormat& format, std::uint64_t frames) {
    // Per element: tag 3, instance 4, unused 12, partial flag 1, shift 2,
    // escape flag 1, frame count 32 bits; the end tag and byte alignment add
    // under 2 bytes a packet.
    constexpr std::uint64_t kElementHeaderBytes = (3 + 4 + 12 + 1 + 2 + 1 + 32 + 7) / 8;
    constexpr std::uint64_t kPacketEndBytes = 2;
    // Ceiling division, so 4097 frames count as 2 packets.
    const std::uint64_t packets = (frames + kAlacFramesPerPacket - 1) / kAlacFramesPerPacket;
    const std::uint64_t sample_bits = frames * format.channels * format.bits_per_sample;
    return (sample_bits + 7) / 8 + packets * (format.channels * kElementHeaderBytes + kPacketEndBytes);
}

AlacSession::AlacSession() : encoder_(std::make_unique<ALACEncoder>()) {}

AlacSession::~AlacSession() = default;

// Every check runs before any member changes. If allocation or encoder setup fails, format_ and
// sink_ are already replaced but ready_ stays false.
bool AlacSession::initialize(const AudioFormat& format, bool fast, std::string& error, AlacPacketSink sink) {
    error.clear();
    if (!sink) {
        error = "internal error: ALAC packet sink is null";
        return false;
    }
    if (format.sample_rate == 0 || format.channels < 1 || format.channels > 8 ||
        bit_depth_code(format.bits_per_sample) == 0) {
        error = "unsupported ALAC input format";
        return false;
    }
    format_ = format;
    sink_ = std::move(sink);
    try {
        // Reserving a full packet's bytes means the resize in encode_packet does not reallocate
        // for any packet size up to 4096 frames.
        pending_.assign(format.channels, std::vector<std::int32_t>(kAlacFramesPerPacket, 0));
        output_.assign(static_cast<std::size_t>(format.channels) * kOutputBytesPerChannel + kOutputSlackBytes, 0);
        packed_.reserve(static_cast<std::size_t>(format.channels) * sample_bytes_of(format.bits_per_sample) *
                        kAlacFramesPerPacket);
    } catch (const std::bad_alloc&) {
        error = "could not initialize Apple ALAC encoder";
        return false;
    }
    pending_frames_ = 0;
    // The frame size must reach the encoder before its initialize, because that call sizes the
    // work buffers from it.
    encoder_->set_frame_size(kAlacFramesPerPacket);
    encoder_->set_fast_mode(fast);
    if (encoder_->initialize(output_description(format_)) != ALACEncoder::kStatusOk) {
        error = "could not initialize Apple ALAC encoder";
        return false;
    }
    ready_ = true;
    return true;
}

// Each pass copies only up to the next packet boundary. For example, with 4000 frames pending and
// 200 pushed, 96 frames complete a packet that is encoded at once, and the other 104 start the
// next one.
bool AlacSession::push_pcm(const std::int32_t* const* channels, std::uint32_t frames, std::string& error) {
    if (!ready_ || finished_) {
        error = "ALAC encoder is not accepting PCM";
        return false;
    }
    std::uint32_t offset = 0;
    while (offset < frames) {
        const std::uint32_t n = std::min(kAlacFramesPerPacket - pending_frames_, frames - offset);
        for (std::uint32_t c = 0; c < format_.channels; ++c) {
            std::copy_n(channels[c] + offset, n, pending_[c].begin() + pending_frames_);
        }
        pending_frames_ += n;
        offset += n;
        if (pending_frames_ == kAlacFramesPerPacket) {
            if (!encode_packet(kAlacFramesPerPacket, error)) return false;
            pending_frames_ = 0;
        }
    }
    return true;
}

// A zero frame count writes nothing and never calls the sink.
bool AlacSession::encode_packet(std::uint32_t frames, std::string& error) {
    if (frames == 0) return true;
    const std::uint32_t channels = format_.channels;
    const std::uint32_t bits = format_.bits_per_sample;
    const std::uint32_t sample_bytes = sample_bytes_of(bits);
    const std::size_t frame_bytes = static_cast<std::size_t>(channels) * sample_bytes;
    {
        ProfileScope timing(ProfileStage::interleave_pack);
        packed_.resize(frame_bytes * frames);
        // Output slot j takes input channel order[j]. Each channel's samples are written down one
        // column of the interleaved block, stepping frame_bytes at a time.
        const auto& order = kAlacChannelReorder[channels - 1];
        for (std::uint32_t j = 0; j < channels; ++j) {
            const std::int32_t* source = pending_[order[j]].data();
            std::uint8_t* destination = packed_.data() + static_cast<std::size_t>(j) * sample_bytes;
            for (std::uint32_t i = 0; i < frames; ++i, destination += frame_bytes) {
                pack_sample(destination, source[i], bits);
            }
        }
    }

    const FormatDescription input = input_description(format_);
    const FormatDescription output = output_description(format_);
    // On entry this holds the input byte count, from which encode derives frames = bytes / frame
    // bytes. On success encode replaces it with the packet length.
    std::uint32_t packet_bytes = static_cast<std::uint32_t>(packed_.size());
    std::int32_t status;
    {
        ProfileScope timing(ProfileStage::encode_total);
        status = encoder_->encode(input, output, packed_.data(), output_.data(), packet_bytes);
    }
    // A packet of zero bytes counts as failure, as does any non-zero status.
    if (status != ALACEncoder::kStatusOk || packet_bytes < 1) {
        error = "Apple ALAC encoder failed while encoding a PCM frame";
        return false;
    }

    // The packet points into output_, which the next encode overwrites, so the sink must copy
    // whatever it keeps.
    const AlacPacket packet{output_.data(), packet_bytes, frames};
    bool stored;
    {
        ProfileScope timing(ProfileStage::packet_sink);
        stored = sink_(packet, error);
    }
    if (!stored) {
        // The sink's own message takes precedence over the generic one.
        if (error.empty()) error = "ALAC packet sink rejected encoded data";
        return false;
    }
    return true;
}

// If encoding the last packet fails, finished_ stays false and pending_frames_ is left as it was.
bool AlacSession::finish(std::string& error) {
    if (!ready_ || finished_) return true;
    if (pending_frames_ > 0) {
        if (!encode_packet(pending_frames_, error)) return false;
        pending_frames_ = 0;
    }
    if (encoder_->finish() != ALACEncoder::kStatusOk) {
        error = "Apple ALAC encoder failed to finish";
        return false;
    }
    finished_ = true;
    return true;
}

// The first part is 24 bytes: frame size 4, version 1, bit depth 1, pb/mb/kb 3, channels 1, max
// run 2, then max frame bytes, average bit rate and sample rate at 4 each.
std::vector<std::uint8_t> AlacSession::magic_cookie() const {
    std::vector<std::uint8_t> cookie;
    if (!ready_) return cookie;
    const std::uint32_t channels = format_.channels;
    append_be32(cookie, encoder_->frame_size());
    cookie.push_back(0);  // compatible version
    cookie.push_back(static_cast<std::uint8_t>(encoder_->bit_depth()));
    cookie.push_back(ALACEncoder::kRiceHistoryMult);
    cookie.push_back(ALACEncoder::kRiceInitialHistory);
    cookie.push_back(ALACEncoder::kRiceParameterLimit);
    cookie.push_back(static_cast<std::uint8_t>(channels));
    // The max run is written as two bytes, high byte first, so 255 becomes 00 FF.
    cookie.push_back(static_cast<std::uint8_t>(ALACEncoder::kMaxRun >> 8));
    cookie.push_back(static_cast<std::uint8_t>(ALACEncoder::kMaxRun & 0xFF));
    append_be32(cookie, encoder_->max_frame_bytes());
    append_be32(cookie, encoder_->average_bit_rate());
    append_be32(cookie, encoder_->output_sample_rate());
    // The layout part is 24 bytes and its size field counts itself: size 4, 'chan' 4, then four
    // 4-byte fields. The cookie therefore grows to 48 bytes.
    if (channels >= 3) {
        constexpr std::uint32_t kLayoutPartBytes = 24;
        append_be32(cookie, kLayoutPartBytes);
        cookie.insert(cookie.end(), {'c', 'h', 'a', 'n'});
        append_be32(cookie, 0);  // version and flags
        append_be32(cookie, kAlacChannelLayoutTags[channels - 1]);
        append_be32(cookie, 0);  // channel bitmap
        append_be32(cookie, 0);  // number of channel descriptions
    }
    return cookie;
}

}  // namespace tq
