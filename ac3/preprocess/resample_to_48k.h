// Whole-buffer conversion of a signal to 48 kHz: unchanged at 48 kHz,
// polyphase decimation by 2 at 96 kHz (after a half-band decimation from
// 192 kHz), rational polyphase for the 44.1 kHz family; any other rate is
// refused.
#pragma once

#include <cstdint>

#include "ac3/input/pcm_audio.h"

namespace tq::ac3 {

inline constexpr std::uint32_t kCoreRate = 48000;
inline constexpr const char* kSupportedRatesMessage = "Supported input rates: 44.1/48/88.2/96/176.4/192 kHz";

bool is_supported_input_rate(std::uint32_t rate);

// Output frames at 48 kHz of `frames` input frames at a supported `rate`.
std::uint64_t frames_at_48k(std::uint32_t rate, std::uint64_t frames);

PcmAudio decimate_by_2(const PcmAudio& audio);
PcmAudio resample_polyphase(const PcmAudio& audio, std::uint32_t target_rate);
PcmAudio resample_to_48k(PcmAudio audio);

}  // namespace tq::ac3
