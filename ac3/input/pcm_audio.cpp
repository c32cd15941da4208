/*
 * Move operations hand the sample vector over and leave the source empty, copying the three scalar
 * fields.
 */
#include "ac3/input/pcm_audio.h"

#include <utility>

namespace tq::ac3 {

PcmAudio::PcmAudio(PcmAudio&& other) noexcept
    : sample_rate(other.sample_rate),
      channels(other.channels),
      layout(other.layout),
      samples(std::exchange(other.samples, {})) {}

PcmAudio& PcmAudio::operator=(PcmAudio&& other) noexcept {
    sample_rate = other.sample_rate;
    channels = other.channels;
    layout = other.layout;
    // Only the samples need the self-check; the scalars copying onto themselves change nothing.
    if (this != &other) samples = std::exchange(other.samples, {});
    return *this;
}

}  // namespace tq::ac3
