/*
 * Builds complete WAVE or RF64 byte images from sample vectors for tests. make_wav and
 * make_wav_from_doubles turn samples into a data payload by quantizing, shifting or bit-copying
 * floats as the shape asks. They hand that payload to assemble, which builds the fmt chunk from
 * the same WavShape, splices in the caller's raw extra chunks and writes the outer header. The
 * small byte helpers are exported so tests can build their own chunks and then edit the result.
 */
#include "testing/wav_fixture.h"

#include <cmath>
#include <cstring>
#include <stdexcept>

namespace tq::testing {

// Takes a 32-bit value but writes only its low two bytes, low byte first; any higher bits are
// dropped.
void put_u16le(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put_u32le(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void put_u64le(std::vector<std::uint8_t>& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Throws std::invalid_argument unless the id is exactly 4 bytes long.
std::vector<std::uint8_t> riff_chunk(const std::string& id, const std::vector<std::uint8_t>& payload) {
    if (id.size() != 4) throw std::invalid_argument("chunk id must have 4 characters");
    std::vector<std::uint8_t> out(id.begin(), id.end());
    put_u32le(out, static_cast<std::uint32_t>(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
    // The size field written above excludes this pad byte, so a 3-byte payload gives size 3 and 12
    // bytes in all.
    if (payload.size() & 1) out.push_back(0);
    return out;
}

std::int32_t quantize_sample(double value, int bits) {
    const double scale = std::ldexp(1.0, bits - 1);
    double v = std::nearbyint(value * scale);
    const double hi = scale - 1.0, lo = -scale;
    if (v > hi) v = hi;
    if (v < lo) v = lo;
    return static_cast<std::int32_t>(v);
}

// Writes the low bits/8 bytes of each sample's two's-complement pattern, low byte first, so -1 at
// 24 bits becomes FF FF FF.
std::vector<std::uint8_t> pcm_bytes(const std::vector<std::int32_t>& interleaved, int bits) {
    const int bytes = bits / 8;
    std::vector<std::uint8_t> out;
    out.reserve(interleaved.size() * static_cast<size_t>(bytes));
    for (std::int32_t s : interleaved) {
        const auto u = static_cast<std::uint32_t>(s);
        for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(u >> (8 * i)));
    }
    return out;
}

namespace {

std::vector<std::uint8_t> assemble(const WavShape& shape, const std::vector<std::uint8_t>& data) {
    // Bytes per frame: 2 channels of 16 bits give 4, and the byte rate below is sample_rate times
    // this, 192000 at 48 kHz.
    const std::uint16_t block_align = static_cast<std::uint16_t>(shape.channels * (shape.bits_per_sample / 8));
    std::vector<std::uint8_t> fmt;
    // The format tag is 0xFFFE for extensible, else 3 for float and 1 for integer PCM; with
    // extensible, the float/PCM choice moves into the sub-format written below.
    const std::uint16_t tag = shape.extensible ? 0xFFFE : (shape.is_float ? 3 : 1);
    put_u16le(fmt, tag);
    put_u16le(fmt, shape.channels);
    put_u32le(fmt, shape.sample_rate);
    put_u32le(fmt, shape.sample_rate * block_align);
    put_u16le(fmt, block_align);
    put_u16le(fmt, shape.bits_per_sample);
    if (shape.extensible) {
        // cbSize counts the 22 extension bytes that follow, which makes the fmt payload 40 bytes
        // instead of 16.
        put_u16le(fmt, 22);
        put_u16le(fmt, shape.valid_bits != 0 ? shape.valid_bits : shape.bits_per_sample);
        put_u32le(fmt, shape.channel_mask);
        // KSDATAFORMAT_SUBTYPE_PCM or _IEEE_FLOAT: {0000000x-0000-0010-8000-00aa00389b71}
        const std::uint8_t guid_tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                            0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        // The first two bytes of the sub-format carry the same 1 or 3 code, followed by the fixed
        // 14-byte tail.
        put_u16le(fmt, shape.is_float ? 3 : 1);
        fmt.insert(fmt.end(), guid_tail, guid_tail + 14);
    }
    std::vector<std::uint8_t> body;
    const std::string wave = "WAVE";
    body.insert(body.end(), wave.begin(), wave.end());
    std::vector<std::uint8_t> rest;
    // The order in the file is chunks_before_fmt, fmt, chunks_before_data, data,
    // chunks_after_data. The extra vectors are copied as given, so they must already hold their
    // own headers and padding.
    rest.insert(rest.end(), shape.chunks_before_fmt.begin(), shape.chunks_before_fmt.end());
    auto fmt_chunk = riff_chunk("fmt ", fmt);
    rest.insert(rest.end(), fmt_chunk.begin(), fmt_chunk.end());
    rest.insert(rest.end(), shape.chunks_before_data.begin(), shape.chunks_before_data.end());
    std::vector<std::uint8_t> data_chunk = {'d', 'a', 't', 'a'};
    // In RF64 the 32-bit data size is set to 0xFFFFFFFF and the real size goes in ds64.
    put_u32le(data_chunk, shape.rf64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(data.size()));
    data_chunk.insert(data_chunk.end(), data.begin(), data.end());
    if (data.size() & 1) data_chunk.push_back(0);
    rest.insert(rest.end(), data_chunk.begin(), data_chunk.end());
    rest.insert(rest.end(), shape.chunks_after_data.begin(), shape.chunks_after_data.end());

    std::vector<std::uint8_t> out;
    if (shape.rf64) {
        // 36 is the whole ds64 chunk: 8 header bytes plus three 64-bit sizes and a 4-byte table
        // count. Adding "WAVE" gives the size of everything after the outer 8-byte header.
        const std::uint64_t riff_size = 4 + 36 + rest.size();
        // This is the frame count for ds64; the guard makes a zero block_align, as with bits below
        // 8, give 0 instead of dividing by zero.
        const std::uint64_t frames = block_align ? data.size() / block_align : 0;
        out = {'R', 'F', '6', '4'};
        put_u32le(out, 0xFFFFFFFFu);
        out.insert(out.end(), body.begin(), body.end());
        std::vector<std::uint8_t> ds64;
        put_u64le(ds64, riff_size);
        put_u64le(ds64, data.size());
        put_u64le(ds64, frames);
        // A table length of 0 means no further 64-bit chunk sizes follow.
        put_u32le(ds64, 0);
        // ds64 sits right after "WAVE", ahead of chunks_before_fmt.
        auto ds64_chunk = riff_chunk("ds64", ds64);
        out.insert(out.end(), ds64_chunk.begin(), ds64_chunk.end());
    } else {
        out = {'R', 'I', 'F', 'F'};
        // The RIFF size counts "WAVE" and every chunk after it, but not the 8-byte "RIFF"+size
        // header.
        put_u32le(out, static_cast<std::uint32_t>(4 + rest.size()));
        out.insert(out.end(), body.begin(), body.end());
    }
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

}  // namespace

std::vector<std::uint8_t> make_wav(const WavShape& shape, const std::vector<std::int32_t>& interleaved) {
    if (shape.is_float) throw std::invalid_argument("make_wav: use make_wav_from_doubles for float");
    const int container = shape.bits_per_sample;
    const int valid = shape.valid_bits != 0 ? shape.valid_bits : container;
    std::vector<std::int32_t> shifted(interleaved.size());
    for (size_t i = 0; i < interleaved.size(); ++i) {
        // The shift left-justifies the valid bits in the container: with 20 valid bits in 24 it is
        // 4, so 1 becomes 16. Shifting as unsigned keeps negative values defined. valid_bits is
        // applied here whether or not the shape is extensible.
        shifted[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(interleaved[i]) << (container - valid));
    }
    if (container == 8) {
        std::vector<std::uint8_t> data;
        // 8-bit samples are unsigned with 128 for zero, so -128 becomes 0 and 127 becomes 255.
        for (std::int32_t s : shifted) data.push_back(static_cast<std::uint8_t>(s + 128));
        return assemble(shape, data);
    }
    return assemble(shape, pcm_bytes(shifted, container));
}

// A float shape is handled here and never reaches make_wav, which rejects it. Each value is
// narrowed to float and written as 4 bytes, whatever bits_per_sample says.
std::vector<std::uint8_t> make_wav_from_doubles(const WavShape& shape, const std::vector<double>& interleaved) {
    if (shape.is_float) {
        std::vector<std::uint8_t> data;
        data.reserve(interleaved.size() * 4);
        for (double v : interleaved) {
            const float f = static_cast<float>(v);
            std::uint32_t u;
            // Copies the float's bit pattern; put_u32le then writes it little-endian on any host.
            std::memcpy(&u, &f, 4);
            put_u32le(data, u);
        }
        return assemble(shape, data);
    }
    // Quantizes to the valid width, not the container, and make_wav then shifts the result up. For
    // example, 0.5 with 20 valid bits in 24 gives 262144, stored as 4194304.
    const int valid = shape.valid_bits != 0 ? shape.valid_bits : shape.bits_per_sample;
    std::vector<std::int32_t> ints(interleaved.size());
    for (size_t i = 0; i < interleaved.size(); ++i) ints[i] = quantize_sample(interleaved[i], valid);
    return make_wav(shape, ints);
}

}  // namespace tq::testing
