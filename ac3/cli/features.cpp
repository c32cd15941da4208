#include "ac3/cli/features.h"

#include <ostream>

#include "ac3/input/flac_api.h"

namespace tq::ac3 {

// Writes one line per feature, each ending in a newline.
void print_feature_list(std::ostream& out) {
    out << "WAV input: enabled (RIFF + RF64)\n";
    // The FLAC line is the only one with a variable status, taken from whatever
    // flac_feature_status returns.
    out << "FLAC input: " << flac_feature_status() << "\n";
    // The adjacent string literals are joined at compile time into one string and sent in a single
    // insertion. A new line must keep its trailing newline.
    out << "48 kHz preprocessing: enabled\n"
           "96/192 kHz: half-band decimation\n"
           "44.1-family: rational polyphase FIR\n"
           "7.1 -> 5.1 rear fold: enabled (-3.0103 dB default)\n"
           "AC-3 frame/BSI parser: enabled\n"
           "Long-block MDCT: enabled (A/52 window + forward transform)\n"
           "Exponent preprocessing: D15/D25/D45 enabled\n"
           "Decoder-equivalent bit allocation: enabled (48 kHz)\n"
           "Mantissa quantization/grouping: enabled\n"
           "Non-silent encode: mono/stereo/5.1 enabled\n"
           "Dedicated LFE coding: enabled (7 mantissas, D15/reuse)\n"
           "Adaptive FBW bandwidth: enabled (per-channel rate/spectrum aware)\n"
           "Adaptive exponent strategy: enabled (D15/D25/D45, tonality gated)\n"
           "Per-block exponent refresh: enabled (candidate-optimized, 448..640 kbps uncoupled mono/stereo)\n"
           "Per-channel fine SNR bias: enabled\n"
           "Stereo rematrixing: enabled (A/52 four-band, block-adaptive)\n"
           "Stereo channel coupling: enabled (A/52 standard coupling, adaptive rate bands)\n"
           "Coupling coordinate reuse: enabled (unchanged quantized coordinates only)\n"
           "Transient block switching: enabled (A/52 short transforms; D45 on switched channels)\n"
           "Transient detector: hierarchical A/52-style 8 kHz cascaded-biquad peak detector\n"
           "Optional LR4 bass processing: enabled (40..120 Hz; THX fixed 80 Hz)\n"
           "Clean-room stereo matrix decode: enabled (2.0 input only; silent LFE by default)\n"
           "Matrix rear delay: enabled (20 ms default; 0..40 ms override)\n"
           "Cached MDCT kernel: enabled (no per-block trig evaluation)\n"
           "Move-based preprocessing: enabled\n"
           "Streaming WAV preprocessing: enabled (all supported WAV rates; mono/stereo/5.1/7.1)\n"
           "Streaming matrix decode: enabled (all supported WAV rates; bounded multi-pass path)\n";
}

}  // namespace tq::ac3
