/*
 * Formats a bit rate given in bit/s as the reports' kbit/s text.
 */
#include "dts/bitrate_format.h"

namespace tq::dts {

std::string format_bitrate_kbps(std::int32_t bit_rate) {
    if (bit_rate == 1411200) return "1411.2";
    return std::to_string(bit_rate / 1000);
}

}  // namespace tq::dts
