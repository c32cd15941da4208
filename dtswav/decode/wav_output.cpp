/*
 * Writes decoded audio as a 24-bit PCM WAVE file through a descriptor stream. open writes a
 * 44-byte header whose sizes are zero. write_frame converts each frame to 24-bit values, packs
 * them as 3 little-endian bytes and adds them to data_bytes_. finalize seeks back and patches the
 * RIFF and data sizes from that running total, which needs a seekable output. The destructor calls
 * finalize, so an open file is still patched and closed.
 */
#include "dtswav/decode/wav_output.h"

#include <cstring>
#include <stdexcept>

extern "C" {
#include <libavutil/frame.h>
}

#include "dtswav/decode/pcm24_conversion.h"
#include "dtswav/output/write_failure.h"

namespace tq::dtswav {

namespace {

// Stores little-endian and keeps only the low 16 bits of v.
void put_u16(std::uint8_t* at, std::uint32_t v) {
    at[0] = static_cast<std::uint8_t>(v);
    at[1] = static_cast<std::uint8_t>(v >> 8);
}

void put_u32(std::uint8_t* at, std::uint32_t v) {
    put_u16(at, v & 0xFFFFu);
    put_u16(at + 2, v >> 16);
}

}  // namespace

std::array<std::uint8_t, kWavHeaderBytes> wav_header_bytes(std::uint32_t sample_rate, std::uint32_t channels,
                                                           std::uint64_t data_bytes) {
    std::array<std::uint8_t, kWavHeaderBytes> h{};
    std::memcpy(&h[0], "RIFF", 4);
    // The RIFF size counts everything after its own 8 bytes, which is the 36 header bytes that
    // follow plus the data. For example, 1000 data bytes give 1036.
    put_u32(&h[4], static_cast<std::uint32_t>(data_bytes + 36));
    std::memcpy(&h[8], "WAVEfmt ", 8);
    put_u32(&h[16], 16);
    put_u16(&h[20], 1);  // PCM, for any channel count: no extensible header, no mask
    put_u16(&h[22], channels);
    put_u32(&h[24], sample_rate);
    // Byte rate is rate times channels times 3 bytes: 48000 Hz with 6 channels gives 864000.
    put_u32(&h[28], sample_rate * channels * 3);
    put_u16(&h[32], channels * 3);
    put_u16(&h[34], 24);
    std::memcpy(&h[36], "data", 4);
    put_u32(&h[40], static_cast<std::uint32_t>(data_bytes));
    return h;
}

WavOutput::~WavOutput() {
    try {
        finalize();
    } catch (...) {
        // The destructor runs while another failure unwinds; that one is reported.
    }
}

void WavOutput::open(int fd, std::uint32_t sample_rate, std::uint32_t channels) {
    sample_rate_ = sample_rate;
    channels_ = channels;
    // Reset so a reused object counts its data from zero.
    data_bytes_ = 0;
    stream_.open(fd);
    if (!stream_.is_open()) throw_with_reason("unable to create WAV output", stream_.error_number());
    const auto header = wav_header_bytes(sample_rate, channels, 0);
    stream_.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
    if (!stream_) throw_with_reason("error writing WAV output", stream_.error_number());
}

void WavOutput::write_frame(const AVFrame& frame) {
    samples_.clear();
    // samples_ and bytes_ are cleared but keep their capacity, so later frames of the same size do
    // not reallocate.
    append_frame_pcm24(frame, static_cast<int>(channels_), samples_);
    bytes_.resize(samples_.size() * 3);
    char* out = bytes_.data();
    for (const std::int32_t v : samples_) {
        // Converting to unsigned makes the shifts take the two's-complement bytes, so -1 is
        // written as FF FF FF.
        const auto u = static_cast<std::uint32_t>(v);
        *out++ = static_cast<char>(u);
        *out++ = static_cast<char>(u >> 8);
        *out++ = static_cast<char>(u >> 16);
    }
    stream_.write(bytes_.data(), static_cast<std::streamsize>(bytes_.size()));
    if (!stream_) throw_with_reason("error writing WAV output", stream_.error_number());
    // The count grows only after a write that succeeded.
    data_bytes_ += bytes_.size();
}

void WavOutput::finalize() {
    // An earlier finalize closed the stream, so a second call, including the one from the
    // destructor, does nothing.
    if (!stream_.is_open()) return;
    // Past this limit the 32-bit RIFF size would wrap, so the stream is closed with the header
    // still holding zeros.
    if (data_bytes_ > kWavMaxDataBytes) {
        stream_.close();
        throw std::runtime_error("decoded WAV exceeds RIFF 4 GiB limit; FLAC is recommended");
    }
    const auto header = wav_header_bytes(sample_rate_, channels_, data_bytes_);
    // Only the two size fields at offsets 4 and 40 are rewritten, copied from a header rebuilt
    // with the final count.
    stream_.seekp(4);
    stream_.write(reinterpret_cast<const char*>(&header[4]), 4);
    stream_.seekp(40);
    stream_.write(reinterpret_cast<const char*>(&header[40]), 4);
    // The state is captured before close, because close can set failbit on its own; a failure at
    // either point throws.
    const bool written = static_cast<bool>(stream_);
    stream_.close();  // flushes; a failed flush or close sets failbit
    if (!written || !stream_) throw_with_reason("error writing WAV output", stream_.error_number());
}

}  // namespace tq::dtswav
