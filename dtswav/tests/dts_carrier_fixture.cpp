/*
 * Test helpers for DTS carriers. A stream is encoded once per shape by running tq-dts on a
 * generated WAV of sines, and then cached. frame_offsets splits it by its header lengths. to_le16,
 * to_14bit and wrap_in_wav repack it as byte-swapped words, as 14-bit words, or inside the data
 * chunk of a 16-bit stereo 44.1 kHz PCM WAV.
 */
#include "dtswav/tests/dts_carrier_fixture.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <tuple>

#include "testing/process.h"
#include "testing/signals.h"
#include "testing/temp_dir.h"
#include "testing/wav_fixture.h"

namespace tq::dtswav::testing {

using namespace tq::testing;

const Bytes& encoded_dts_stream(std::uint32_t sample_rate, std::size_t frames, int channels) {
    // Keyed by every argument, so each shape is encoded once per process; returned references stay
    // valid because std::map never moves its elements.
    static std::map<std::tuple<std::uint32_t, std::size_t, int>, Bytes> cache;
    const auto key = std::make_tuple(sample_rate, frames, channels);
    auto found = cache.find(key);
    if (found != cache.end()) return found->second;

    TempDir dir;
    WavShape shape;
    shape.sample_rate = sample_rate;
    std::vector<std::vector<double>> tones = {sine(440.0, sample_rate, frames, 0.4),
                                              sine(1000.0, sample_rate, frames, 0.3)};
    // Only six channels adds the extra tones and the extensible header; any other count gives the
    // two-tone stereo file.
    if (channels == 6) {
        shape.channels = 6;
        shape.extensible = true;
        shape.channel_mask = 0x3F;  // FL FR FC LFE BL BR
        for (const double hz : {660.0, 60.0, 1500.0, 2500.0}) tones.push_back(sine(hz, sample_rate, frames, 0.25));
    }
    const std::vector<double> pcm = interleave(tones);
    write_file_bytes(dir.file("in.wav"), make_wav_from_doubles(shape, pcm));
    const ProcessResult run = run_process({TQ_DTS_EXE, dir.file("in.wav"), dir.file("out.dts"), "--quiet"});
    if (run.exit_code != 0) throw std::runtime_error("tq-dts failed: " + run.err);
    return cache.emplace(key, read_file_bytes(dir.file("out.dts"))).first->second;
}

Bytes to_le16(const Bytes& stream) {
    Bytes out = stream;
    // Swaps each byte pair; an odd final byte stays where it is.
    for (std::size_t i = 0; i + 1 < out.size(); i += 2) std::swap(out[i], out[i + 1]);
    return out;
}

namespace {

void append_14bit(Bytes& out, const std::uint8_t* begin, const std::uint8_t* end, bool big_endian) {
    std::uint32_t bits = 0;
    int count = 0;
    // Keeps the low 14 bits and copies bit 13 into bits 14 and 15, e.g. 0x2001 becomes 0xE001.
    auto put_word = [&](std::uint32_t value14) {
        const std::uint16_t word = static_cast<std::uint16_t>((value14 & 0x2000) ? (value14 | 0xC000) : value14);
        if (big_endian) {
            out.push_back(static_cast<std::uint8_t>(word >> 8));
            out.push_back(static_cast<std::uint8_t>(word));
        } else {
            out.push_back(static_cast<std::uint8_t>(word));
            out.push_back(static_cast<std::uint8_t>(word >> 8));
        }
    };
    for (const std::uint8_t* p = begin; p != end; ++p) {
        const std::uint8_t byte = *p;
        // Bits above the pending count shift out of the 32-bit value harmlessly, since at most 21
        // low bits are ever read; e.g. bytes 0x7F 0xFE leave count 2 and emit the word 0x1FFF.
        bits = (bits << 8) | byte;
        count += 8;
        if (count >= 14) {
            count -= 14;
            put_word((bits >> count) & 0x3FFF);
        }
    }
    // A partial tail is padded with zero bits on the right to fill one last word.
    if (count > 0) put_word((bits << (14 - count)) & 0x3FFF);
}

}  // namespace

Bytes to_14bit(const Bytes& stream, bool big_endian) {
    Bytes out;
    const std::vector<std::size_t> offsets = frame_offsets(stream);
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        // Frames are packed one at a time, so each starts on a fresh word and its tail padding
        // never runs into the next frame.
        const std::size_t end = i + 1 < offsets.size() ? offsets[i + 1] : stream.size();
        append_14bit(out, stream.data() + offsets[i], stream.data() + end, big_endian);
    }
    return out;
}

Bytes wrap_in_wav(const Bytes& payload, std::size_t leading_zeros, std::size_t trailing_zeros) {
    Bytes fmt;
    put_u16le(fmt, 1);
    put_u16le(fmt, 2);
    put_u32le(fmt, 44100);
    put_u32le(fmt, 44100 * 4);
    // Block align 4 and byte rate 44100 * 4 match two 16-bit channels, the shape a DTS-CD carrier
    // takes.
    put_u16le(fmt, 4);
    put_u16le(fmt, 16);
    Bytes data(leading_zeros, 0);
    data.insert(data.end(), payload.begin(), payload.end());
    data.insert(data.end(), trailing_zeros, 0);
    Bytes body = {'W', 'A', 'V', 'E'};
    for (const Bytes& chunk : {riff_chunk("fmt ", fmt), riff_chunk("data", data)}) {
        body.insert(body.end(), chunk.begin(), chunk.end());
    }
    Bytes file = {'R', 'I', 'F', 'F'};
    put_u32le(file, static_cast<std::uint32_t>(body.size()));
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

std::vector<std::size_t> frame_offsets(const Bytes& stream) {
    std::vector<std::size_t> offsets;
    std::size_t f = 0;
    // Stops once fewer than 10 bytes remain from f; a length running past the end still records
    // that frame's offset and ends the loop.
    while (f + 10 <= stream.size()) {
        offsets.push_back(f);
        // The 14-bit field spanning bytes 5 to 7, plus one, is the step to the next frame; e.g.
        // bytes 0x01 0x2F 0xF0 give 4096 + 752 + 15 + 1 = 4864.
        f += (((stream[f + 5] & 3u) << 12) | (stream[f + 6] << 4) | (stream[f + 7] >> 4)) + 1;
    }
    return offsets;
}

}  // namespace tq::dtswav::testing
