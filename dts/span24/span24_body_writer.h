// Writing a span24 payload in the Core audio-data format: the primary audio
// coding header, then the 24-sample and the 8-sample subframe, each as side
// information, the direct codes of every subsubframe (channel by channel, band
// by band, eight codes in ABITS - 3 bits for each band with ABITS > 0) and
// DSYNC. No LFE, no high-frequency VQ, no joint coding.
#pragma once

#include <cstdint>

#include "dts/bitstream/dts_bit_writer.h"
#include "dts/span24/span24_payload.h"

namespace tq::dts {

// Throws std::invalid_argument, first failure wins: the errors of
// validate_subframe_side_info; "unexpected span24 SSC" (side SSC not
// `expected_ssc`); "span24 audio subsubframe count mismatch" (not
// `expected_ssc` code subsubframes); per subsubframe "span24 audio channel
// mismatch" (not `channels` channels) and "span24 audio band mismatch" (a
// channel without exactly VQSUB bands of codes).
void check_span24_subframe(const Span24Subframe& subframe, const PrimaryAudioHeader& header, std::uint32_t channels,
                           std::uint8_t expected_ssc);

// Appends the payload. Checks, first failure wins (std::invalid_argument):
// the primary header's checks (channels = SUBS.size()); "span24 primary SUBFS
// must be 2"; then per subframe, as it is reached, check_span24_subframe with
// SSC 3 for the first and 1 for the second, and the errors of
// write_nfe_sample. A failure can leave bits of the payload in the writer.
void write_span24_body(DtsBitWriter& writer, const Span24Payload& payload);

// The bits write_span24_body appends for the payload, counted by a counting
// writer (same checks, nothing stored).
std::uint32_t measure_span24_frame_bits(const Span24Payload& payload);

}  // namespace tq::dts
