// The FLAC road of tq-dts: the whole file is decoded through libFLAC
// (read_flac; the library is closed again before encoding begins), then its
// channels go to the in-memory encoder that fits: the matrix surround bed
// with --matrix-decode, the stereo driver for 2.0, the adaptive multichannel
// driver for 3.0 to 5.1. The reports name the source "FLAC".
#pragma once

#include <ostream>
#include <string>

#include "dts/encoder_options.h"
#include "dts/flac/flac_reader.h"

namespace tq::dts {

// Throws read_flac's errors (dts/flac/flac_reader.h), std::runtime_error
// "--bass-management requires --matrix-decode" should bass management arrive
// without --matrix-decode (parse_options already refuses that), and the
// chosen driver's errors.
void encode_flac_input(const std::string& input_path, std::ostream& output, const EncoderOptions& options);

// The same for audio read_flac has already decoded (main reads the input
// before it makes the output).
void encode_flac_audio(DecodedAudio audio, std::ostream& output, const EncoderOptions& options);

}  // namespace tq::dts
