// The lowest constant bitrate each coded layout can carry. Below it a frame of
// a demanding signal does not fit even at zero SNR allocation, and the run
// would fail part-way through the file; such a rate is refused before any
// output exists.
#pragma once

#include <cstdint>

namespace tq::ac3 {

// Found by coding demanding signals (full-band sweeps repeating every 2400
// to 9600 samples, full-scale noise, tone bursts, clicks) at every legal rate,
// with each coding switch off in turn: mono and stereo fit 32 kbit/s, the
// lowest rate there is; 5.1 (five full-bandwidth channels and the LFE,
// whether the LFE is silent or carries sound, and whether the 5.1 comes from
// the input, the 7.1 fold or the matrix decode) needs 64 kbit/s. `channels`
// is the coded channel count: 1, 2 or 6; any other count (only silent input
// has one) is bound by nothing but the legal rates.
std::uint32_t lowest_bitrate_kbps(std::uint32_t channels);

// Throws std::runtime_error "AC-3 bitrate too low for 5.1 output: 32 kbps
// (lowest usable: 64 kbps)" when `bitrate_kbps` is below
// lowest_bitrate_kbps(channels).
void check_layout_bitrate(std::uint32_t bitrate_kbps, std::uint32_t channels);

}  // namespace tq::ac3
