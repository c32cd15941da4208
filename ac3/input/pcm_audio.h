// One whole signal in memory, as the whole-file path hands it from stage to
// stage: interleaved 32-bit floats in the file's channel order, nominal range
// -1..1. Stages move it along rather than copy it.
#pragma once

#include <cstdint>
#include <vector>

namespace tq::ac3 {

// Layout codes shared by the readers, the preprocessing and the encoders.
enum : std::uint32_t {
    kLayoutUnknown = 0,
    kLayoutMono = 1,
    kLayoutStereo = 2,
    kLayout51 = 3,  // L, R, C, LFE, Ls, Rs
    kLayout71 = 4,  // L, R, C, LFE, back L, back R, side L, side R
};

struct PcmAudio {
    std::uint32_t sample_rate = 0;
    std::uint32_t channels = 0;
    std::uint32_t layout = kLayoutUnknown;
    std::vector<float> samples;

    PcmAudio() = default;
    PcmAudio(const PcmAudio&) = default;
    PcmAudio& operator=(const PcmAudio&) = default;
    PcmAudio(PcmAudio&& other) noexcept;
    // Takes over the source's samples (the source is left empty); a
    // self-assignment keeps everything.
    PcmAudio& operator=(PcmAudio&& other) noexcept;

    // Frames per channel; 0 when there are no channels.
    std::uint64_t frame_count() const {
        return channels == 0 ? 0 : static_cast<std::uint64_t>(samples.size()) / channels;
    }
};

}  // namespace tq::ac3
