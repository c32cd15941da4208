/*
 * Converts raw little-endian WAVE sample bytes to floats in the nominal range -1..1. 32-bit float
 * samples are clamped, 16- and 24-bit integers are scaled by 2^-(bits-1), and every other depth is
 * read as 4-byte signed integers scaled by 2^-31.
 */
#include "ac3/input/sample_convert.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace tq::ac3 {

void convert_wave_samples(const std::uint8_t* bytes, std::size_t count, std::uint32_t bits, bool is_float,
                          float* out) {
    if (is_float) {
        for (std::size_t i = 0; i < count; ++i, bytes += 4) {
            const std::uint32_t raw = static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
                                      (static_cast<std::uint32_t>(bytes[2]) << 16) |
                                      (static_cast<std::uint32_t>(bytes[3]) << 24);
            float value;
            std::memcpy(&value, &raw, sizeof value);
            double v = value;
            // NaN becomes 0 and values outside -1..1, infinities included, are clamped to the
            // nearer end.
            if (std::isnan(v)) v = 0.0;
            if (v > 1.0) v = 1.0;
            if (v < -1.0) v = -1.0;
            out[i] = static_cast<float>(v);
        }
        return;
    }
    switch (bits) {
        case 16:
            // v 2^-15 and v 2^-23 below are exact in float as well as in
            // double: the products are computed in float directly.
            for (std::size_t i = 0; i < count; ++i) {
                std::uint16_t raw;
                // memcpy avoids unaligned reads; big-endian hosts swap the two bytes.
                std::memcpy(&raw, bytes + 2 * i, 2);
                if constexpr (std::endian::native == std::endian::big) raw = static_cast<std::uint16_t>((raw >> 8) | (raw << 8));
                out[i] = static_cast<float>(static_cast<std::int16_t>(raw)) * (1.0f / 32768.0f);
            }
            break;
        case 24: {
            // Four bytes at a time, the fourth (the next sample's first)
            // shifted out; the last sample is read on its own, so that
            // nothing past the data is touched.
            const std::size_t whole = count == 0 ? 0 : count - 1;
            for (std::size_t i = 0; i < whole; ++i) {
                std::uint32_t raw;
                std::memcpy(&raw, bytes + 3 * i, 4);
                if constexpr (std::endian::native == std::endian::big) raw = __builtin_bswap32(raw);
                // Shifting left 8 then arithmetically right 8 sign-extends bit 23; bytes FF FF 7F
                // give 8388607, scaled to about 0.99999988.
                const std::int32_t v = static_cast<std::int32_t>(raw << 8) >> 8;
                out[i] = static_cast<float>(v) * (1.0f / 8388608.0f);
            }
            for (std::size_t i = whole; i < count; ++i) {
                const std::uint8_t* b = bytes + 3 * i;
                std::int32_t v = b[0] | (b[1] << 8) | (b[2] << 16);
                // Manual sign extension: 0x800000 becomes -8388608, which scales to -1.0.
                if (v & 0x800000) v -= 0x1000000;
                out[i] = static_cast<float>(v) * (1.0f / 8388608.0f);
            }
            break;
        }
        default:
            for (std::size_t i = 0; i < count; ++i, bytes += 4) {
                const std::uint32_t raw = static_cast<std::uint32_t>(bytes[0]) |
                                          (static_cast<std::uint32_t>(bytes[1]) << 8) |
                                          (static_cast<std::uint32_t>(bytes[2]) << 16) |
                                          (static_cast<std::uint32_t>(bytes[3]) << 24);
                // The product is formed in double and then rounded to float; INT32_MIN maps to
                // exactly -1.0.
                out[i] = static_cast<float>(static_cast<std::int32_t>(raw) * (1.0 / 2147483648.0));
            }
            break;
    }
}

}  // namespace tq::ac3
