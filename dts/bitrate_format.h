// The nominal bit rate as the reports show it in kbit/s.
#pragma once

#include <cstdint>
#include <string>

namespace tq::dts {

// "1411.2" for 1411200; any other rate the quotient by 1000 truncated toward
// zero, in decimal ("768", "1024", "1152"; 999 gives "0").
std::string format_bitrate_kbps(std::int32_t bit_rate);

}  // namespace tq::dts
