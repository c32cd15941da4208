// Running the built tq-dts from the tests, and small fixtures they share.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "testing/process.h"
#include "testing/temp_dir.h"
#include "testing/wav_fixture.h"

namespace tq::dts::testing {

inline tq::testing::ProcessResult run_tq_dts(const std::vector<std::string>& args) {
    std::vector<std::string> argv{TQ_DTS_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    return tq::testing::run_process(argv);
}

// A short ramp per channel, distinct per channel, as 16-bit samples.
inline std::vector<std::int32_t> ramp_samples(int channels, int frames) {
    std::vector<std::int32_t> out;
    out.reserve(static_cast<std::size_t>(channels) * static_cast<std::size_t>(frames));
    for (int f = 0; f < frames; ++f) {
        for (int c = 0; c < channels; ++c) out.push_back((c + 1) * 1000 + f);
    }
    return out;
}

// A valid 48 kHz 16-bit WAVE: plain stereo, or WAVEFORMATEXTENSIBLE with `mask`.
inline std::vector<std::uint8_t> small_wav(std::uint16_t channels = 2, std::uint32_t mask = 0, int frames = 64) {
    tq::testing::WavShape shape;
    shape.channels = channels;
    shape.extensible = mask != 0;
    shape.channel_mask = mask;
    return tq::testing::make_wav(shape, ramp_samples(channels, frames));
}

}  // namespace tq::dts::testing
