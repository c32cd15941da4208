// FLAC input through libFLAC, streamed frame by frame into the same PCM
// consumer as the WAVE reader: planar signed 32-bit samples right-aligned to
// the stream's bit depth, in FLAC channel order.
#pragma once

#include <string>

#include "alac/audio_format.h"
#include "alac/input/flac_api.h"
#include "alac/input/pcm_consumer.h"

namespace tq {

inline constexpr const char* kFlacEndsEarlyMessage = "FLAC input ends before its stated length";
inline constexpr const char* kFlacMd5MismatchMessage = "FLAC input does not match its MD5 signature";

// Decodes the FLAC file at `path` (handed to libFLAC as its bytes) and calls
// `consumer` once per decoded frame. `format` is filled from the first frame
// before the consumer first sees PCM. Precondition: flac_decoder_api_ready(&api).
//
// Accepted: 1 to 8 channels of 16, 20, 24 or 32 bits, and every frame with
// the channel count, bits and rate of the first. A stream that libFLAC
// reports as damaged (lost sync, a bad header, a CRC mismatch, ...) fails even
// when libFLAC goes on decoding: its repaired frames would not be the source's
// audio. The consumer is not called again after such a report. No C++
// exception leaves the libFLAC callbacks.
//
// `error` is cleared on entry and holds the reason when false is returned:
//   "libFLAC could not allocate a decoder"
//   "libFLAC could not initialize the input file"
//   "FLAC metadata decode failed[: <decoder state>]"
//   "FLAC stream did not provide a valid audio format after decoding started"
//   "FLAC input has more than 8 channels; ALAC supports at most 8"
//   "FLAC input uses <n>-bit PCM; TQ-ALAC accepts 16, 20, 24 or 32-bit input without conversion"
//   "FLAC input changes format after its first frame (<ch> ch, <bits>-bit, <rate> Hz after <ch> ch, <bits>-bit, <rate> Hz)"
//   "FLAC decode error: <lost sync | bad frame header | frame CRC mismatch |
//      unparseable stream | bad metadata | out of bounds | missing frame | decoder error>"
//      (libFLAC's first report: later ones follow from it)
//   kFlacEndsEarlyMessage (STREAMINFO states more frames than the stream holds:
//      a file cut at a frame boundary decodes cleanly up to the cut)
//   kFlacMd5MismatchMessage (the stream's MD5 signature differs from the
//      decoded audio; checked when libFLAC offers the check)
//   "FLAC decode was aborted by the PCM consumer"
//   "FLAC decode failed[: <decoder state>]"
// A stream without a single audio frame succeeds without calling the consumer.
bool stream_flac_pcm(const FlacApi& api, const std::string& path, AudioFormat& format, PcmConsumer consumer,
                     PcmConsumerContext* consumer_context, std::string& error);

// The text of a libFLAC decoder error status, as the messages above name it.
const char* flac_error_status_name(int status);

}  // namespace tq
