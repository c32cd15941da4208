/*
 * Reads RIFF or RF64 WAVE files and streams their integer PCM to a PcmConsumer. stream_wav_pcm
 * walks the chunks in file order: it keeps the 64-bit data size from ds64 and validates fmt
 * through parse_wav_fmt_chunk. At the first data chunk it hands over to stream_data, which reads
 * fixed-size blocks and unpacks interleaved little-endian samples into planar int32 right-aligned
 * to the valid bits. It passes each block to the consumer. The fmt chunk must come before data,
 * and chunks after the data chunk are never read.
 */
#include "alac/input/wav_reader.h"

#include <array>
#include <cstring>
#include <fstream>
#include <vector>

namespace tq {

namespace {

constexpr std::uint16_t kFormatPcm = 1;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;
// Bounds the allocation for a fmt body, which is read whole.
constexpr std::uint32_t kMaxFmtChunkBytes = 0x10000;
// Three 64-bit sizes plus a 32-bit table length make 28 bytes. Only the first 64 bytes of a longer
// ds64 are read, and the skip after the chunk passes the rest.
constexpr std::uint32_t kMinDs64Bytes = 28;
constexpr std::uint32_t kMaxDs64BytesRead = 64;
// ALAC's channel limit, which also sizes the fixed array of channel pointers handed to the
// consumer.
constexpr std::uint32_t kMaxChannels = 8;

std::uint16_t load_u16_le(const std::uint8_t* b) {
    return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}

std::uint64_t load_u64_le(const std::uint8_t* b) {
    return static_cast<std::uint64_t>(load_u32_le(b)) | (static_cast<std::uint64_t>(load_u32_le(b + 4)) << 32);
}

// Compares exactly four bytes, so `text` needs no terminator at that position.
bool id_is(const std::uint8_t* id, const char* text) { return std::memcmp(id, text, 4) == 0; }

// Converts `frames` interleaved frames into the per-channel buffers.
void unpack_frames(const std::uint8_t* in, std::uint32_t frames, const WavFmtChunk& fmt,
                   std::vector<std::vector<std::int32_t>>& planar) {
    const unsigned channels = fmt.channels;
    // Drops the padding bits below the valid ones; for example, a 24-bit container holding 20
    // valid bits gives a shift of 4.
    const unsigned shift = static_cast<unsigned>(fmt.container_bits - fmt.valid_bits);
    switch (fmt.container_bits) {
        case 16:
            for (std::uint32_t i = 0; i < frames; ++i) {
                for (unsigned c = 0; c < channels; ++c, in += 2) {
                    // Reading the bytes as int16 gives the sign, and the arithmetic right shift
                    // keeps it.
                    const auto v = static_cast<std::int16_t>(load_u16_le(in));
                    planar[c][i] = static_cast<std::int32_t>(v) >> shift;
                }
            }
            break;
        case 24:
            for (std::uint32_t i = 0; i < frames; ++i) {
                for (unsigned c = 0; c < channels; ++c, in += 3) {
                    // The three bytes go into the top of a 32-bit word so the shift sign-extends.
                    // For example, bytes 00 00 80 give 0x80000000, which shifted by 8 is -8388608,
                    // or by 12 for 20 valid bits is -524288.
                    const std::uint32_t u = static_cast<std::uint32_t>(in[0]) << 8 |
                                            static_cast<std::uint32_t>(in[1]) << 16 |
                                            static_cast<std::uint32_t>(in[2]) << 24;
                    planar[c][i] = static_cast<std::int32_t>(u) >> (8 + shift);
                }
            }
            break;
        // parse_wav_fmt_chunk admits only 16, 24 or 32-bit containers, so this case handles 32.
        default:  // 32
            for (std::uint32_t i = 0; i < frames; ++i) {
                for (unsigned c = 0; c < channels; ++c, in += 4) {
                    planar[c][i] = static_cast<std::int32_t>(load_u32_le(in)) >> shift;
                }
            }
            break;
    }
}

bool stream_data(std::istream& in, const WavFmtChunk& fmt, std::uint64_t data_size, AudioFormat& format,
                 PcmConsumer consumer, PcmConsumerContext* consumer_context, std::string& error) {
    const std::uint32_t block_align = fmt.block_align;
    // block_align equals channels times container bytes here, at least 2, so the modulo is
    // defined. For example, 12 bytes of 6-byte frames give 2 frames, while 13 bytes are refused.
    if (data_size % block_align != 0) {
        error = "WAV data size is not aligned to complete sample frames";
        return false;
    }
    format.sample_rate = fmt.sample_rate;
    format.bits_per_sample = fmt.valid_bits;
    format.channels = fmt.channels;
    format.total_frames = data_size / block_align;
    // A size written before the audio was (a stream's 0xFFFFFFFF) may claim
    // far more than the file holds: what is present bounds the output.
    const std::istream::pos_type data_start = in.tellg();
    // tellg gives -1 on a stream that cannot report its position, which skips the measurement and
    // leaves frames_present as it was.
    if (data_start >= 0 && in.seekg(0, std::ios::end)) {
        const std::istream::pos_type file_end = in.tellg();
        if (file_end >= data_start) {
            const auto present = static_cast<std::uint64_t>(file_end - data_start) / block_align;
            format.frames_present = present < format.total_frames ? present : format.total_frames;
        }
        // Returns to the first sample byte so reading starts at the data.
        in.seekg(data_start);
    }
    in.clear();  // a stream that cannot seek is read on as it is

    // Both buffers are allocated once and refilled for every block, so each block's samples
    // overwrite the previous block's in the same memory.
    std::vector<std::uint8_t> raw(static_cast<std::size_t>(block_align) * kWavBlockFrames);
    std::vector<std::vector<std::int32_t>> planar(fmt.channels, std::vector<std::int32_t>(kWavBlockFrames));
    std::array<const std::int32_t*, kMaxChannels> pointers{};
    // Pointers past the channel count stay null.
    for (unsigned c = 0; c < fmt.channels; ++c) pointers[c] = planar[c].data();

    std::uint64_t remaining = format.total_frames;
    while (remaining > 0) {
        // Full blocks until the last one, which takes whatever frames remain.
        const auto n = static_cast<std::uint32_t>(remaining < kWavBlockFrames ? remaining : kWavBlockFrames);
        // The loop reads total_frames, not frames_present, so a file shorter than its stated size
        // fails here.
        if (!read_exact(in, raw.data(), static_cast<std::size_t>(n) * block_align)) {
            error = "truncated WAV PCM data";
            return false;
        }
        unpack_frames(raw.data(), n, fmt, planar);
        if (!consumer(consumer_context, pointers.data(), n)) {
            error = "WAV decode was aborted by the PCM consumer";
            return false;
        }
        remaining -= n;
    }
    return true;
}

}  // namespace

// Assembles byte 0 as the lowest, so the value does not depend on host byte order.
std::uint32_t load_u32_le(const std::uint8_t* b) {
    return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
           static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

bool read_exact(std::istream& stream, void* buffer, std::size_t count) {
    stream.read(static_cast<char*>(buffer), static_cast<std::streamsize>(count));
    // A short read at end of file sets failbit, and gcount also confirms the byte count, so a
    // partial read counts as failure.
    return !stream.fail() && static_cast<std::size_t>(stream.gcount()) == count;
}

bool parse_wav_fmt_chunk(const std::uint8_t* body, std::size_t size, WavFmtChunk& chunk, std::string& error) {
    // 16 bytes is the common part: tag, channels, rate, byte rate, block align and bits.
    if (size < 16) {
        error = "WAV fmt chunk is too short";
        return false;
    }
    WavFmtChunk parsed;
    parsed.format_tag = load_u16_le(body);
    parsed.channels = load_u16_le(body + 2);
    parsed.sample_rate = load_u32_le(body + 4);
    // The byte rate at offset 8 is not read or checked.
    parsed.block_align = load_u16_le(body + 12);
    parsed.container_bits = load_u16_le(body + 14);
    // Plain PCM has no separate valid-bits field, so every container bit counts.
    parsed.valid_bits = parsed.container_bits;
    if (parsed.format_tag != kFormatPcm && parsed.format_tag != kFormatExtensible) {
        error = "WAV input is not integer PCM";
        return false;
    }
    if (parsed.format_tag == kFormatExtensible) {
        parsed.extensible = true;
        // 40 bytes is the 16-byte base plus the 2-byte extension size at offset 16 and its 22
        // bytes. That field must itself announce at least 22.
        if (size < 40 || load_u16_le(body + 16) < 22) {
            error = "WAVEFORMATEXTENSIBLE fmt chunk is incomplete";
            return false;
        }
        // Valid bits sit at offset 18; the channel mask at 20 is not read, and the GUID starts at
        // 24.
        parsed.valid_bits = load_u16_le(body + 18);
        // Only the first word of the sub-format GUID tells PCM (1) from float (3).
        if (load_u32_le(body + 24) != 1) {
            error = "WAVEFORMATEXTENSIBLE input is not integer PCM";
            return false;
        }
    }
    if (parsed.channels < 1 || parsed.channels > kMaxChannels) {
        error = "WAV channel count must be between 1 and 8";
        return false;
    }
    if (parsed.sample_rate == 0) {
        error = "WAV sample rate is invalid";
        return false;
    }
    if (parsed.container_bits != 16 && parsed.container_bits != 24 && parsed.container_bits != 32) {
        error = "TQ-ALAC accepts 16, 24 or 32-bit PCM containers";
        return false;
    }
    if (parsed.valid_bits != 16 && parsed.valid_bits != 20 && parsed.valid_bits != 24 && parsed.valid_bits != 32) {
        error = "TQ-ALAC accepts 16, 20, 24 or 32 valid PCM bits";
        return false;
    }
    if (parsed.container_bits < parsed.valid_bits) {
        error = "WAV valid bit depth exceeds its PCM container";
        return false;
    }
    // For example, 2 channels in 24-bit containers need a block_align of 6. The product is cast to
    // the field's 16-bit width before comparing.
    if (parsed.block_align != static_cast<std::uint16_t>(parsed.channels * parsed.container_bits / 8)) {
        error = "WAV block alignment is inconsistent with its PCM format";
        return false;
    }
    // The caller's chunk is written only when every check passes.
    chunk = parsed;
    return true;
}

bool stream_wav_pcm(const std::string& path, AudioFormat& format, PcmConsumer consumer,
                    PcmConsumerContext* consumer_context, std::string& error) {
    error.clear();
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) {
        error = "could not open WAV/RF64 input";
        return false;
    }
    std::uint8_t header[12];
    if (!read_exact(in, header, sizeof header) || (!id_is(header, "RIFF") && !id_is(header, "RF64")) ||
        !id_is(header + 8, "WAVE")) {
        error = "input is not a RIFF/RF64 WAVE file";
        return false;
    }
    const bool rf64 = id_is(header, "RF64");

    WavFmtChunk fmt;
    bool have_fmt = false;
    // Zero stands for "no ds64 seen"; the data chunk then keeps its 32-bit size.
    std::uint64_t ds64_data_size = 0;
    std::vector<std::uint8_t> body;
    for (;;) {
        std::uint8_t chunk_header[8];
        // Running out of chunk headers before a data chunk ends in the "no usable PCM data chunk"
        // error.
        if (!read_exact(in, chunk_header, sizeof chunk_header)) break;
        const std::uint32_t size = load_u32_le(chunk_header + 4);
        const std::streamoff body_start = in.tellg();
        if (id_is(chunk_header, "ds64")) {
            if (size < kMinDs64Bytes) {
                error = "RF64 ds64 chunk is invalid";
                return false;
            }
            const std::uint32_t take = size < kMaxDs64BytesRead ? size : kMaxDs64BytesRead;
            body.resize(take);
            if (!read_exact(in, body.data(), take)) {
                error = "truncated RF64 ds64 chunk";
                return false;
            }
            // The data size is the second 64-bit field of the ds64 body, after the RIFF size.
            ds64_data_size = load_u64_le(body.data() + 8);
        } else if (id_is(chunk_header, "fmt ")) {
            if (size > kMaxFmtChunkBytes) {
                error = "WAV fmt chunk is unreasonably large";
                return false;
            }
            body.resize(size);
            if (!read_exact(in, body.data(), size)) {
                error = "truncated WAV fmt chunk";
                return false;
            }
            // A later fmt chunk replaces an earlier one that passed.
            if (!parse_wav_fmt_chunk(body.data(), size, fmt, error)) return false;
            have_fmt = true;
        } else if (id_is(chunk_header, "data")) {
            if (!have_fmt) {
                error = "WAV data chunk appears before fmt chunk";
                return false;
            }
            std::uint64_t data_size = size;
            // The 32-bit size is replaced only for an RF64 file whose data size is the all-ones
            // marker and whose ds64 gave a nonzero size.
            if (rf64 && size == 0xFFFFFFFFu && ds64_data_size != 0) data_size = ds64_data_size;
            // An empty data chunk stops the walk and reports that no usable data was found.
            if (data_size == 0) break;
            return stream_data(in, fmt, data_size, format, consumer, consumer_context, error);
        }
        in.clear();
        // RIFF pads odd-sized bodies to an even length, so a body of 3 bytes is skipped as 4. The
        // seek also passes any ds64 bytes beyond the first 64.
        in.seekg(body_start + static_cast<std::streamoff>(size) + static_cast<std::streamoff>(size & 1u));
        // A failed seek ends the walk the same way as a missing chunk header.
        if (in.fail()) break;
    }
    error = "WAV/RF64 input has no usable PCM data chunk";
    return false;
}

}  // namespace tq
