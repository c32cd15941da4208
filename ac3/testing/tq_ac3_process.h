// Test support: running the built tq-ac3 and making its inputs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "testing/process.h"
#include "testing/temp_dir.h"
#include "testing/wav_fixture.h"

namespace tq::ac3::test {

// The program path comes from the TQ_AC3_EXE macro, which must be defined wherever this header is
// compiled.
inline const char* tq_ac3_exe() { return TQ_AC3_EXE; }

// The program path becomes argv[0] and args follow it in order; options go to run_process
// unchanged.
inline tq::testing::ProcessResult run_tq_ac3(const std::vector<std::string>& args,
                                             const tq::testing::ProcessOptions& options = {}) {
    std::vector<std::string> argv = {tq_ac3_exe()};
    argv.insert(argv.end(), args.begin(), args.end());
    return tq::testing::run_process(argv, options);
}

// A 16-bit WAVE file of `frames` zero frames.
inline void write_silent_wav(const std::string& path, std::uint16_t channels, std::size_t frames,
                             std::uint32_t rate = 48000) {
    tq::testing::WavShape shape;
    shape.sample_rate = rate;
    shape.channels = channels;
    // Above two channels the extensible header is used: six and eight channels get fixed masks,
    // and any other count gets mask 0.
    if (channels > 2) {
        shape.extensible = true;
        shape.channel_mask = channels == 6 ? 0x3F : (channels == 8 ? 0x63F : 0);
    }
    tq::testing::write_file_bytes(path, tq::testing::make_wav(shape, std::vector<std::int32_t>(frames * channels, 0)));
}

}  // namespace tq::ac3::test
