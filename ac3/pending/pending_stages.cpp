#include "ac3/pending/pending_stages.h"

#include "ac3/wholefile/frame_encoder.h"

#include <stdexcept>
#include <utility>

namespace tq::ac3 {

PcmAudio preprocess_audio(PcmAudio&& audio, const PreprocessOptions& options) {
    if (audio.layout == kLayout71) throw std::runtime_error("7.1 -> 5.1 fold is not built yet");
    if (audio.channels > 6) {
        throw std::runtime_error("Input has more than 6 channels and cannot be safely mapped to AC-3");
    }
    if (audio.layout == kLayoutUnknown && audio.channels >= 3) {
        throw std::runtime_error("Ambiguous multichannel layout; refusing to guess channel positions");
    }
    if (audio.sample_rate != 48000) throw std::runtime_error("resampling to 48 kHz is not built yet");
    if (options.bass_mode != kBassNone || options.thx) {
        throw std::runtime_error("bass management is not built yet");
    }
    return std::move(audio);
}

PcmAudio matrix_decode_to_5_1(PcmAudio&&, double, MatrixSteeringStats&) {
    throw std::runtime_error("matrix surround decode is not built yet");
}

void print_spectral_report(std::ostream&, const PcmAudio&) {
    throw std::runtime_error("spectral analysis is not built yet");
}

bool streaming_drivers_built() { return false; }

std::vector<std::uint8_t> encode_frame(const PcmAudio&, std::uint64_t, std::uint32_t, std::int32_t, std::uint32_t,
                                       bool, bool, bool, bool, bool) {
    throw std::runtime_error("non-silent AC-3 encoding is not built yet");
}

}  // namespace tq::ac3
