#include "dts/bitstream/dts_bit_writer.h"

#include <stdexcept>

namespace tq::dts {

void DtsBitWriter::put(std::uint32_t value, std::uint32_t width) {
    if (width > 32) throw std::invalid_argument("bit width > 32");
    if (width < 32 && (value >> width) != 0) throw std::invalid_argument("value does not fit bit width");
    if (counting_only) {
        bit_count += width;
        return;
    }
    while (width > 0) {
        const std::uint32_t used = bit_count & 7u;
        if (used == 0) bytes.push_back(0);
        const std::uint32_t room = 8 - used;
        const std::uint32_t take = width < room ? width : room;
        const std::uint32_t chunk = (value >> (width - take)) & ((1u << take) - 1u);
        bytes.back() = static_cast<std::uint8_t>(bytes.back() | (chunk << (room - take)));
        width -= take;
        bit_count += take;
    }
}

void DtsBitWriter::align_to_byte() {
    const std::uint32_t used = bit_count & 7u;
    if (used != 0) put(0, 8 - used);
}

}  // namespace tq::dts
