#include "ac3/input/sample_convert.h"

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
            if (std::isnan(v)) v = 0.0;
            if (v > 1.0) v = 1.0;
            if (v < -1.0) v = -1.0;
            out[i] = static_cast<float>(v);
        }
        return;
    }
    switch (bits) {
        case 16:
            for (std::size_t i = 0; i < count; ++i, bytes += 2) {
                const auto v = static_cast<std::int16_t>(bytes[0] | (bytes[1] << 8));
                out[i] = static_cast<float>(v * (1.0 / 32768.0));
            }
            break;
        case 24:
            for (std::size_t i = 0; i < count; ++i, bytes += 3) {
                std::int32_t v = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16);
                if (v & 0x800000) v -= 0x1000000;
                out[i] = static_cast<float>(v * (1.0 / 8388608.0));
            }
            break;
        default:
            for (std::size_t i = 0; i < count; ++i, bytes += 4) {
                const std::uint32_t raw = static_cast<std::uint32_t>(bytes[0]) |
                                          (static_cast<std::uint32_t>(bytes[1]) << 8) |
                                          (static_cast<std::uint32_t>(bytes[2]) << 16) |
                                          (static_cast<std::uint32_t>(bytes[3]) << 24);
                out[i] = static_cast<float>(static_cast<std::int32_t>(raw) * (1.0 / 2147483648.0));
            }
            break;
    }
}

}  // namespace tq::ac3
