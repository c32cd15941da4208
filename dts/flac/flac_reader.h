// Whole-file FLAC input for tq-dts: decodes every frame through libFLAC
// (loaded for the call and closed again before it returns) into per-channel
// doubles in DTS Core channel order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dts/input/channel_layout.h"

namespace tq::dts {

inline constexpr const char* kFlacEndsEarlyMessage = "FLAC input ends before its stated length";
inline constexpr const char* kFlacMd5MismatchMessage = "FLAC input does not match its MD5 signature";

// A decoded FLAC input. Owned by the caller.
struct DecodedAudio {
    std::uint32_t sample_rate = 0;            // 44100 or 48000
    std::uint32_t bits_per_sample = 0;        // 4..32, as the stream declares
    ChannelLayout layout{};                   // built-in layout by channel count: "2.0" .. "5.1"
    std::vector<std::vector<double>> channels;  // Core order (layout.speakers), all the same length;
                                                // sample = integer / 2^(bits - 1)
};

// Decodes the FLAC file at `path` (passed to libFLAC as it is). Accepted
// streams: 2..6 channels, 4..32 bits, 44.1 or 48 kHz, and every frame with the
// same channel count, bits and rate as the first. FLAC channel order
// (L R [C] [LFE] [BL BR]) becomes Core order: 3.0 C L R, 4.0 L R Ls Rs,
// 5.0 C L R Ls Rs, 5.1 C L R Ls Rs LFE. A stream whose STREAMINFO states a
// total must deliver all of it, and one that carries an MD5 signature must
// match it.
//
// Throws std::runtime_error with the user-facing text:
//   the two library messages of load_libflac (dts/flac/flac_api.h);
//   "libFLAC decoder allocation failed";
//   "libFLAC could not open input";
//   "libFLAC decode failed" (any decoder error, an unsupported stream, a
//     frame whose parameters differ from the first);
//   "FLAC contained no audio frames";
//   kFlacEndsEarlyMessage: fewer samples than STREAMINFO's total (a file cut
//     at a frame boundary decodes cleanly up to the cut);
//   kFlacMd5MismatchMessage: the decoded audio differs from the MD5 signature;
//   "decoded FLAC audio does not fit in memory (N bytes available)" when the
//     samples (8 bytes each) would exceed the budget: checked against
//     STREAMINFO's total before anything is decoded and again whenever the
//     buffers grow. The first reservation is no larger than the file's size
//     can hold (one bit a sample), whatever total the header claims.
// The single-argument form uses decoded_audio_memory_budget() (platform/memory_budget.h).
DecodedAudio read_flac(const std::string& path);
DecodedAudio read_flac(const std::string& path, std::uint64_t memory_budget_bytes);

}  // namespace tq::dts
