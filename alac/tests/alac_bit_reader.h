// MSB-first bit reader for inspecting ALAC packets in tests (element
// headers, escape elements' raw samples).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tq::testing {

class AlacBitReader {
public:
    AlacBitReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    explicit AlacBitReader(const std::vector<std::uint8_t>& bytes) : AlacBitReader(bytes.data(), bytes.size()) {}

    // Reads `count` (0..32) bits; past the end reads zeros and sets overrun().
    std::uint32_t read(unsigned count) {
        std::uint32_t value = 0;
        for (unsigned i = 0; i < count; ++i) {
            const std::size_t byte = position_ >> 3;
            unsigned bit = 0;
            if (byte < size_) {
                bit = (data_[byte] >> (7 - (position_ & 7))) & 1;
            } else {
                overrun_ = true;
            }
            value = (value << 1) | bit;
            ++position_;
        }
        return value;
    }
    std::int32_t read_signed(unsigned count) {
        const std::uint32_t v = read(count);
        if (count == 0 || count == 32) return static_cast<std::int32_t>(v);
        return static_cast<std::int32_t>(v << (32 - count)) >> (32 - count);
    }
    std::size_t position() const { return position_; }
    bool overrun() const { return overrun_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t position_ = 0;
    bool overrun_ = false;
};

}  // namespace tq::testing

namespace tq::testing {

// One packet whose elements are all escape elements, as read back: the
// element ids in order, the frame count (from the header when partial) and
// the raw samples per ALAC channel position.
struct EscapePacket {
    bool ok = false;
    std::vector<unsigned> element_ids;
    std::vector<unsigned> instance_tags;
    std::vector<bool> partial;
    std::uint32_t frames = 0;
    std::vector<std::vector<std::int32_t>> samples;  // [position][frame]
    std::size_t bits = 0;                           // up to and including the END id
};

// Reads a packet of escape elements for `channels` channels of `bit_depth`
// bits; `frames` is the packet's frame count when no element says it.
inline EscapePacket read_escape_packet(const std::vector<std::uint8_t>& packet, unsigned channels,
                                       unsigned bit_depth, std::uint32_t frames) {
    EscapePacket result;
    AlacBitReader reader(packet);
    result.samples.resize(channels);
    unsigned position = 0;
    while (true) {
        const unsigned id = reader.read(3);
        if (id == 7) break;
        if (id > 1 || position + id + 1 > channels) return result;
        result.element_ids.push_back(id);
        result.instance_tags.push_back(reader.read(4));
        if (reader.read(12) != 0) return result;
        const unsigned flags = reader.read(4);
        if ((flags & 7) != 1) return result;  // bytes shifted 0, escape flag set
        const bool partial = (flags & 8) != 0;
        result.partial.push_back(partial);
        const std::uint32_t count = partial ? reader.read(32) : frames;
        result.frames = count;
        for (std::uint32_t i = 0; i < count; ++i) {
            for (unsigned c = 0; c <= id; ++c) result.samples[position + c].push_back(reader.read_signed(bit_depth));
        }
        position += id + 1;
        if (reader.overrun()) return result;
    }
    result.bits = reader.position();
    result.ok = position == channels && !reader.overrun() && (reader.position() + 7) / 8 == packet.size();
    return result;
}

}  // namespace tq::testing
