// The adaptive multichannel path: 3.0, 4.0, 5.0 and 5.1 input to a
// constant-bitrate DTS Core stream (AMODE 5, 8 or 9, LFE at LFF 2), frame by
// frame, followed by the run's report on standard output. Neither driver
// draws a progress line. A failure leaves every earlier frame in the output.
#pragma once

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "dts/input/channel_layout.h"
#include "dts/encoder_options.h"
#include "dts/input/pcm_input.h"

namespace tq::dts {

// Streams WAVE/RF64 or raw PCM from `input` (positioned at the first PCM
// byte), one block of 1024 sample frames at a time; a trailing partial
// sample frame of the data is ignored and the last block zero-padded.
// Throws std::runtime_error "--legacy, --production-candidate and
// --experimental-span24 are stereo-only" before anything else when one of
// those is set; "unexpected end of PCM input" when the data ends early;
// "failed writing DTS output"; and the frame writer's errors.
void encode_adaptive_multichannel_stream(std::istream& input, std::ostream& output, const PcmInputInfo& info,
                                         const EncoderOptions& options);

// The same on channels already in memory: `channels` in the layout's Core
// order (full scale -1..1), all the same length; `label` names the source in
// the report ("FLAC", or the matrix path's input kind). The stereo policy
// options are not looked at. A zero-length input writes no frame.
// Throws std::runtime_error "unsupported channel layout", "memory PCM channel
// count mismatch", "memory PCM channel lengths differ", then as above.
void encode_adaptive_multichannel_memory(std::ostream& output, const std::vector<std::vector<double>>& channels,
                                         const ChannelLayout& layout, std::uint32_t sample_rate,
                                         const EncoderOptions& options, const std::string& label);

}  // namespace tq::dts
