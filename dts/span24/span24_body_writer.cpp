/*
 * Writes a span24 body: the primary audio header, then each of its two subframes as side info, the
 * band codes and a DSYNC. Codes go out per subsubframe, then channel, then band.
 * check_span24_subframe validates a subframe's shape. measure_span24_frame_bits sizes a payload by
 * running the same writer in counting mode.
 */
#include "dts/span24/span24_body_writer.h"

#include <stdexcept>

#include "dts/bitstream/payload_writer.h"
#include "dts/bitstream/primary_header_writer.h"
#include "dts/bitstream/side_info_writer.h"

namespace tq::dts {

void check_span24_subframe(const Span24Subframe& subframe, const PrimaryAudioHeader& header, std::uint32_t channels,
                           std::uint8_t expected_ssc) {
    // The side info is validated first, then the SSC, then the code array's size per subsubframe,
    // channel and band.
    validate_subframe_side_info(subframe.side, header, channels);
    if (subframe.side.SSC != expected_ssc) throw std::invalid_argument("unexpected span24 SSC");
    if (subframe.codes.size() != expected_ssc) throw std::invalid_argument("span24 audio subsubframe count mismatch");
    for (const auto& subsubframe : subframe.codes) {
        if (subsubframe.size() != channels) throw std::invalid_argument("span24 audio channel mismatch");
        for (std::uint32_t c = 0; c < channels; ++c)
            if (subsubframe[c].size() != header.VQSUB[c]) throw std::invalid_argument("span24 audio band mismatch");
    }
}

void write_span24_body(DtsBitWriter& writer, const Span24Payload& payload) {
    const PrimaryAudioHeader& header = payload.header;
    const auto channels = static_cast<std::uint32_t>(header.SUBS.size());
    // The header is validated against the channel count taken from SUBS before anything is
    // written.
    validate_primary_audio_header(header, channels);
    if (header.SUBFS != kSpan24Subframes) throw std::invalid_argument("span24 primary SUBFS must be 2");
    write_primary_audio_header(writer, header, false);
    for (std::size_t s = 0; s < kSpan24Subframes; ++s) {
        const Span24Subframe& subframe = payload.subframes[s];
        // Subframe 0 must have the long SSC and subframe 1 the short one.
        check_span24_subframe(subframe, header, channels, s == 0 ? kSpan24LongSsc : kSpan24ShortSsc);
        write_subframe_side_info(writer, subframe.side, header, channels);
        for (const auto& subsubframe : subframe.codes) {
            for (std::uint32_t c = 0; c < channels; ++c) {
                // Bands at or above VQSUB and bands with ABITS 0 write no codes.
                for (std::uint32_t b = 0; b < header.VQSUB[c]; ++b) {
                    const std::uint8_t abits = subframe.side.ABITS[c][b];
                    if (abits == 0) continue;
                    write_nfe_band(writer, subsubframe[c][b].data(), abits);
                }
            }
        }
        // Each subframe ends with its own DSYNC.
        write_dsync(writer);
    }
}

std::uint32_t measure_span24_frame_bits(const Span24Payload& payload) {
    DtsBitWriter counter;
    counter.counting_only = true;
    // The count passes through every check and branch of write_span24_body, so it throws the same
    // errors.
    write_span24_body(counter, payload);
    return counter.bit_count;
}

}  // namespace tq::dts
