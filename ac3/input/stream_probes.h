// Whether an input can take a streaming path. The probes never throw: a file
// they cannot read, or of a rate, layout or extension that streaming does not
// take (FLAC among them), answers false and goes to the whole-file path,
// whose reader then says what is wrong with it.
#pragma once

#include <cstdint>
#include <string>

namespace tq::ac3 {

// Rates the streaming paths resample from: 44.1/48/88.2/96/176.4/192 kHz.
bool is_streaming_rate(std::uint32_t rate);

// A .wav/.wave/.rf64 stereo file at a streaming rate. `rate` and `frames`
// receive the reader's values once its header was parsed.
bool can_stream_matrix(const std::string& path, std::uint32_t& rate, std::uint64_t& frames);

// A .wav/.wave/.rf64 file at a streaming rate that is mono, stereo, 5.1 or
// 7.1. The outputs receive the reader's values once its header was parsed.
bool can_stream_multichannel(const std::string& path, std::uint32_t& rate, std::uint32_t& channels,
                             std::uint32_t& layout, std::uint64_t& frames);

}  // namespace tq::ac3
