/*
 * Routes FLAC input to an in-memory encoder: encode_flac_input decodes the file with read_flac and
 * passes the result to encode_flac_audio, which checks the options and the sample count, then
 * chooses the matrix bed, the stereo driver for "2.0", or the adaptive multichannel driver.
 */
#include "dts/flac/flac_input_encoder.h"

#include <stdexcept>
#include <utility>

#include "dts/flac/flac_reader.h"
#include "dts/input/pcm_reader.h"
#include "dts/matrix/matrix_bed_drivers.h"
#include "dts/multichannel/multichannel_drivers.h"
#include "dts/stereo/stereo_drivers.h"

namespace tq::dts {

namespace {

constexpr const char* kFlacSourceLabel = "FLAC";

}  // namespace

void encode_flac_input(const std::string& input_path, std::ostream& output, const EncoderOptions& options) {
    // read_flac has closed libFLAC again by the time it returns.
    encode_flac_audio(read_flac(input_path), output, options);
}

void encode_flac_audio(DecodedAudio audio, std::ostream& output, const EncoderOptions& options) {
    // parse_options refuses this combination; a caller that skipped it gets the same answer.
    if (options.bass_management && !options.matrix_decode)
        throw std::runtime_error("--bass-management requires --matrix-decode");
    // A decode with no channels is checked as zero samples.
    require_audio_samples(audio.channels.empty() ? 0 : audio.channels.front().size());
    // Matrix decoding is tested before the layout, so it wins for any channel count; the matrix
    // driver takes the channels by move, while the other two drivers receive them by reference.
    if (options.matrix_decode) {
        encode_matrix_bed_memory(output, std::move(audio.channels), audio.sample_rate, options, kFlacSourceLabel);
    } else if (audio.layout.name == "2.0") {
        encode_stereo_memory(output, audio.channels, audio.sample_rate, options, kFlacSourceLabel);
    } else {
        encode_adaptive_multichannel_memory(output, audio.channels, audio.layout, audio.sample_rate, options,
                                            kFlacSourceLabel);
    }
}

}  // namespace tq::dts
