// Test helper: reads back ALAC packets made only of escape (uncompressed)
// elements. FFmpeg's decoder refuses escape elements of a 32-bit channel pair
// (they would need 33 bits per sample in its design), so full-scale 32-bit
// noise, which always escapes, is checked with this reader instead.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "alac_bit_reader.h"
#include "mp4_walk.h"

namespace alac_test {

// ALAC element ids per channel position (0 SCE, 1 CPE) for 1..8 channels, and
// the input channel each ALAC position carries.
inline const std::vector<int>& element_map(int channels) {
    static const std::vector<int> maps[9] = {{},        {0},          {1},          {0, 1},      {0, 1, 0},
                                             {0, 1, 1}, {0, 1, 1, 0}, {0, 1, 1, 0, 0}, {0, 1, 1, 1, 0}};
    return maps[channels];
}

inline const std::vector<int>& input_channel_of_position(int channels) {
    static const std::vector<int> tables[9] = {{},           {0},          {0, 1},          {2, 0, 1},
                                               {2, 0, 1, 3}, {2, 0, 1, 3, 4}, {2, 0, 1, 4, 5, 3},
                                               {2, 0, 1, 4, 5, 6, 3},        {2, 6, 7, 0, 1, 4, 5, 3}};
    return tables[channels];
}

// Interleaved samples (input channel order) of an M4A file whose packets are
// all escape elements; nullopt with `why` set when anything else is found.
inline std::optional<std::vector<std::int32_t>> read_escape_only_m4a(const std::vector<std::uint8_t>& file,
                                                                     std::string& why) {
    const BoxRef entry = find_box(file, "moov/trak/mdia/minf/stbl/stsd/alac");
    const BoxRef stsz = find_box(file, "moov/trak/mdia/minf/stbl/stsz");
    const BoxRef stco = find_box(file, "moov/trak/mdia/minf/stbl/stco");
    if (entry.size == 0 || stsz.size == 0 || stco.size == 0) {
        why = "sample tables missing";
        return std::nullopt;
    }
    const int channels = be16(file, entry.offset + 24);
    const int bits = be16(file, entry.offset + 26);
    const std::uint32_t packets = be32(file, stsz.offset + 16);
    std::size_t at = be32(file, stco.offset + 16);
    const auto& map = element_map(channels);
    const auto& input_of = input_channel_of_position(channels);
    std::vector<std::int32_t> out;
    for (std::uint32_t p = 0; p < packets; ++p) {
        const std::uint32_t size = be32(file, stsz.offset + 20 + 4 * p);
        if (at > file.size() || size > file.size() - at) {
            why = "packet " + std::to_string(p) + " lies outside the file";
            return std::nullopt;
        }
        const std::vector<std::uint8_t> packet(file.begin() + static_cast<std::ptrdiff_t>(at),
                                               file.begin() + static_cast<std::ptrdiff_t>(at + size));
        const tq::testing::EscapePacket read = tq::testing::read_escape_packet(
            packet, static_cast<unsigned>(channels), static_cast<unsigned>(bits), 4096);
        if (!read.ok) {
            why = "packet " + std::to_string(p) + " is not a well-formed packet of escape elements";
            return std::nullopt;
        }
        int tags[2] = {0, 0};
        bool layout_ok = read.element_ids.size() == map.size();
        for (std::size_t e = 0; layout_ok && e < map.size(); ++e) {
            const int id = map[e];
            layout_ok = static_cast<int>(read.element_ids[e]) == id &&
                        static_cast<int>(read.instance_tags[e]) == tags[id]++;
        }
        if (!layout_ok) {
            why = "unexpected element in packet " + std::to_string(p);
            return std::nullopt;
        }
        const std::uint32_t frames = read.frames;
        const auto& position_samples = read.samples;
        for (const auto& samples : position_samples) {
            if (samples.size() != frames) {
                why = "elements of packet " + std::to_string(p) + " differ in frame count";
                return std::nullopt;
            }
        }
        std::vector<std::int32_t> interleaved(static_cast<std::size_t>(frames) * channels);
        for (int j = 0; j < channels; ++j) {
            for (std::uint32_t i = 0; i < frames; ++i) {
                interleaved[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(input_of[j])] =
                    position_samples[static_cast<std::size_t>(j)][i];
            }
        }
        out.insert(out.end(), interleaved.begin(), interleaved.end());
        at += size;
    }
    return out;
}

}  // namespace alac_test
