// The stereo drivers: a whole stereo input to a constant-bitrate DTS Core
// stream, frame by frame, followed by the run's report on standard output.
//
// Per frame: 1024 samples per channel (the last frame zero-padded), one QMF
// analysis bank per channel, the frame size from the constant-bitrate sizer,
// one Core frame of exactly that size, written at once. The frame comes from
// encode_stereo_frame (the stereo policy: rate-optimised frames, or span24
// frames under --production-candidate), or, under --experimental-span24,
// straight from encode_span24_quality_frame with the mode's search
// configuration (experimental_span24_config.h) and a span24 state of its own. A failure leaves every earlier frame in the output. The banks are
// never flushed: the last 480 samples of analysis delay are not emitted, and
// a stream of N samples has ceil(N / 1024) frames.
#pragma once

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "dts/encoder_options.h"
#include "dts/input/pcm_input.h"

namespace tq::dts {

// Reads the whole PCM data of a stereo WAVE, RF64 or raw input from `input`
// (positioned at the first PCM byte), holding one block of 1024 sample frames
// at a time. A trailing partial sample frame of the data is never read.
// Throws std::runtime_error "unexpected end of PCM input" when the data ends
// early, "internal stereo PCM mapping failure" when the layout does not give
// two channels, "failed writing DTS output" when the output fails after a
// frame; and the errors of the frame encoders, banks and sizer.
void encode_stereo_stream(std::istream& input, std::ostream& output, const PcmInputInfo& info,
                          const EncoderOptions& options);

// The same on two channels already in memory (full scale -1..1); `label`
// names the source in the report ("FLAC" for FLAC input).
// Throws std::runtime_error "stereo memory input requires 2 channels" and
// "stereo channel length mismatch", then as encode_stereo_stream.
void encode_stereo_memory(std::ostream& output, const std::vector<std::vector<double>>& channels,
                          std::uint32_t sample_rate, const EncoderOptions& options, const std::string& label);

}  // namespace tq::dts
