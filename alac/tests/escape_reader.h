// Test helper: reads back ALAC packets made only of escape (uncompressed)
// elements. FFmpeg's decoder refuses escape elements of a 32-bit channel pair
// (they would need 33 bits per sample in its design), so full-scale 32-bit
// noise, which always escapes, is checked with this reader instead.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mp4_walk.h"

namespace alac_test {

class BitReader {
public:
    BitReader(const std::uint8_t* data, std::size_t bytes) : data_(data), bits_(bytes * 8) {}
    std::uint32_t read(int count) {
        std::uint32_t v = 0;
        for (int i = 0; i < count; ++i) {
            if (pos_ >= bits_) {
                overrun_ = true;
                return 0;
            }
            v = (v << 1) | ((data_[pos_ >> 3] >> (7 - (pos_ & 7))) & 1u);
            ++pos_;
        }
        return v;
    }
    bool overrun() const { return overrun_; }
    std::size_t position() const { return pos_; }

private:
    const std::uint8_t* data_;
    std::size_t bits_;
    std::size_t pos_ = 0;
    bool overrun_ = false;
};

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
        BitReader br(&file.at(at), size);
        std::vector<std::vector<std::int32_t>> position_samples(static_cast<std::size_t>(channels));
        std::uint32_t frames = 4096;
        int position = 0;
        int tags[2] = {0, 0};
        for (int id : map) {
            if (static_cast<int>(br.read(3)) != id || static_cast<int>(br.read(4)) != tags[id]++) {
                why = "unexpected element in packet " + std::to_string(p);
                return std::nullopt;
            }
            const std::uint32_t zeros = br.read(12);
            const std::uint32_t flags = br.read(4);
            if (zeros != 0 || (flags & 7u) != 1u) {
                why = "packet " + std::to_string(p) + " holds a compressed element";
                return std::nullopt;
            }
            if (flags & 8u) frames = br.read(32);
            const int width = id == 1 ? 2 : 1;
            for (std::uint32_t i = 0; i < frames; ++i) {
                for (int c = 0; c < width; ++c) {
                    const std::uint32_t raw = br.read(bits);
                    const std::int32_t value =
                        bits == 32 ? static_cast<std::int32_t>(raw)
                                   : static_cast<std::int32_t>(raw << (32 - bits)) >> (32 - bits);
                    position_samples[static_cast<std::size_t>(position + c)].push_back(value);
                }
            }
            position += width;
        }
        if (br.read(3) != 7u || br.overrun() || (br.position() + 7) / 8 != size) {
            why = "bad packet end in packet " + std::to_string(p);
            return std::nullopt;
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
