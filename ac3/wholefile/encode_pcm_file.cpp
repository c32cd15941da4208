/*
 * Turns a whole PCM signal into an AC-3 file. It validates the input and options, opens a staged
 * output, then writes ac3_frame_count frames, either by repeating one packed silent frame or by
 * calling encode_frame for each index in order. Progress is reported before each frame and once
 * more at the end. finish_ac3_output runs only after the last frame.
 */
#include "ac3/wholefile/encode_pcm_file.h"

#include <cmath>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "ac3/bitstream/bitrate_table.h"
#include "ac3/bitstream/frame_layout.h"
#include "ac3/bitstream/silent_frame.h"
#include "ac3/encoder/frame_count.h"
#include "ac3/encoder/frame_encoder.h"
#include "ac3/encoder/layout_bitrate.h"
#include "ac3/output/ac3_output_file.h"

namespace tq::ac3 {

bool is_silent(const PcmAudio& audio) {
    const float threshold = 1e-12f;
    // An empty sample list counts as silent, so zero-length input still yields silent frames.
    for (const float s : audio.samples) {
        if (std::fabs(s) > threshold) return false;
    }
    return true;
}

void encode_pcm_file(const PcmAudio& audio, const std::string& output_path, const Ac3EncoderOptions& options,
                     const EncodingProgress& progress) {
    if (audio.sample_rate != 48000) throw std::runtime_error("AC-3 core contract requires 48 kHz PCM");
    if (audio.channels < 1 || audio.channels > 6) throw std::runtime_error("AC-3 core supports 1..6 channels");
    check_dialnorm(options.dialnorm_db);
    lookup_bitrate(options.bitrate_kbps);
    // These checks run before the staged stream exists, so a failure here leaves no output file
    // behind.
    check_layout_bitrate(options.bitrate_kbps, audio.channels);

    platform::StagedFileStream staged(output_path, "tq-ac3");
    create_ac3_output(staged, output_path);
    std::ostream& out = staged.stream();

    const std::uint64_t n = ac3_frame_count(audio.frame_count());
    auto write_frame = [&](const std::vector<std::uint8_t>& frame) {
        out.write(reinterpret_cast<const char*>(frame.data()), static_cast<std::streamsize>(frame.size()));
    };
    if (is_silent(audio)) {
        const std::vector<std::uint8_t> frame =
            pack_silent_frame(options.bitrate_kbps, options.dialnorm_db, audio.channels);
        for (std::uint64_t i = 0; i < n; ++i) {
            if (progress) progress(i, n);
            write_frame(frame);
        }
    } else {
        // Only 1, 2 or 6 channels reach encode_frame, and 6 only with kLayout51. Silent input of
        // 3..5 channels was already written above.
        if (audio.channels == 6 && audio.layout != kLayout51) {
            throw std::runtime_error("6-channel non-silent input requires canonical 5.1 layout");
        }
        if (audio.channels >= 3 && audio.channels <= 5) {
            throw std::runtime_error("non-silent encode supports mono, stereo, and canonical 5.1 at this milestone");
        }
        // The same history is passed to every call, so frames must be encoded in index order for
        // its state to carry from one frame to the next.
        SwitchHistory coded;
        for (std::uint64_t i = 0; i < n; ++i) {
            if (progress) progress(i, n);
            write_frame(encode_frame(audio, i, options.bitrate_kbps, options.dialnorm_db, audio.channels,
                                     options.coupling != 0, options.block_switching != 0,
                                     options.exponent_adaptation != 0, options.hierarchical_transient_detector != 0,
                                     options.coupling_coordinate_reuse != 0, &coded));
        }
    }
    // The closing call comes even when n is 0, so a progress callback always sees (n, n).
    if (progress) progress(n, n);
    finish_ac3_output(staged);
}

}  // namespace tq::ac3
