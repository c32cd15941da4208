// The span24 search configuration that --experimental-span24 forces on every
// stereo frame, built once per stream from the mode the options carry.
#pragma once

#include <cstdint>

#include "dts/encoder_options.h"
#include "dts/span24/span24_quality_config.h"

namespace tq::dts {

// From the Span24QualityConfig defaults (starting ABITS 9 and 9, 192 reserved
// bits), with maximum ABITS 26 for both spans and:
//   mode              jump  single scale                        family
//   absolute          off   on                                  0
//   absolute-tmode    off   off                                 0
//   absolute-jump     on    on                                  0
//   candidate         off   on, off at 48 kHz / 1024 kbit/s     0
//   candidate-jump    on    on, off at 48 kHz / 1024 kbit/s     0
//   log               off   on                                  1
//   mask              off   on                                  2
// Jump follows `span24_mode`, the family `span24_family`. Outside the two
// candidate modes single scale is off exactly when `span24_tmode` is set; the
// option scan never clears that flag, so an "absolute-tmode" given before
// another mode keeps two-scale spans on for that mode.
Span24QualityConfig experimental_span24_config(const EncoderOptions& options, std::uint32_t sample_rate,
                                               std::int32_t bit_rate);

}  // namespace tq::dts
